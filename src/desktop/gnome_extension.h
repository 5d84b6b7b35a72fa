// The GNOME Shell extension the shell carries: where it goes for this user, whether it is there,
// and its install (the files written out as built in, then `gnome-extensions enable`).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "base/base.h"

namespace qm::gnome_extension {

inline constexpr std::string_view kUuid = QM_GNOME_UUID;
inline constexpr std::string_view kNoHome = "No home folder";
// The built-in files, in the order they are written.
inline constexpr std::string_view kFiles[] = {"extension.js", "metadata.json", "COPYING"};
// `gnome-extensions` asks GNOME Shell over the session bus; a shell that hangs must not hold the
// install for ever.
inline constexpr std::chrono::seconds kEnableWait{30};

// XDG_DATA_HOME as it is when set, else HOME + "/.local/share"; then "gnome-shell/extensions/<uuid>".
// nullopt when neither is set.
std::optional<std::string> gnome_extension_dir();

// Creates or truncates `path` and writes `bytes`; the error text, if any.
Result<void> write_file_at(const std::string& path, std::string_view bytes);

// The folders the extension counts as installed in, in order: the user's, the system's, and this
// program's own prefix when it is not /usr (a `make install` elsewhere).
std::vector<std::string> extension_dirs();
// Whether metadata.json is in one of `dirs`.
bool installed_in(std::span<const std::string> dirs);

// The built-in bytes of one of kFiles.
std::string_view builtin_file(std::string_view name);

struct State {
  bool connected = false;
  bool gnome = false;
  bool installed = false;
  bool wayland = false;
};
// `now` and the last hello in milliseconds; connected while the hello is under 90 s old.
bool connected_at(uint64_t now, uint64_t last_hello);
State state();
Json state_json(const State& state);

// Adds the uuid to org.gnome.shell's enabled-extensions, once, in the schemas of `source` through
// `backend` (null: the default one). False when the schema or its key is not there or the write fails.
bool enable_in_settings(GSettingsSchemaSource* source, GSettingsBackend* backend);
// The same with the default schemas and backend.
bool enable_by_settings();

// The extension presses keys only for the session-bus connection that owns this name, and the shell's
// Paste calls go out on that same connection. On GNOME only; when the name cannot be had, one line
// says so (the extension then refuses the shell's pastes). Call on the UI thread: its loop answers.
inline constexpr const char* kBusName = "com.quillmoorapp.desktop";
void own_bus_name();

// The command bodies. install blocks on `gnome-extensions` (at most kEnableWait): a worker only.
Result<Json> gnome_extension_command();
Result<Json> install_gnome_extension_command();

}  // namespace qm::gnome_extension
