// The clipboard access layer: Wayland data-control where offered, else the X11 CLIPBOARD
// selection. What it sets stays served after the drawer hides. Writes from any thread; reads from
// workers only (the owner may be our own UI thread). Also the page commands `copy`, `paste`,
// `copy_secret` and `read_clipboard`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "link/commands.h"
#include "base/rgba.h"

namespace qm::clipboard {

Result<void> set_clipboard_text(const app::App& app, std::string text);
// The text marked x-kde-passwordManagerHint "secret", so clipboard histories leave it out.
Result<void> set_clipboard_secret_text(const app::App& app, std::string text);
// A file list (text/uri-list and the usual file targets); paths that do not exist are left out.
Result<void> set_clipboard_files(const app::App& app, std::vector<std::string> paths);
// A picture served as image/png.
Result<void> set_clipboard_picture(const app::App& app, RgbaPicture picture);

// The clipboard's text and whether it carries the password-manager mark; no text is not a failure.
struct ClipboardText {
  std::optional<std::string> text;
  bool secret = false;
};
// Fails when no clipboard can be reached or its owner does not answer in time. Worker threads only.
Result<ClipboardText> read_clipboard_text(const app::App& app);
Result<void> clear_clipboard(const app::App& app);

// All of a clipboard that we can serve again: the text with its mark, a file list (text/uri-list as
// offered) and a picture (its image/png bytes as offered).
struct ClipboardContents : ClipboardText {
  std::optional<std::string> uri_list;
  std::optional<std::string> png;
  bool empty() const { return (!text || text->empty()) && !uri_list && !png; }
};
// As read_clipboard_text, with the file list and the picture too. Worker threads only.
Result<ClipboardContents> read_clipboard_contents(const app::App& app);
// Puts it all back the way it was, in one write: the text with the mark when it had one, the file
// list with the usual file targets, the picture byte for byte (marked as our own picture first).
Result<void> put_back_clipboard(const app::App& app, const ClipboardContents& held);

// "file://" + canonical path (percent-encoded), CR LF between entries; fails when none exists.
Result<std::string> file_uri_list(const std::vector<std::string>& paths);

// A picture clip from items/<id>.png, else a non-empty file list, else the text.
Result<void> put_clip_on_clipboard(const app::App& app, const std::string& text,
                                   const std::optional<std::string>& picture,
                                   const std::optional<std::vector<std::string>>& files);

// Which of our writes other programs have read as text (reads by this process do not count). A
// paste marks the log just before its keys and waits on it, so the next write cannot reach the
// target before the target has asked for this one.
class ReadLog {
 public:
  struct Mark {
    uint64_t write = 0;
    uint64_t reads = 0;
  };
  enum class Outcome { read, replaced, deadline };

  // A new write begins; its number.
  uint64_t wrote();
  // Another program took the text of write `write`; reads of an older write are late and ignored.
  void read(uint64_t write);
  Mark mark() const;
  // Until the marked write is read again, a newer write replaces it, or the deadline passes. Off
  // the UI thread: on X11 the reads are answered there.
  Outcome wait(Mark mark, std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  uint64_t write_ = 0;  // guarded by mutex_
  uint64_t reads_ = 0;  // of write_; guarded by mutex_
};

// The App's one log, fed by both roads.
ReadLog& read_log(const app::App& app);

// copy_secret's wait before the clear: 5 s to 600 s.
std::chrono::seconds clear_delay(uint64_t seconds);
// Clears the clipboard when it still holds exactly this text (a copy made since stays); true when it
// cleared. Worker threads only.
bool clear_clipboard_if_still(const app::App& app, const std::string& text);
// clear_clipboard_if_still once the delay has passed, on a timer: returns at once. Any thread.
void clear_clipboard_later(const app::App& app, std::string text, std::chrono::milliseconds delay);

// Page commands that put a clip on the clipboard (and paste it): the command table runs them in turn
// with the named actions, so a stack paste under way keeps its clip until its keys are out.
Result<Json> copy_command(const commands::Context& ctx, const Json& args);
Result<Json> paste_command(const commands::Context& ctx, const Json& args);
Result<Json> copy_secret_command(const commands::Context& ctx, const Json& args);
// The clipboard's text, "" when it holds none or carries the password-manager mark; fails when it
// cannot be read.
Result<Json> read_clipboard_command(const commands::Context& ctx, const Json& args);

}  // namespace qm::clipboard
