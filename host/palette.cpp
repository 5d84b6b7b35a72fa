// The Quick Palette copies text only (the page has no other way to put a clip on the clipboard), so
// pictures and file clips never become rows. Pinned clips come first; "frequent" are the other clips
// copied three times or more, most copied first. Both lists are capped so the window stays small.
// The window stays on top of every other, so a row the drawer would mask (`sensitive` while
// `maskSensitive` is on, decided on the same preview) carries no text at all: only its id, kind and count.
#include "palette.h"

#include <limits>

#include "clip_marks.h"
#include "clips.h"
#include "params.h"
#include "settings.h"
#include "state.h"

namespace qm::host_side::palette {

namespace {

constexpr std::int64_t kMaxPinned = 10;
constexpr std::int64_t kMaxFrequent = 10;
constexpr std::int64_t kFrequentCopies = 3;
constexpr std::int64_t kPreviewChars = 80;
constexpr std::int64_t kTitleChars = 300;
constexpr std::string_view kPositionKey = "palettePosition";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// White-space runs as one space, trimmed.
std::string one_line(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (is_space(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

Json row_json(const Row& row, bool mask_sensitive) {
  if (mask_sensitive && clip_marks::looks_sensitive(row.text(4)))
    return {{"id", row.text(0)}, {"type", row.text(1)}, {"preview", ""}, {"title", ""}, {"copyCount", row.integer(2)},
            {"sensitive", true}};
  const std::string text = row.text(3);
  // Only the head of a long text is folded: the row shows one short line.
  const std::string line = one_line(first_chars(text, kPreviewChars * 4));
  const std::string preview(first_chars(line, kPreviewChars));
  // The tooltip carries what the one-line preview leaves out.
  const std::string_view head = first_chars(text, kTitleChars);
  std::string title = head == preview ? std::string() : std::string(head);
  if (!title.empty() && head.size() < text.size()) title += "\u2026";
  return {{"id", row.text(0)}, {"type", row.text(1)}, {"preview", preview}, {"title", title},
          {"copyCount", row.integer(2)}};
}

// Both statements are fixed text (prepared once); only the limits are bound. `preview` is what the
// drawer's masking looks at.
const std::string kColumns =
    "SELECT id, type, copy_count, substr(text, 1, " + std::to_string(kTitleChars * 4) + "), preview FROM clips ";
const std::string kPinned = kColumns + "WHERE kind = 0 AND pinned != 0 ORDER BY copied_ms DESC LIMIT ?";
const std::string kFrequent =
    kColumns + "WHERE kind = 0 AND pinned = 0 AND copy_count >= ? ORDER BY copy_count DESC, copied_ms DESC LIMIT ?";

Result<Json> rows(Store& store, bool mask_sensitive, const std::string& sql, std::initializer_list<SqlValue> values) {
  Json out = Json::array();
  auto read = store.each(sql, values, [&](const Row& row) { out.push_back(row_json(row, mask_sensitive)); });
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace

Result<Json> handle_quick_palette(Context& context, const Json&) {
  auto mask = settings::get(context.store, "maskSensitive");
  if (!mask) return std::unexpected(mask.error());
  const bool masking = *mask == true;
  auto pinned = rows(context.store, masking, kPinned, {kMaxPinned});
  if (!pinned) return std::unexpected(pinned.error());
  auto frequent = rows(context.store, masking, kFrequent, {kFrequentCopies, kMaxFrequent});
  if (!frequent) return std::unexpected(frequent.error());
  return Json{{"pinned", std::move(*pinned)}, {"frequent", std::move(*frequent)}};
}

Result<Json> handle_palette_use(Context& context, const Json& params) {
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  auto found = clips::find(context.store, *id);
  if (!found) return std::unexpected(found.error());
  if (!*found || (*found)->kind != ClipKind::text) return nullptr;
  const clips::Found& clip = **found;
  auto counted =
      context.store.exec("UPDATE clips SET used_ms = ?, use_count = use_count + 1 WHERE n = ?", {now_ms(), clip.n});
  if (!counted) return std::unexpected(counted.error());
  // The shell's watch reports the copy back through `copied`; that echo is not a new copy.
  context.memory.own_writes.remember(clip.text);
  if (clip.burn) {
    auto burned = clips::remove(context, {*id}, true);
    if (!burned) return std::unexpected(burned.error());
  }
  context.writer.push("clipsChanged");
  return Json{{"text", clip.text}};
}

Result<Json> handle_palette_position(Context& context, const Json&) {
  auto saved = state::get(context.store, kPositionKey);
  if (!saved) return std::unexpected(saved.error());
  if (!saved->is_object() || !(*saved)["x"].is_number_integer() || !(*saved)["y"].is_number_integer()) return nullptr;
  return Json{{"x", (*saved)["x"]}, {"y", (*saved)["y"]}};
}

Result<Json> handle_set_palette_position(Context& context, const Json& params) {
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
  Json position = Json::object();
  for (std::string_view key : {"x", "y"}) {
    // A whole number only: 1.5, "10" and anything past 32 bits are refused, not rounded.
    auto found = params.is_object() ? params.find(key) : params.end();
    if (found == params.end() || !found->is_number_integer()) {
      return fail("The " + std::string(key) + " must be a whole number (" + std::to_string(kLow) + " to " +
                  std::to_string(kHigh) + ").");
    }
    auto value = params::whole(params, key, kLow, kHigh);
    if (!value) return std::unexpected(value.error());
    position[std::string(key)] = *value;
  }
  auto put = state::put(context.store, kPositionKey, position);
  if (!put) return std::unexpected(put.error());
  return nullptr;
}

}  // namespace qm::host_side::palette
