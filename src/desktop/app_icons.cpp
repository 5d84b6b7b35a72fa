// The cache lock is held only to read or store one entry: two requests for the same new name may
// both search and store the same answer, which costs less than making one wait for the other.
#include "desktop/app_icons.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "base/fd.h"

namespace qm::app_icons {

namespace {

namespace fs = std::filesystem;

// resolve_icon_file loops over sizes outermost, so a 48x48 picture in any theme root beats a
// 256x256 one in the first root; scalable comes before 512x512, and 32x32 is tried last.
constexpr std::array kThemeSizes = {"48x48", "64x64", "96x96", "128x128", "256x256", "scalable", "512x512", "32x32"};
// Within one size and root, a PNG is tried before an SVG.
constexpr std::array kPictureTypes = {"png", "svg"};
// A desktop entry is a few kilobytes, translations and all.
constexpr size_t kMaxEntryBytes = 1 << 20;

// One cache per application, keyed by the name the command got; a value is the data URL or null,
// and entries are never removed.
struct IconCache {
  std::mutex mutex;
  std::unordered_map<std::string, Json> answers;
};

// Unset and empty HOME both give nullopt, so no path like "/.icons" or "/.local/share/..." is
// built from an empty home.
std::optional<std::string> home() {
  auto value = env("HOME");
  if (!value || value->empty()) return std::nullopt;
  return value;
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The whole file when it is a regular one of at most `limit` bytes. Opened without blocking and
// checked on the open descriptor, so a FIFO or a device put in an icon's place never holds the worker.
std::optional<std::string> read_small_file(const std::string& path, size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<uint64_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  std::string bytes;
  // The buffer is one byte larger than the limit, so reading until it is full shows growth past
  // the limit after fstat. For a limit of 1 MiB, up to 1 MiB + 1 bytes are read.
  bytes.resize(limit + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // The file grew after the check.
  if (got > limit) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

// Text that is all whitespace gives an empty view; for example "  Icon=x \r" becomes "Icon=x".
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

struct EntryScan {
  std::optional<std::string> icon;
  bool own = false;  // its StartupWMClass is one of the names
};

// Keys count only inside the [Desktop Entry] group, and any later group header ends it. The first
// Icon= is kept and later ones are ignored. own is set when any non-empty StartupWMClass equals
// either name.
EntryScan scan_entry(std::string_view text, const std::string& first, const std::string& second) {
  EntryScan scan;
  bool in_entry = false;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = trimmed(text.substr(0, end));
    // When the last line has no newline, end equals the size, and this removes exactly the rest.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty()) continue;
    if (line.starts_with('[')) {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    if (line.starts_with("Icon=")) {
      if (!scan.icon) scan.icon = std::string(trimmed(line.substr(5)));
    } else if (line.starts_with("StartupWMClass=")) {
      const std::string_view wm_class = trimmed(line.substr(15));
      if (!wm_class.empty() && (wm_class == first || wm_class == second)) scan.own = true;
    }
  }
  // An Icon= with an empty value counts as no icon, so find_icon_value skips the entry.
  if (scan.icon && scan.icon->empty()) scan.icon.reset();
  return scan;
}

// Matches the whole file stem or its part after the last dot. For example, the stem
// "org.gnome.Nautilus" matches the name "Nautilus". An empty name never matches.
bool stem_matches(const std::string& stem, const std::string& first, const std::string& second) {
  const auto is_name = [&](std::string_view part) { return !part.empty() && (part == first || part == second); };
  if (is_name(stem)) return true;
  const size_t dot = stem.rfind('.');
  return dot != std::string::npos && is_name(std::string_view(stem).substr(dot + 1));
}

}  // namespace

// The order is the user data home, then the XDG_DATA_DIRS parts, then the user's and the system's
// flatpak exports, then snapd's folder. A repeated folder keeps its first position.
std::vector<std::string> icon_search_dirs() {
  std::vector<std::string> dirs;
  const auto add = [&](std::string dir) {
    if (std::ranges::find(dirs, dir) == dirs.end()) dirs.push_back(std::move(dir));
  };
  if (auto data_home = user_data_home()) add(*data_home);
  auto data_dirs = env("XDG_DATA_DIRS");
  // An unset, empty or non-UTF-8 XDG_DATA_DIRS falls back to the two standard folders.
  if (!data_dirs || data_dirs->empty() || !is_valid_utf8(*data_dirs)) data_dirs = "/usr/local/share:/usr/share";
  std::string_view rest = *data_dirs;
  while (true) {
    const size_t end = std::min(rest.find(':'), rest.size());
    const std::string_view part = rest.substr(0, end);
    // A relative part would be looked up wherever the program happened to start.
    if (part.starts_with('/')) add(std::string(part));
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
  }
  if (auto h = home()) add(*h + "/.local/share/flatpak/exports/share");
  add("/var/lib/flatpak/exports/share");
  add("/var/lib/snapd/desktop");
  return dirs;
}

std::vector<std::string> icon_theme_roots(const std::vector<std::string>& dirs) {
  std::vector<std::string> roots;
  if (auto h = home()) roots.push_back(*h + "/.icons");
  for (const auto& dir : dirs) roots.push_back(dir + "/icons");
  return roots;
}

// An entry whose StartupWMClass names the application wins at once, in folder order and then
// sorted path order. Otherwise the first entry whose stem matches wins. Entries without an Icon=
// are skipped even when they are the application's own.
std::optional<std::string> find_icon_value(const std::vector<std::string>& dirs, const std::string& first,
                                           const std::string& second) {
  std::optional<std::string> by_stem;
  for (const auto& dir : dirs) {
    std::error_code error;
    fs::directory_iterator listing(fs::path(dir) / "applications", error);
    if (error) continue;
    std::vector<fs::path> entries;
    for (const auto& item : listing) {
      if (item.path().extension() == ".desktop") entries.push_back(item.path());
    }
    // Listing order is the file system's; sorted, the same folder always gives the same icon.
    std::ranges::sort(entries);
    for (const auto& path : entries) {
      auto text = read_small_file(path.string(), kMaxEntryBytes);
      if (!text) continue;
      const EntryScan scan = scan_entry(*text, first, second);
      if (!scan.icon) continue;
      if (scan.own) return scan.icon;
      if (!by_stem && stem_matches(path.stem().string(), first, second)) by_stem = scan.icon;
    }
  }
  return by_stem;
}

std::optional<std::string> resolve_icon_file(const std::string& value, const std::vector<std::string>& dirs,
                                             const std::vector<std::string>& roots) {
  // An absolute value is used as it is; its type is checked later by icon_data_url.
  if (value.starts_with('/')) {
    if (is_regular_file(value)) return value;
    return std::nullopt;
  }
  // A name, never a path: "../../x" must not walk out of the icon folders.
  if (value.empty() || value.contains('/') || value.contains("..")) return std::nullopt;
  std::string name = value;
  // "foo.png" becomes "foo" so both types get tried. ".png" alone leaves an empty name and is
  // refused.
  if (name.ends_with(".png") || name.ends_with(".svg")) name.resize(name.size() - 4);
  if (name.empty()) return std::nullopt;
  for (const char* size : kThemeSizes) {
    for (const auto& root : roots) {
      for (const char* type : kPictureTypes) {
        std::string path = root + "/hicolor/" + size + "/apps/" + name + "." + type;
        if (is_regular_file(path)) return path;
      }
    }
  }
  // The pixmaps folders are searched only after every theme size in every root has failed.
  for (const auto& dir : dirs) {
    for (const char* type : kPictureTypes) {
      std::string path = dir + "/pixmaps/" + name + "." + type;
      if (is_regular_file(path)) return path;
    }
  }
  return std::nullopt;
}

std::optional<std::string> icon_data_url(const std::string& path) {
  const std::string extension = fs::path(path).extension().string();
  // The type comes from the extension alone, compared case-sensitively, so ".PNG" gives nullopt.
  const char* mime = extension == ".png" ? "image/png" : extension == ".svg" ? "image/svg+xml" : nullptr;
  if (mime == nullptr) return std::nullopt;
  auto bytes = read_small_file(path, kMaxIconBytes);
  if (!bytes) return std::nullopt;
  // Owned frees the encoded text with g_free once it has been copied into the result.
  Owned<char, g_free> encoded(g_base64_encode(reinterpret_cast<const guchar*>(bytes->data()), bytes->size()));
  return std::string("data:") + mime + ";base64," + encoded.get();
}

// The origin is one string of two names split at its first newline; the second name keeps any
// later newlines. A non-string, no newline or a failure at any stage gives null.
Json icon_for_origin(const Json& origin) {
  if (!origin.is_string()) return nullptr;
  const auto& text = origin.get_ref<const std::string&>();
  const size_t feed = text.find('\n');
  if (feed == std::string::npos) return nullptr;
  const std::string first = text.substr(0, feed), second = text.substr(feed + 1);
  const auto dirs = icon_search_dirs();
  auto value = find_icon_value(dirs, first, second);
  if (!value) return nullptr;
  auto file = resolve_icon_file(*value, dirs, icon_theme_roots(dirs));
  if (!file) return nullptr;
  auto url = icon_data_url(*file);
  return url ? Json(*url) : Json(nullptr);
}

void app_icon(const app::App& app, const std::string& name, const AskOrigin& ask,
              std::move_only_function<void(Json)> done) {
  auto cache = app.state_or_make<IconCache>();
  {
    std::lock_guard lock(cache->mutex);
    // A cached null is answered too, so a search that found nothing is not run again for that
    // name.
    if (auto found = cache->answers.find(name); found != cache->answers.end()) return done(found->second);
  }
  // The lambda holds the cache's shared_ptr, so the cache stays alive until the worker is done. A
  // failed host call answers null without storing anything.
  ask(name, [app, name, cache, done = std::move(done)](std::optional<Json> origin) mutable {
    if (!origin) return done(nullptr);
    // The answer comes on the host link's reader, which must not search folders: a pool worker does.
    app.spawn([name, cache, origin = std::move(*origin), done = std::move(done)]() mutable {
      Json icon = icon_for_origin(origin);
      {
        std::lock_guard lock(cache->mutex);
        // emplace keeps the first answer stored when two searches for the same name finish; each
        // caller still gets its own result.
        cache->answers.emplace(name, icon);
      }
      done(std::move(icon));
    });
  });
}

}  // namespace qm::app_icons
