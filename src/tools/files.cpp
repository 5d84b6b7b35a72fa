// The gdbus argument is GVariant text, so the file URI in it is built only by our strict encoder:
// no byte it keeps can end or escape the quoted string. Saving never writes over a name or through
// a link: each candidate is created exclusively and a taken name moves on to the next number.
#include "tools/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/fd.h"
#include "clipboard/pictures.h"
#include "link/host.h"
#include "desktop/desktop.h"

namespace qm::files {

namespace {

constexpr std::string_view kNotClipFile = "Not a file of this clip";
constexpr std::string_view kNotSavedPicture = "Not a saved picture";
// Far more than anyone saves one clip; a folder that refuses every name must still end the loop.
constexpr int kMaxSaveNumber = 100'000;

// Only ASCII letters, digits, "-", ".", "_", "~" and "/" go into the URI as they are; quotes,
// spaces and every non-ASCII byte are percent-encoded.
bool is_kept_uri_byte(unsigned char c) {
  return g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

// An all-whitespace text becomes empty; otherwise the six ASCII whitespace characters are stripped
// from both ends.
std::string_view trim_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// stat follows links, so a link whose target is gone counts as missing.
bool exists_following_links(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string errno_text(int error) { return g_strerror(error); }

// Copies all of `from` into `to`; false with errno set on a failure.
bool copy_bytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    // An interrupted read or write is retried, and a partial write loops until the whole chunk is
    // written.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      done += put;
    }
  }
}

// The first name has no number: id "42" gives "Clip-42.png", then "Clip-42 2.png", "Clip-42
// 3.png", and so on.
std::string saved_name(std::string_view id, int n) {
  std::string name = "Clip-" + std::string(id);
  if (n > 1) name += " " + std::to_string(n);
  return name + ".png";
}

}  // namespace

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (size_t at = 0; at < path.size();) {
    auto point = decode_utf8_at(path, at);
    std::string_view bytes = point.invalid() ? kReplacementCharacter : path.substr(at, point.length);
    at += point.length;
    for (unsigned char c : bytes) {
      if (is_kept_uri_byte(c)) {
        uri += static_cast<char>(c);
      } else {
        uri += '%';
        uri += kHex[c >> 4];
        uri += kHex[c & 0xF];
      }
    }
  }
  return uri;
}

std::vector<std::string> file_manager_argv(std::string_view path) {
  return {"gdbus",
          "call",
          "--session",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1.ShowItems",
          "['" + file_uri(path) + "']",
          ""};
}

Result<void> reveal_in_file_manager(const std::string& path) {
  auto argv_texts = file_manager_argv(path);
  std::vector<char*> argv;
  for (auto& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  char* out = nullptr;
  char* err = nullptr;
  int status = 0;
  bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_CLOEXEC_PIPES),
                          nullptr, nullptr, &out, &err, &status, nullptr);
  g_free(out);
  g_free(err);
  // Success needs both that gdbus ran and that it exited with status zero; any other result falls
  // back to xdg_open on the parent folder.
  if (ran && g_spawn_check_wait_status(status, nullptr)) return {};
  auto parent = std::filesystem::path(path).parent_path();
  // A path with no parent part is opened as it is.
  return desktop::xdg_open(parent.empty() ? path : parent.string());
}

Result<bool> open_clip_file_job(const app::App& app, std::string_view id, std::string_view path) {
  auto content = host::host_call(app, "content", {{"id", id}});
  if (!content) return std::unexpected(content.error());
  // Content that is not a string holds no file lines, so no path belongs to it.
  if (!content->is_string()) return false;
  std::string_view lines = content->get_ref<const std::string&>();
  // The loop also runs when start equals the size, so the text after the last newline is compared
  // as well, even when it is empty.
  for (size_t start = 0; start <= lines.size();) {
    size_t end = lines.find('\n', start);
    if (end == std::string_view::npos) end = lines.size();
    if (trim_space(lines.substr(start, end - start)) == path) return true;
    start = end + 1;
  }
  return false;
}

Result<void> open_clip_file(const app::App& app, std::string_view id, const std::string& path, bool reveal) {
  auto belongs = open_clip_file_job(app, id, path);
  if (!belongs) return std::unexpected(belongs.error());
  // The host is asked before the absolute-path test; a path that does not belong and a relative
  // path both fail with the same message.
  if (!*belongs || path.empty() || path.front() != '/') return fail(std::string(kNotClipFile));
  if (!exists_following_links(path)) return fail("missing");
  return reveal ? reveal_in_file_manager(path) : desktop::xdg_open(path);
}

