// The capture pipeline behind `copied`, in order:
// 1. A concealed copy (a password manager's) is never stored, not even in memory: the answer has no id.
// 2. A text the host handed out within the last seconds (`use`, `useMany`, `previous`, `stackNext`,
//    `stackTake`, `slotText`, `ownWrite` ...) is the shell's own clipboard write coming back: it is not a
//    copy, changes no count and never joins a collecting Paste Stack.
// 3. Paused capture and excluded apps keep nothing (no id), nor does a copy a capture rule skips; the
//    other rules' actions land in the copy's transaction.
// 4. Otherwise the clip is stored or an equal one moves up (copyCount + 1); a collecting stack gets the
//    item in the same transaction, and the answer is sent only after COMMIT. A link loses its tracking
//    parameters before it is stored, and a one-time code is armed to burn, when the settings ask.
// Every step is a few indexed statements, so `copied` never waits behind slow work.
#include "capture.h"

#include <algorithm>

#include "clips.h"
#include "params.h"
#include "routines.h"
#include "rules.h"
#include "settings.h"
#include "stack.h"
#include "state.h"
#include "storage.h"
#include "vault.h"

namespace qm::host_side::capture {

namespace {

constexpr std::int64_t kMaxNameChars = 256;
constexpr std::size_t kMaxFiles = 10000;
constexpr std::int64_t kMaxPathChars = 4096;
// The same text copied this many times is offered as a snippet.
constexpr std::int64_t kSnippetNudgeCopies = 5;
constexpr std::int64_t kSnippetNudgeMaxChars = 2000;

// `previous` only ever hands back a text. A concealed copy, a file list or a picture on the clipboard is
// skipped over: the text before it stays the one to restore.
void saw_text(Memory& memory, const std::string& text) {
  if (memory.clipboard_now == text) return;
  if (memory.clipboard_now) {
    memory.clipboard_before = std::move(memory.clipboard_now);
  } else if (memory.clipboard_before == text) {
    memory.clipboard_before.reset();  // that text is back on the clipboard: the one before it is unknown
  }
  memory.clipboard_now = text;
}


void saw_copy(Store& store, Memory& memory, const std::string& text, const Json& files) {
  if (files.is_null()) {
    saw_text(memory, text);
  } else {
    saw_other(store, memory);
  }
}

struct CopyParams {
  std::string text;
  Json files = nullptr;
  std::string source;
  std::string origin;
};

// The shell reads at most kMaxCopyBytes from the clipboard; the host takes the same at most.
Result<std::string> copy_text(const Json& params) {
  auto text = params::text(params, "text");
  if (text && text->size() > kMaxCopyBytes) return fail("The copy is too large to keep (over 64 MB).");
  return text;
}

Result<CopyParams> copy_params(const Json& params) {
  CopyParams copy;
  auto text = copy_text(params);
  if (!text) return std::unexpected(text.error());
  copy.text = std::move(*text);
  if (auto files = params.find("files"); files != params.end() && !files->is_null()) {
    auto paths = params::texts(params, "files", kMaxFiles, kMaxPathChars);
    if (!paths) return std::unexpected(paths.error());
    if (!paths->empty()) copy.files = *paths;
  }
  for (auto [key, out] : {std::pair{"source", &copy.source}, std::pair{"origin", &copy.origin}}) {
    auto value = params::optional_text(params, key, kMaxNameChars);
    if (!value) return std::unexpected(value.error());
    *out = value->value_or("");
  }
  return copy;
}

// Queues a snippet offer when a short text has just been copied for the fifth time.
Result<bool> offer_snippet(Store& store, const std::string& text, std::int64_t copies) {
  if (copies != kSnippetNudgeCopies || count_chars(text) > kSnippetNudgeMaxChars) return false;
  auto wanted = settings::get(store, "routineSnippetNudge");
  if (!wanted) return std::unexpected(wanted.error());
  if (wanted->is_boolean() && !wanted->get<bool>()) return false;
  std::string name(first_chars(text.substr(0, text.find('\n')), 40));
  return routines::queue_offer(store, {{"kind", "snippet"}, {"count", copies}, {"name", name}, {"body", text}});
}

}  // namespace

Result<bool> paused(Store& store) {
  auto on = settings::get(store, "capturePaused");
  if (!on) return std::unexpected(on.error());
  if (!on->is_boolean() || !on->get<bool>()) return false;
  auto until = settings::get(store, "pausedUntilMs");
  if (!until) return std::unexpected(until.error());
  // The timer ends a timed pause; until it has run, the stored end time decides.
  return !until->is_number() || until->get<double>() > static_cast<double>(now_ms());
}

Result<bool> excluded(Store& store, std::string_view source) {
  if (source.empty()) return false;
  auto names = state::get(store, "excludedApps", Json::array());
  if (!names) return std::unexpected(names.error());
  const std::string wanted = fold(source);
  return names->is_array() && std::ranges::any_of(*names, [&](const Json& name) {
           return name.is_string() && fold(name.get<std::string>()) == wanted;
         });
}

void handed_out(Context& context, const std::string& text) { context.memory.own_writes.remember(text); }

void saw_other(Store& store, Memory& memory) {
  memory.clipboard_concealed = false;
  if (memory.clipboard_now) {
    memory.clipboard_before = std::move(memory.clipboard_now);
    memory.clipboard_now.reset();
  } else if (!memory.clipboard_before) {
    // Nothing seen this run: the newest text clip is taken to be what it went over, as `previous` assumes.
    // A failed read leaves it unknown, which `previous` copes with.
    (void)store.each("SELECT text FROM clips WHERE kind = 0 ORDER BY copied_ms DESC LIMIT 1", {},
                     [&](const Row& row) { memory.clipboard_before = row.text(0); });
  }
}

Result<Json> handle_copied(Context& context, const Json& params) {
  if (auto checked = params::need_object(params); !checked) return std::unexpected(checked.error());
  Memory& memory = context.memory;
  if (auto concealed = params.find("concealed"); concealed != params.end() && *concealed == true) {
    saw_other(context.store, memory);
    memory.clipboard_concealed = true;
    return Json::object();
  }
  memory.clipboard_concealed = false;
  auto copy = copy_params(params);
  if (!copy) return std::unexpected(copy.error());
  if (auto handed_out = memory.own_writes.take(copy->text)) {
    // The clipboard holds what was handed out, in whatever form its owner served it.
    saw_copy(context.store, memory, copy->files.is_null() ? *handed_out : copy->text, copy->files);
    return Json::object();
  }
  auto is_paused = paused(context.store);
  if (!is_paused) return std::unexpected(is_paused.error());
  auto is_excluded = excluded(context.store, copy->source);
  if (!is_excluded) return std::unexpected(is_excluded.error());
  if (*is_paused || *is_excluded || (copy->text.empty() && copy->files.is_null())) return Json::object();
  if (copy->files.is_null()) {
    // A secret the Vault's detectors take is sealed there (or kept nowhere): never a clip, nor remembered.
    auto vaulted = vault::capture(context, copy->text, copy->source);
    if (!vaulted) return std::unexpected(vaulted.error());
    if (*vaulted) {
      saw_other(context.store, memory);
      memory.clipboard_concealed = true;
      return Json::object();
    }
  }
  if (copy->files.is_null()) {
    auto cleaned = routines::cleaned_link(context.store, copy->text);
    if (!cleaned) return std::unexpected(cleaned.error());
    if (*cleaned) copy->text = std::move(**cleaned);
  }

  clips::NewClip clip{.kind = copy->files.is_null() ? ClipKind::text : ClipKind::file,
                      .text = copy->text,
                      .source = copy->source,
                      .origin = copy->origin,
                      .files = copy->files,
                      .width = 0,
                      .height = 0,
                      .bytes = 0,
                      .id = {},
                      .hash = std::nullopt,
                      .copied_ms = std::nullopt};
  auto ruled = rules::on_copy(context, clip);
  if (!ruled) return std::unexpected(ruled.error());
  if (ruled->skip) return Json::object();
  clips::Stored stored;
  bool joined_stack = false;
  bool nudged = false;
  bool armed = false;
  auto done = context.store.transaction([&]() -> Result<void> {
    auto saved = clips::store(context.store, clip);
    if (!saved) return std::unexpected(saved.error());
    stored = std::move(*saved);
    if (auto applied = ruled->apply(context.store, stored.id); !applied) return applied;
    auto is_collecting = stack::collecting(context.store);
    if (!is_collecting) return std::unexpected(is_collecting.error());
    if (*is_collecting) {
      if (auto added = stack::append(context.store, clip.text, stored.type); !added) return added;
      joined_stack = true;
    }
    if (clip.kind == ClipKind::text) {
      auto offered = offer_snippet(context.store, clip.text, stored.copy_count);
      if (!offered) return std::unexpected(offered.error());
      nudged = *offered;
      auto is_armed = routines::arm_code(context.store, stored.id, clip.text);
      if (!is_armed) return std::unexpected(is_armed.error());
      armed = *is_armed;
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  saw_copy(context.store, memory, copy->text, copy->files);
  context.writer.push("clipsChanged");
  if (joined_stack) context.writer.push("stackChanged");
  if (nudged) context.writer.push("nudge");
  if (armed) context.writer.push("codeArmed");
  storage::after_stored(context);
  return Json{{"id", stored.id}};
}

Result<Json> handle_own_write(Context& context, const Json& params) {
  auto text = copy_text(params);
  if (!text) return std::unexpected(text.error());
  handed_out(context, *text);
  return nullptr;
}

Result<Json> handle_previous(Context& context, const Json&) {
  Memory& memory = context.memory;
  std::optional<std::string> text = memory.clipboard_before;
  if (!text) {
    // Nothing seen this run: the newest text clip is taken to be on the clipboard, so the one before it.
    std::vector<std::string> newest;
    auto read = context.store.each("SELECT text FROM clips WHERE kind = 0 ORDER BY copied_ms DESC LIMIT 2", {},
                                   [&](const Row& row) { newest.push_back(row.text(0)); });
    if (!read) return std::unexpected(read.error());
    for (std::size_t i = 0; i < newest.size() && !text; ++i) {
      if (memory.clipboard_now ? newest[i] != *memory.clipboard_now : i == 1) text = newest[i];
    }
  }
  if (!text) return nullptr;
  handed_out(context, *text);
  return *text;
}

Result<Json> handle_take_nudge(Context& context, const Json&) {
  auto queue = state::get(context.store, "nudges", Json::array());
  if (!queue) return std::unexpected(queue.error());
  if (!queue->is_array() || queue->empty()) return nullptr;
  Json offer = (*queue)[0];
  queue->erase(queue->begin());
  if (auto saved = state::put(context.store, "nudges", *queue); !saved) return std::unexpected(saved.error());
  return offer;
}

}  // namespace qm::host_side::capture
