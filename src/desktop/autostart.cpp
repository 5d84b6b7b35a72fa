// The autostart entry is read the way the session's starters read it (systemd's XDG autostart
// generator, GLib): keys may have white space around '=', booleans may be spelt yes/on/1, and a file
// they cannot parse starts nothing. The toggle must never show on while nothing would start.
#include "desktop/autostart.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ranges>
#include <sstream>

namespace qm::autostart {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// systemd's parse_boolean: anything else is not a boolean and leaves the default.
std::optional<bool> parse_flag(std::string_view value) {
  const std::string v = lower(value);
  if (v == "1" || v == "yes" || v == "y" || v == "true" || v == "t" || v == "on") return true;
  if (v == "0" || v == "no" || v == "n" || v == "false" || v == "f" || v == "off") return false;
  return std::nullopt;
}

bool starts_program(std::string_view text) {
  bool in_entry = false;
  bool has_exec = false;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(at, end - at));
    at = end + 1;
    if (line == "X-GNOME-Autostart-enabled=false" || line == "Hidden=true") return false;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    auto equals = line.find('=');
    if (!in_entry || equals == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, equals));
    std::string_view value = trim(line.substr(equals + 1));
    if (key == "Hidden" && parse_flag(value) == true) return false;
    if (key == "X-GNOME-Autostart-enabled" && parse_flag(value) == false) return false;
    if (key == "Exec" && !value.empty()) has_exec = true;
  }
  return has_exec;
}

Result<std::string> program_path() {
  if (auto image = env("APPIMAGE"); image && !image->empty()) return *image;
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return self.string();
}

std::string errno_text(int error) { return std::strerror(error); }

// Beside the entry, then renamed over it: a failed write never leaves a cut entry behind.
Result<void> write_whole(const fs::path& path, std::string_view text) {
  std::string temp = path.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(errno_text(errno));
  auto give_up = [&](int error) -> Result<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  };
  // mkstemp makes 0600; an autostart entry is an ordinary, readable file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd, 0666 & ~mask);
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return give_up(written < 0 ? errno : EIO);
    text.remove_prefix(static_cast<size_t>(written));
  }
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  }
  return {};
}

}  // namespace

std::optional<std::string> autostart_entry_path() {
  fs::path folder;
  auto config = env("XDG_CONFIG_HOME");
  auto home = env("HOME");
  // A relative XDG_CONFIG_HOME is ignored (XDG base directories), like an empty one.
  if (config && fs::path(*config).is_absolute()) {
    folder = *config;
  } else if (home && !home->empty()) {
    folder = fs::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  return (folder / "autostart" / "quillmoor.desktop").string();
}

std::string exec_value(std::string_view program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '$' || c == '\\' || c == '`') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The Exec value is a string first: its backslashes are unescaped before the quoting is read.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  return out;
}

std::string entry_text(std::string_view program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillmoor\n"
         "Comment=Clipboard history\n"
         "Exec=" + exec_value(program) + "\n"
         "Icon=quillmoor\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool launch_at_login_enabled() {
  auto path = autostart_entry_path();
  if (!path) return false;
  std::error_code ec;
  if (!fs::is_regular_file(*path, ec)) return false;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  const std::string bytes = text.str();
  return is_valid_utf8(bytes) && starts_program(bytes);
}

Result<bool> set_launch_at_login(bool on) {
  auto program = program_path();
  if (!program) return std::unexpected(program.error());
  auto path = autostart_entry_path();
  if (!path) return fail("No home folder to keep the autostart entry in");
  const fs::path entry(*path);
  std::error_code ec;
  if (on) {
    // An entry that is not UTF-8 text starts nothing.
    if (!is_valid_utf8(*program)) return fail(errno_text(EILSEQ));
    fs::create_directories(entry.parent_path(), ec);
    if (ec) return fail(ec.message());
    if (auto written = write_whole(entry, entry_text(*program)); !written) return std::unexpected(written.error());
  } else {
    fs::remove(entry, ec);
    if (ec) return fail(ec.message());
  }
  return launch_at_login_enabled();
}

