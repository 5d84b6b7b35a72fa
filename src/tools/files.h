// File clips and saved pictures: open or reveal a clip's file, save a picture clip into Pictures and
// show it there. Every path a page names is checked against what the clip or the folder really holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace qm::files {

// "file://" and the path's UTF-8 bytes, each one other than ASCII letters, digits and "-._~/" as
// %XX (invalid sequences become U+FFFD first). The result is safe inside a GVariant text literal.
std::string file_uri(std::string_view path);

// The gdbus call that asks the file manager to show `path`.
std::vector<std::string> file_manager_argv(std::string_view path);

// The file manager shows the file; without one answering, the parent folder opens. Blocking.
Result<void> reveal_in_file_manager(const std::string& path);

// Whether `path` is one of the lines of the clip's `content`; a host error is the error. Blocking.
Result<bool> open_clip_file_job(const app::App& app, std::string_view id, std::string_view path);
// Opens (or reveals) a file the clip holds. Blocking: a worker.
Result<void> open_clip_file(const app::App& app, std::string_view id, const std::string& path, bool reveal);

// XDG_PICTURES_DIR of user-dirs.dirs, read at each call; ~/Pictures when it names none.
Result<std::string> pictures_folder();

// Copies the picture clip's PNG to a new "Clip-<id>.png" (or "Clip-<id> <n>.png") in `folder`,
// never over an existing name or through a link. Answers the new path.
Result<std::string> save_picture_into(const std::string& picture, const std::string& folder, std::string_view id);
Result<std::string> save_picture(const app::App& app, std::string_view id);

// A "Clip-*.png" file right inside `folder`, else "Not a saved picture".
Result<void> check_saved_picture(const std::string& path, const std::string& folder);
// Checks the path against the Pictures folder, then reveals it. Blocking: a worker.
Result<void> show_saved_picture(const std::string& path);

// Page commands.
Result<Json> open_clip_file_command(const app::App& app, const Json& args);
Result<Json> save_picture_command(const app::App& app, const Json& args);
Result<Json> show_saved_picture_command(const Json& args);

}  // namespace qm::files