Result<std::string> pictures_folder() {
  auto home = env("HOME");
  // HOME must be absolute; XDG_CONFIG_HOME is used only when it is absolute, and otherwise
  // ~/.config is read.
  if (!home || home->empty() || home->front() != '/') return fail("The home folder is not set");
  auto config = env("XDG_CONFIG_HOME");
  std::string config_dir = config && !config->empty() && config->front() == '/' ? *config : *home + "/.config";
  std::ifstream dirs(config_dir + "/user-dirs.dirs");
  constexpr std::string_view kKey = "XDG_PICTURES_DIR=\"";
  std::optional<std::string> found;
  // A later matching line overrides an earlier one; values that are neither $HOME-based nor
  // absolute are skipped, and a file that cannot be opened yields no lines.
  for (std::string line; std::getline(dirs, line);) {
    std::string_view text = trim_space(line);
    if (!text.starts_with(kKey) || !text.ends_with('"')) continue;
    text = text.substr(kKey.size(), text.size() - kKey.size() - 1);
    if (text == "$HOME" || text.starts_with("$HOME/")) {
      found = *home + std::string(text.substr(5));
    } else if (text.starts_with('/')) {
      found = std::string(text);
    }
  }
  // Without an entry (no user-dirs.dirs, as on most window-manager sessions) the folder is the
  // one xdg-user-dirs would have made. "$HOME" itself is how it records a folder the user removed:
  // pictures then go to the home folder, as every program that asks for Pictures there does.
  if (!found) return *home + "/Pictures";
  return *found;
}

Result<std::string> save_picture_into(const std::string& picture, const std::string& folder, std::string_view id) {
  std::error_code error;
  // create_directories reports no error when the folder already exists.
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message());
  // The source is opened once, before the name loop, and is read only after a name has been
  // created.
  UniqueFd source(::open(picture.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return fail(errno_text(errno));
  for (int n = 1; n <= kMaxSaveNumber; ++n) {
    std::string path = folder + "/" + saved_name(id, n);
    // O_EXCL also refuses a dangling link of that name rather than writing where it points.
    int target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a name that is already taken moves on to the next number; any other open error ends the
    // save.
    if (target < 0 && errno == EEXIST) continue;
    if (target < 0) return fail(errno_text(errno));
    bool copied = copy_bytes(source.get(), target);
    // errno is saved straight after the copy because close may change it; a close that fails after
    // a good copy still fails the save.
    int copy_error = errno;
    if (::close(target) != 0 && copied) {
      copied = false;
      copy_error = errno;
    }
    if (!copied) {
      ::unlink(path.c_str());
      return fail(errno_text(copy_error));
    }
    return path;
  }
  // Reached only when every number up to kMaxSaveNumber already has a file.
  return fail(errno_text(EEXIST));
}

Result<std::string> save_picture(const app::App& app, std::string_view id) {
  auto items = pictures::items_dir(app);
  // The id is checked with is_item_id before it is joined into a path.
  if (!items || !pictures::is_item_id(id)) return fail("No such picture");
  auto folder = pictures_folder();
  if (!folder) return std::unexpected(folder.error());
  return save_picture_into(*items + "/" + std::string(id) + ".png", *folder, id);
}

Result<void> check_saved_picture(const std::string& path, const std::string& folder) {
  std::string name = std::filesystem::path(path).filename().string();
  // Only an existing file named "Clip-" ... ".png", lying directly in the current Pictures folder,
  // may be revealed.
  bool named = is_valid_utf8(name) && name.starts_with("Clip-") && name.ends_with(".png");
  if (!named || !desktop::parent_is_folder(path, folder) || !exists_following_links(path))
    return fail(std::string(kNotSavedPicture));
  return {};
}

Result<void> show_saved_picture(const std::string& path) {
  auto folder = pictures_folder();
  if (!folder) return std::unexpected(folder.error());
  auto saved = check_saved_picture(path, *folder);
  if (!saved) return saved;
  return reveal_in_file_manager(path);
}

Result<Json> open_clip_file_command(const app::App& app, const Json& args) {
  auto opened = open_clip_file(app, args["id"].get_ref<const std::string&>(),
                               args["path"].get_ref<const std::string&>(), args["reveal"].get<bool>());
  if (!opened) return std::unexpected(opened.error());
  return Json(nullptr);
}

Result<Json> save_picture_command(const app::App& app, const Json& args) {
  auto saved = save_picture(app, args["id"].get_ref<const std::string&>());
  if (!saved) return std::unexpected(saved.error());
  return Json(*saved);
}

Result<Json> show_saved_picture_command(const Json& args) {
  auto shown = show_saved_picture(args["path"].get_ref<const std::string&>());
  if (!shown) return std::unexpected(shown.error());
  return Json(nullptr);
}

}  // namespace qm::files