namespace {

struct LoginDesktop {
  std::string_view name;       // as XDG_CURRENT_DESKTOP writes it (ASCII case aside)
  std::string_view socket;     // the variable the desktop sets for its programs
  std::string_view file;       // under the configuration folder
  std::string_view start;      // the line, before the command
  bool layer_shell;            // a tiling Wayland compositor: the drawer wants its panel there
};

// sway sets I3SOCK too: it comes before i3.
constexpr LoginDesktop kLoginDesktops[] = {
    {"sway", "SWAYSOCK", "sway/config", "exec ", true},
    {"Hyprland", "HYPRLAND_INSTANCE_SIGNATURE", "hypr/hyprland.conf", "exec-once = ", true},
    {"i3", "I3SOCK", "i3/config", "exec ", false},
};

bool same_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

const LoginDesktop* login_desktop(const EnvLookup& lookup) {
  auto current = lookup("XDG_CURRENT_DESKTOP");
  if (current && !current->empty()) {
    // The desktop names itself: only one of the table counts, whatever sockets were inherited.
    for (auto part : std::views::split(std::string_view(*current), ':')) {
      const std::string_view name(part.begin(), part.end());
      for (const auto& desktop : kLoginDesktops) {
        if (same_ascii(name, desktop.name)) return &desktop;
      }
    }
    return nullptr;
  }
  for (const auto& desktop : kLoginDesktops) {
    auto socket = lookup(std::string(desktop.socket).c_str());
    if (socket && !socket->empty()) return &desktop;
  }
  return nullptr;
}

// The configuration folder as the user would type it: "~/.config" for the usual one.
std::string config_folder_shown(const EnvLookup& lookup) {
  auto home = lookup("HOME");
  auto config = lookup("XDG_CONFIG_HOME");
  std::string folder = config && fs::path(*config).is_absolute() ? fs::path(*config).lexically_normal().string()
                                                                 : "~/.config";
  if (home && !home->empty() && fs::path(*home).is_absolute()) {
    std::string prefix = fs::path(*home).lexically_normal().string();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (folder == prefix) folder = "~";
    else if (folder.starts_with(prefix + "/")) folder = "~" + folder.substr(prefix.size());
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool is_plain_word(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':';
  });
}

// Asked of systemd's user manager on the session bus; no answer (no systemd, no bus) is "no".
bool autostart_target_active() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  constexpr int kTimeoutMs = 1000;
  GVariant* unit = g_dbus_connection_call_sync(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                               "org.freedesktop.systemd1.Manager", "GetUnit",
                                               g_variant_new("(s)", "xdg-desktop-autostart.target"),
                                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs,
                                               nullptr, &error);
  bool active = false;
  if (unit != nullptr) {
    const char* path = nullptr;
    g_variant_get(unit, "(&o)", &path);
    GVariant* state = g_dbus_connection_call_sync(
        bus, "org.freedesktop.systemd1", path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.systemd1.Unit", "ActiveState"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
    if (state != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(state, "(v)", &value);
      active = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) &&
               std::string_view(g_variant_get_string(value, nullptr)) == "active";
      g_variant_unref(value);
      g_variant_unref(state);
    }
    g_variant_unref(unit);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return active;
}

}  // namespace

std::optional<LoginLine> login_line(const EnvLookup& lookup, bool autostart_target_active, std::string_view command) {
  const LoginDesktop* desktop = login_desktop(lookup);
  if (desktop == nullptr || autostart_target_active) return std::nullopt;
  std::string line(desktop->start);
  // The panel drawer counts only where Quillmoor starts, so the line that starts it carries it.
  if (desktop->layer_shell) line += "env QUILLMOOR_LAYER_SHELL=1 ";
  line += command;
  return LoginLine{std::string(desktop->name), config_folder_shown(lookup) + "/" + std::string(desktop->file),
                   std::move(line)};
}

std::string command_word(std::string_view program, const std::optional<std::string>& path_variable) {
  struct stat self{};
  if (path_variable && ::stat(std::string(program).c_str(), &self) == 0) {
    for (auto part : std::views::split(std::string_view(*path_variable), ':')) {
      const std::string_view folder(part.begin(), part.end());
      if (folder.empty() || folder.front() != '/') continue;
      struct stat found{};
      const std::string candidate = std::string(folder) + "/quillmoor";
      if (::stat(candidate.c_str(), &found) != 0) continue;
      // The first one the PATH finds is what the line starts.
      if (found.st_dev == self.st_dev && found.st_ino == self.st_ino) return "quillmoor";
      break;
    }
  }
  if (is_plain_word(program)) return std::string(program);
  std::string quoted = "'";
  for (char c : program) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

std::optional<LoginLine> session_login_line() {
  static std::once_flag once;
  static std::optional<LoginLine> line;
  std::call_once(once, [] {
    const EnvLookup lookup = [](const char* name) { return env(name); };
    if (login_desktop(lookup) == nullptr) return;
    auto program = program_path();
    line = login_line(lookup, autostart_target_active(), command_word(program ? *program : "quillmoor", env("PATH")));
  });
  return line;
}

}  // namespace qm::autostart
