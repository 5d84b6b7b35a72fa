// The autostart entry is read the way the session's starters read it (systemd's XDG autostart
// generator, GLib): keys may have white space around '=', booleans may be spelt yes/on/1, and a file
// they cannot parse starts nothing. The toggle must never show on while nothing would start.
#include "desktop/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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

}  // namespace qm::autostart
