// type_out types on the named actions' strand through libxdo, in pieces of 18 characters, and
// checks Escape on a plain xcb connection between pieces so a long text can be stopped. paste_text
// pastes an expansion and then puts the user's previous clipboard back, whatever it held (text with
// its password-manager mark, a file list, a picture); a marked text is never sent to the host.
#include "clipboard/typing.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "clipboard/capture.h"
#include "clipboard/clipboard.h"
#include "link/turns.h"
#include "desktop/desktop.h"
#include "windows/drawer.h"
#include "link/host.h"
#include "clipboard/paste.h"

namespace qm::typing {

std::atomic<uint32_t> own_keys_in_flight{0};
std::atomic<bool> typing_in_progress{false};

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kTypeTag = "[type] ";
constexpr std::string_view kExpansionTag = "[expansion] ";
constexpr size_t kPieceLength = 18;
constexpr auto kStartWait = milliseconds(400);
constexpr auto kPieceWait = milliseconds(12);
constexpr auto kAfterKeys = milliseconds(150);
// Our keys reach the listener within milliseconds; one never seen must not hide a user's key for long.
constexpr auto kOwnKeyLife = milliseconds(2000);
constexpr uint32_t kBackSpace = 0xff08;
constexpr uint32_t kControlL = 0xffe3;
constexpr uint32_t kLowerV = 0x0076;

struct ExpectedKey {
  uint32_t keysym;
  std::chrono::steady_clock::time_point until;
};
std::mutex expected_mutex;
std::deque<ExpectedKey> expected_keys;

// An expansion's paste puts the user's clipboard back a little later, on the actions' strand, so the
// strand is free for the next expansion meanwhile; a paste that starts before then takes it over.
constexpr auto kRestoreAfter = milliseconds(600);
struct PendingRestore {
  std::string pasted;
  std::optional<clipboard::ClipboardContents> old;
  uint64_t serial = 0;
};
std::mutex restore_mutex;
std::optional<PendingRestore> pending_restore;
uint64_t restore_serial = 0;

std::optional<PendingRestore> take_pending_restore(std::optional<uint64_t> serial = std::nullopt) {
  std::lock_guard lock(restore_mutex);
  if (!pending_restore || (serial && pending_restore->serial != *serial)) return std::nullopt;
  return std::exchange(pending_restore, std::nullopt);
}

size_t utf8_length(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(len, s.size() - i);
}

// A connection of the job's own for the Escape test; none means Escape is never seen.
class EscapeWatch {
 public:
  EscapeWatch() {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) {
      xcb_disconnect(conn_);
      conn_ = nullptr;
    }
  }
  EscapeWatch(const EscapeWatch&) = delete;
  EscapeWatch& operator=(const EscapeWatch&) = delete;
  ~EscapeWatch() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
  }
  // Key code 9 is bit 1 of byte 1 of the key vector.
  bool escape_is_held() const {
    if (conn_ == nullptr) return false;
    Owned<xcb_query_keymap_reply_t, ::free> reply(xcb_query_keymap_reply(conn_, xcb_query_keymap(conn_), nullptr));
    return reply && (reply->keys[1] & 0x02) != 0;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
};

// False when Escape stopped it.
bool type_text_run(const paste::KeySender& keys, const EscapeWatch& escape, std::string_view run) {
  for (const auto& piece : text_pieces(run, kPieceLength)) {
    if (escape.escape_is_held()) return false;
    (void)keys.enter_text(piece);
    std::this_thread::sleep_for(kPieceWait);
  }
  return true;
}

void type_with(const paste::KeySender& keys, const std::string& text) {
  EscapeWatch escape;
  OwnKeys own;
  for (const auto& step : type_steps(text)) {
    if (step.key.empty()) {
      if (!type_text_run(keys, escape, step.text)) break;
      continue;
    }
    if (escape.escape_is_held()) break;
    (void)keys.tap(step.key);
    std::this_thread::sleep_for(kPieceWait);
  }
  std::this_thread::sleep_for(kAfterKeys);
}

// The text the copy watch reports for what goes back, as it decides: a file list as its paths, one a
// line; else the text. None for a marked text, and for a picture alone (the picture echo guard has it).
std::optional<std::string> reported_text(const clipboard::ClipboardContents& old) {
  if (old.secret) return std::nullopt;
  if (old.uri_list) {
    std::string paths;
    for (const auto& path : capture::file_paths_from_uri_list(*old.uri_list)) {
      paths += (paths.empty() ? "" : "\n") + path;
    }
    if (!paths.empty()) return paths;
  }
  if (old.text && !old.text->empty()) return old.text;
  return std::nullopt;
}

void restore_after_paste(const app::App& app, const std::string& pasted,
                         const std::optional<clipboard::ClipboardContents>& old) {
  auto now = clipboard::read_clipboard_text(app);
  if (!now || now->text != pasted) return;  // the user copied meanwhile: theirs stays
  if (old && !old->empty()) {
    if (auto reported = reported_text(*old)) (void)host::host_call(app, "ownWrite", Json{{"text", *reported}});
    if (auto put = clipboard::put_back_clipboard(app, *old); !put) log_line(kExpansionTag, put.error().text);
    return;
  }
  (void)clipboard::clear_clipboard(app);
}

}  // namespace

