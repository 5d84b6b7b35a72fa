/*
 * Carries the GNOME Shell extension inside the program and puts it where the Shell loads it.
 * Installing creates the user's extension folder, writes each built-in file in kFiles order, then
 * tries the gnome-extensions command and falls back to the Shell's enabled-extensions setting. The
 * state reply joins the hello time held in desktop, the desktop tests and a look for metadata.json
 * in each candidate folder. Separately, the process owns a session bus name so the extension can
 * tell its pastes from anyone else's.
 */
#include "desktop/gnome_extension.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "desktop/desktop.h"

// Registers the built-in extension resource bundle with GLib; builtin_file calls it once before
// its first lookup.
extern "C" void qm_extension_register_resource(void);

namespace qm::gnome_extension {

namespace {

constexpr std::string_view kSystemDir = "/usr/share/gnome-shell/extensions";
constexpr const char* kShellSchema = "org.gnome.shell";
constexpr const char* kEnabledKey = "enabled-extensions";

// Turns an errno value into its text for error messages.
std::string errno_text(int error) { return std::generic_category().message(error); }

// Runs "gnome-extensions enable <uuid>" with its output to the null device; true when it exited 0 by
// the deadline. A missing program is a failed start.
bool enable_by_command() {
  // The file actions point the child's descriptors 0, 1 and 2 at /dev/null, so its output never
  // reaches this program's terminal.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv needs writable, NUL-terminated strings, which the string_view constant does not promise;
  // the copy gives both.
  std::string uuid(kUuid);
  char* argv[] = {const_cast<char*>("gnome-extensions"), const_cast<char*>("enable"), uuid.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns an error number instead of setting errno; a missing
  // program makes it nonzero.
  const int started = ::posix_spawnp(&pid, "gnome-extensions", &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  // A steady clock, so changing the wall clock neither shortens nor stretches the wait.
  const auto deadline = std::chrono::steady_clock::now() + kEnableWait;
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs; polled every 20 ms, the 30 s limit allows about
    // 1,500 checks.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // After SIGKILL a blocking wait reaps the child, so no zombie is left behind.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::optional<std::string> gnome_extension_dir() {
  std::string base;
  // Any set XDG_DATA_HOME is used as it is; HOME is only the fallback.
  if (auto data = env("XDG_DATA_HOME")) base = *data;
  else if (auto home = env("HOME")) base = *home + "/.local/share";
  else return std::nullopt;
  return base + "/gnome-shell/extensions/" + std::string(kUuid);
}

Result<void> write_file_at(const std::string& path, std::string_view bytes) {
  // O_TRUNC lets a new install overwrite an earlier one; the umask trims 0666.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(path + ": " + errno_text(errno));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes with bytes still left is reported as EIO, so the loop cannot spin for
    // ever.
    if (written <= 0) {
      const int error = written < 0 ? errno : EIO;
      ::close(fd);
      return fail(path + ": " + errno_text(error));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  // Errors from delayed writes can surface at close, so its failure also fails the file.
  if (::close(fd) != 0) return fail(path + ": " + errno_text(errno));
  return {};
}

std::vector<std::string> extension_dirs() {
  std::vector<std::string> dirs;
  if (auto user = gnome_extension_dir()) dirs.push_back(*user);
  const std::string system = std::string(kSystemDir) + "/" + std::string(kUuid);
  // The system folder is listed whether or not it exists; installed_in decides.
  dirs.push_back(system);
  // bin/quillmoor under the prefix it was installed to.
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    // For /opt/qm/bin/quillmoor this gives /opt/qm/share/gnome-shell/extensions/<uuid>; for
    // /usr/bin/quillmoor it equals the system folder and is not added twice.
    auto own = (self.parent_path().parent_path() / "share/gnome-shell/extensions" / std::string(kUuid)).string();
    if (own != system) dirs.push_back(own);
  }
  return dirs;
}

bool installed_in(std::span<const std::string> dirs) {
  return std::ranges::any_of(dirs, [](const std::string& dir) {
    std::error_code error;
    // The error_code form makes an unreadable folder count as not installed rather than throw.
    return std::filesystem::is_regular_file(dir + "/metadata.json", error);
  });
}

std::string_view builtin_file(std::string_view name) {
  static std::once_flag registered;
  // call_once registers the bundle exactly once, even when several threads ask at the same moment.
  std::call_once(registered, qm_extension_register_resource);
  const std::string path = "/extension/" + std::string(name);
  // The bundle is static data: the bytes outlive the GBytes, which is dropped at once.
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // A name not in the bundle gives an empty view.
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  g_bytes_unref(bytes);
  return {data, size};
}

bool connected_at(uint64_t now, uint64_t last_hello) {
  // Same freshness rule as desktop::connector_alive but without the Wayland test, taking both
  // times as arguments so it can be tested.
  if (last_hello == 0) return false;
  const uint64_t age = now > last_hello ? now - last_hello : 0;
  return age < desktop::kConnectorFreshMs;
}

State state() {
  // Each call reads the clock, the environment and the file system afresh.
  return State{connected_at(desktop::now_ms(), desktop::last_gnome_hello_ms.load()), desktop::desktop_is_gnome(),
               installed_in(extension_dirs()), desktop::is_wayland_session()};
}

Json state_json(const State& s) {
  return Json{{"connected", s.connected}, {"gnome", s.gnome}, {"installed", s.installed}, {"wayland", s.wayland}};
}

// With no schemas installed the default source is null, and enable_in_settings answers false.
bool enable_by_settings() { return enable_in_settings(g_settings_schema_source_get_default(), nullptr); }

bool enable_in_settings(GSettingsSchemaSource* source, GSettingsBackend* backend) {
  if (source == nullptr) return false;
  // TRUE searches the parent sources too.
  Owned<GSettingsSchema, g_settings_schema_unref> schema(g_settings_schema_source_lookup(source, kShellSchema, TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), kEnabledKey)) return false;
  Owned<GSettings, g_object_unref> settings(g_settings_new_full(schema.get(), backend, nullptr));
  Owned<gchar*, g_strfreev> enabled(g_settings_get_strv(settings.get(), kEnabledKey));
  // `next` borrows the strings owned by `enabled`, which lives until after the write.
  std::vector<const gchar*> next;
  for (gchar** entry = enabled.get(); entry != nullptr && *entry != nullptr; ++entry) {
    // An entry already in the list returns true without writing, so repeated installs never add it
    // twice.
    if (std::string_view(*entry) == kUuid) return true;
    next.push_back(*entry);
  }
  const std::string uuid(kUuid);
  // `uuid` must outlive g_settings_set_strv, since `next` holds its pointer.
  next.push_back(uuid.c_str());
  // g_settings_set_strv reads up to this null terminator.
  next.push_back(nullptr);
  // The write fails when the key is not writable, for example when it is locked down.
  if (!g_settings_set_strv(settings.get(), kEnabledKey, next.data())) return false;
  // Blocks until the backend has stored the pending writes, so the value is saved before this
  // returns.
  g_settings_sync();
  return true;
}

void own_bus_name() {
  // On any other desktop no name is asked for.
  if (!desktop::desktop_is_gnome()) return;
  // The callback must be captureless to convert to a C function pointer, so its once-only flag is
  // a static rather than a capture.
  static std::atomic<bool> said{false};
  // The shared session connection, the one g_bus_get_sync hands the paste road.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, kBusName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
      [](GDBusConnection* bus, const gchar*, gpointer) {
        // exchange returns the earlier value, so only the first loss of the name writes a line.
        if (said.exchange(true)) return;
        // A null connection means the session bus could not be reached; otherwise another
        // connection holds the name.
        log_line("[gnome] ", bus == nullptr ? std::string("no session bus: the GNOME extension will not paste for Quillmoor")
                                            : std::string("the session bus name ") + kBusName +
                                                  " is not Quillmoor's: the GNOME extension will not paste for it");
      },
      nullptr, nullptr);
}

// Only reads: the clock, the environment and the extension folders.
Result<Json> gnome_extension_command() { return state_json(state()); }

Result<Json> install_gnome_extension_command() {
  auto dir = gnome_extension_dir();
  if (!dir) return fail(std::string(kNoHome));
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  if (error) return fail(*dir + ": " + error.message());
  for (std::string_view name : kFiles) {
    // The first failed file stops the install; the files written before it stay in place.
    if (auto written = write_file_at(*dir + "/" + std::string(name), builtin_file(name)); !written) {
      return std::unexpected(written.error());
    }
  }
  // GNOME refuses to enable an extension it has not loaded yet (it loads new ones at sign-in); its
  // setting makes it start then all the same.
  const bool enabled = enable_by_command() || enable_by_settings();
  // The setting is tried only when the command fails; even when both fail, the reply still reports
  // the files as installed.
  return Json{{"enabled", enabled}, {"installed", true}};
}

}  // namespace qm::gnome_extension
