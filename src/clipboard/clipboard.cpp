// The writing layer over its two roads (clipboard_backends.h) and the clipboard page commands.
// Each set hands a whole Content to one road; the road serves it until another owner takes over.
#include "clipboard/clipboard.h"

#include <glib.h>

#include <filesystem>

#include "clipboard/clipboard_backends.h"
#include "desktop/desktop.h"
#include "windows/drawer.h"
#include "windows/hud.h"
#include "clipboard/paste.h"
#include "clipboard/pictures.h"

namespace qm::clipboard {

namespace {

constexpr std::string_view kTag = "[clipboard] ";

// Each set first takes a new write number from the App's one ReadLog, creating the log on first
// use, so reads of the previous write stop counting from here on. The Content is then frozen as a
// shared const object for the road to keep serving. Wayland is chosen when it is available, and
// X11 otherwise.
Result<void> set_content(const app::App& app, Content content) {
  content.log = app.state_or_make<ReadLog>();
  content.write = content.log->wrote();
  auto shared = std::make_shared<const Content>(std::move(content));
  if (wl::available(app)) return wl::set(app, std::move(shared));
  return x11::set(app, std::move(shared));
}

// A missing key and a value that is not a string both give nullopt, so {"picture": 3} is treated
// as no picture.
std::optional<std::string> optional_text(const Json& args, const char* name) {
  auto found = args.find(name);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::vector<std::string>> optional_texts(const Json& args, const char* name) {
  auto found = args.find(name);
  if (found == args.end() || !found->is_array()) return std::nullopt;
  return found->get<std::vector<std::string>>();
}

// UI thread work, waited for; a drawer that is not there is fine.
void hide_drawer(const app::App& app) {
  app.run_on_main_wait([&app] {
    if (app.has_window(drawer::kLabel)) app.hide_window(drawer::kLabel);
  });
}

// "text" is read unconditionally, while "picture" and "files" are optional; put_clip_on_clipboard
// decides which of the three is used.
Result<void> put_clip_from(const app::App& app, const Json& args) {
  return put_clip_on_clipboard(app, args["text"].get<std::string>(), optional_text(args, "picture"),
                               optional_texts(args, "files"));
}

}  // namespace

// reads_ counts only the current write, so it starts again at zero. For example, write_ 3 with
// reads_ 2 becomes write_ 4 with reads_ 0, and 4 is returned. The notify wakes any waiter on an
// older mark so it can report replaced.
uint64_t ReadLog::wrote() {
  std::lock_guard lock(mutex_);
  reads_ = 0;
  ++write_;
  changed_.notify_all();
  return write_;
}

// Stale reads change nothing: with write_ at 4, read(3) returns without counting.
void ReadLog::read(uint64_t write) {
  std::lock_guard lock(mutex_);
  if (write != write_) return;
  ++reads_;
  changed_.notify_all();
}

ReadLog::Mark ReadLog::mark() const {
  std::lock_guard lock(mutex_);
  return {write_, reads_};
}

// The predicate is checked before blocking, so a change made between mark() and wait() returns at
// once. Replaced wins over read when both hold. If the deadline passes with neither, outcome keeps
// its initial deadline value.
ReadLog::Outcome ReadLog::wait(Mark mark, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  Outcome outcome = Outcome::deadline;
  changed_.wait_until(lock, deadline, [&] {
    if (write_ != mark.write) outcome = Outcome::replaced;
    else if (reads_ > mark.reads) outcome = Outcome::read;
    return outcome != Outcome::deadline;
  });
  return outcome;
}

ReadLog& read_log(const app::App& app) { return *app.state_or_make<ReadLog>(); }

// Turns a CR LF list into "copy" followed by one entry per line: "a\r\nb" gives "copy\na\nb". A
// trailing CR LF adds no empty entry ("a\r\n" gives "copy\na"), and an empty list gives just
// "copy".
std::string gnome_copied_files(const std::string& uri_list) {
  std::string out = "copy";
  size_t at = 0;
  while (at < uri_list.size()) {
    size_t end = uri_list.find("\r\n", at);
    if (end == std::string::npos) end = uri_list.size();
    out += '\n';
    out.append(uri_list, at, end - at);
    at = end + 2;
  }
  return out;
}

Result<void> set_clipboard_text(const app::App& app, std::string text) {
  Content content;
  content.text = std::move(text);
  return set_content(app, std::move(content));
}

Result<void> set_clipboard_secret_text(const app::App& app, std::string text) {
  Content content;
  content.text = std::move(text);
  content.secret = true;
  return set_content(app, std::move(content));
}

// A list in which no path resolves fails here and sets nothing.
Result<void> set_clipboard_files(const app::App& app, std::vector<std::string> paths) {
  auto uris = file_uri_list(paths);
  if (!uris) return std::unexpected(uris.error());
  Content content;
  content.uri_list = std::move(*uris);
  return set_content(app, std::move(content));
}

Result<void> set_clipboard_picture(const app::App& app, RgbaPicture picture) {
  auto png = pictures::encode_png(picture.width, picture.height, picture.rgba);
  if (!png) return fail("The picture could not be encoded");
  Content content;
  content.png = std::move(*png);
  return set_content(app, std::move(content));
}

// Reach::text limits the read to the text, while read_clipboard_contents asks for Reach::whole.
Result<ClipboardText> read_clipboard_text(const app::App& app) {
  auto held = wl::available(app) ? wl::read(Reach::text) : x11::read(app, Reach::text);
  if (!held) return std::unexpected(held.error());
  return ClipboardText{std::move(held->text), held->secret};
}

Result<ClipboardContents> read_clipboard_contents(const app::App& app) {
  auto held = wl::available(app) ? wl::read(Reach::whole) : x11::read(app, Reach::whole);
  if (!held) return std::unexpected(held.error());
  ClipboardContents contents;
  contents.text = std::move(held->text);
  contents.secret = held->secret;
  contents.uri_list = std::move(held->uri_list);
  contents.png = std::move(held->png);
  return contents;
}

Result<void> clear_clipboard(const app::App& app) { return wl::available(app) ? wl::clear(app) : x11::clear(app); }

// Empty text is dropped when a file list or picture is present, but kept when it is all there was.
// So a clipboard holding only "" gets "" back rather than an empty Content. The mark is kept only
// along with kept text. The picture stamp is stored before the write, so it is already in place
// while the write is served.
Result<void> put_back_clipboard(const app::App& app, const ClipboardContents& held) {
  Content content;
  if (held.text && (!held.text->empty() || (!held.uri_list && !held.png))) content.text = held.text;
  content.secret = held.secret && content.text.has_value();
  content.uri_list = held.uri_list;
  content.png = held.png;
  if (content.png) pictures::last_own_picture_ms.store(desktop::now_ms());
  return set_content(app, std::move(content));
}

// canonical fails for paths that do not exist, and also resolves symlinks. Failed paths and failed
// URI conversions are skipped silently. Entries are joined by CR LF with no trailing separator.
Result<std::string> file_uri_list(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (error) continue;
    // Percent-encoded: a name with '%', '#' or a space must come back as the same name.
    Owned<char, g_free> uri(g_filename_to_uri(canonical.c_str(), nullptr, nullptr));
    if (!uri) continue;
    if (!out.empty()) out += "\r\n";
    out += uri.get();
  }
  if (out.empty()) return fail("None of the files could be found");
  return out;
}

// A picture wins over files, and files win over text. The picture id must pass is_item_id before
// it is joined into a path under the items folder.
Result<void> put_clip_on_clipboard(const app::App& app, const std::string& text,
                                   const std::optional<std::string>& picture,
                                   const std::optional<std::vector<std::string>>& files) {
  if (picture) {
    auto folder = pictures::items_dir(app);
    if (!pictures::is_item_id(*picture) || !folder) return fail("No such picture");
    auto decoded = pictures::decode_png_rgba(*folder + "/" + *picture + ".png");
    if (!decoded) return fail("The picture could not be read");
    return pictures::put_picture_on_clipboard(app, std::move(*decoded));
  }
  // An empty file list falls through to the text.
  if (files && !files->empty()) return set_clipboard_files(app, *files);
  return set_clipboard_text(app, text);
}

// Out-of-range values are pulled to the nearest bound: 2 gives 5 s, and 1000 gives 600 s.
std::chrono::seconds clear_delay(uint64_t seconds) { return std::chrono::seconds(std::clamp<uint64_t>(seconds, 5, 600)); }

// A read failure, or any difference from the full text, leaves the clipboard alone and returns
// false.
bool clear_clipboard_if_still(const app::App& app, const std::string& text) {
  auto held = read_clipboard_text(app);
  if (!held || held->text != text) return false;
  auto cleared = clear_clipboard(app);
  if (!cleared) log_line(kTag, "the secret could not be cleared: " + cleared.error().text);
  return cleared.has_value();
}

void clear_clipboard_later(const app::App& app, std::string text, std::chrono::milliseconds delay) {
  // The lambda holds its own copies of app and text, so it outlives this call.
  app.spawn_after(delay, [app, text = std::move(text)] {
    clear_clipboard_if_still(app, text);
    // Every reply that served the secret sent it whole; Xlib's copy of the last ones goes too, cleared
    // or not (another copy may have taken its place meanwhile).
    if (!wl::available(app)) x11::forget_sent(app);
  });
}

// A successful copy answers with JSON null.
Result<Json> copy_command(const commands::Context& ctx, const Json& args) {
  if (auto put = put_clip_from(ctx.app, args); !put) return std::unexpected(put.error());
  return Json(nullptr);
}

Result<Json> paste_command(const commands::Context& ctx, const Json& args) {
  // The drawer is hidden and waited for before the clip is put on the clipboard.
  hide_drawer(ctx.app);
  if (auto put = put_clip_from(ctx.app, args); !put) return std::unexpected(put.error());
  // With "direct" the paste is sent at once; otherwise the HUD only reports the copy.
  if (args["direct"].get<bool>()) {
    paste::paste_dispatch(ctx.app);
  } else {
    hud::say_copied(ctx.app);
  }
  return Json(nullptr);
}

Result<Json> copy_secret_command(const commands::Context& ctx, const Json& args) {
  // The drawer is hidden only when pasting, but the delayed clear is scheduled either way.
  bool paste = args["paste"].get<bool>();
  if (paste) hide_drawer(ctx.app);
  std::string text = args["text"].get<std::string>();
  // The text is passed as a copy here because it is moved into the timer just after. The clear is
  // scheduled only when the set succeeded.
  if (auto set = set_clipboard_secret_text(ctx.app, text); !set) return std::unexpected(set.error());
  auto delay = clear_delay(args["seconds"].get<uint64_t>());
  clear_clipboard_later(ctx.app, std::move(text), delay);
  if (!paste) return Json(nullptr);
  if (args["direct"].get<bool>()) {
    paste::paste_dispatch(ctx.app);
  } else {
    hud::say_copied_clears(ctx.app);
  }
  return Json(nullptr);
}

// A clipboard that cannot be read is a failure the caller hears of; one without text answers "", and
// so does a password manager's copy: a page never gets a text its owner asked histories to leave out.
Result<Json> read_clipboard_command(const commands::Context& ctx, const Json&) {
  auto held = read_clipboard_text(ctx.app);
  if (!held) return std::unexpected(held.error());
  if (held->secret) return Json("");
  // A clipboard with no text answers "".
  return Json(std::move(held->text).value_or(""));
}

}  // namespace qm::clipboard