std::vector<TypeStep> type_steps(std::string_view text) {
  std::vector<TypeStep> steps;
  std::string run;
  auto key = [&](const char* name) {
    if (!run.empty()) steps.push_back({std::exchange(run, {}), {}});
    steps.push_back({{}, name});
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\t') {
      key("Tab");
    } else if (c == '\n') {
      key("Return");
    } else if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      key("Return");
    } else {
      run += c;
    }
  }
  if (!run.empty()) steps.push_back({std::move(run), {}});
  return steps;
}

std::vector<std::string> text_pieces(std::string_view run, size_t limit) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < run.size()) {
    size_t end = at;
    for (size_t count = 0; count < limit && end < run.size(); ++count) end += utf8_length(run, end);
    pieces.emplace_back(run.substr(at, end - at));
    at = end;
  }
  return pieces;
}

Result<Json> type_out_command(const commands::Context& ctx, const Json& args) {
  std::string text = args["text"].get<std::string>();
  if (text.empty()) return Json(nullptr);
  if (desktop::is_wayland_session()) return fail("Wayland takes no typing from apps");
  if (typing_in_progress.exchange(true)) return fail("Already typing");
  app::App app = ctx.app;
  app.run_on_main([app] {
    if (app.has_window(drawer::kLabel)) app.hide_window(drawer::kLabel);
  });
  // Keys of ours take turns: a paste asked for meanwhile goes out after the typing, not into it.
  actions::run_in_turn(app, [text = std::move(text)]() mutable { type_text_out(std::move(text)); });
  return Json(nullptr);
}

void type_text_out(std::string text) {
  std::this_thread::sleep_for(kStartWait);
  if (auto keys = paste::KeySender::open(); !keys) {
    log_line(kTypeTag, keys.error().text);
  } else {
    type_with(*keys, text);
  }
  typing_in_progress.store(false);
}

void expect_own_keys(std::initializer_list<uint32_t> keysyms, uint32_t repeat) {
  const auto until = std::chrono::steady_clock::now() + kOwnKeyLife;
  std::lock_guard lock(expected_mutex);
  for (uint32_t i = 0; i < repeat; ++i) {
    for (uint32_t k : keysyms) expected_keys.push_back({k, until});
  }
}

bool take_own_key(std::span<const uint32_t> pressed) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(expected_mutex);
  while (!expected_keys.empty() && expected_keys.front().until < now) expected_keys.pop_front();
  if (expected_keys.empty() || std::ranges::find(pressed, expected_keys.front().keysym) == pressed.end()) return false;
  expected_keys.pop_front();
  return true;
}

void paste_text(const app::App& app, const std::string& text, uint32_t erase,
                std::optional<Result<clipboard::ClipboardContents>> held) {
  // A restore still to come is this paste's now: it would put back the text pasted last.
  std::optional<PendingRestore> before = take_pending_restore();
  if (!held) held = clipboard::read_clipboard_contents(app);
  std::optional<clipboard::ClipboardContents> old;
  if (*held) old = std::move(**held);
  // The last expansion is still on the clipboard: the user's text behind it is what goes back.
  if (before && old && old->text == before->pasted) old = std::move(before->old);
  auto keys = paste::KeySender::open();
  if (!keys) return log_line(kExpansionTag, keys.error().text);
  // Only these keys are ours: a key the user types meanwhile still counts towards the next keyword.
  expect_own_keys({kBackSpace}, erase);
  if (auto erased = keys->tap_quickly("BackSpace", erase); !erased) log_line(kExpansionTag, erased.error().text);
  if (auto set = clipboard::set_clipboard_text(app, text); !set) return log_line(kExpansionTag, set.error().text);
  if (desktop::is_wayland_without_gnome()) {
    // Nothing is put back on this road.
    paste::paste_on_wayland();
    return;
  }
  expect_own_keys({kControlL, kLowerV});
  if (auto sent = keys->paste_chord(); !sent) {
    log_line(kExpansionTag, sent.error().text);
    // Nothing was pasted, so nothing will read the clip: the old one goes back now, not later.
    restore_after_paste(app, text, old);
    return;
  }
  uint64_t serial = 0;
  {
    std::lock_guard lock(restore_mutex);
    serial = ++restore_serial;
    pending_restore = PendingRestore{text, std::move(old), serial};
  }
  app.spawn_after(kRestoreAfter, [app, serial] {
    actions::run_in_turn(app, [app, serial] {
      if (auto due = take_pending_restore(serial)) restore_after_paste(app, due->pasted, due->old);
    });
  });
}

void paste_expansion_worker(app::App app, std::string text, uint32_t erase) {
  std::this_thread::sleep_for(milliseconds(150));
  paste_text(app, text, erase);
}

}  // namespace qm::typing
