// Source applications' icons: the application's desktop entry, its Icon= through the hicolor theme
// folders and the pixmaps folders, answered as a data URL and kept for the life of the process.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/base.h"

namespace qm::app_icons {

inline constexpr size_t kMaxIconBytes = 524'288;

// The data folders in the order they are searched, without duplicates. An empty or relative
// XDG_DATA_HOME counts as unset, and relative parts of XDG_DATA_DIRS are skipped.
std::vector<std::string> icon_search_dirs();
// $HOME/.icons, then each data folder's "icons".
std::vector<std::string> icon_theme_roots(const std::vector<std::string>& dirs);

// The Icon= of the application's desktop entry under the data folders, or nullopt.
std::optional<std::string> find_icon_value(const std::vector<std::string>& dirs, const std::string& first,
                                           const std::string& second);
// The picture file an Icon= value names. A relative value holding "/" or ".." is refused; only
// regular files count.
std::optional<std::string> resolve_icon_file(const std::string& value, const std::vector<std::string>& dirs,
                                             const std::vector<std::string>& roots);
// "data:image/png;base64,…" or the SVG's; nullopt for another type, a file that is not a regular
// one, or one over kMaxIconBytes (checked before reading).
std::optional<std::string> icon_data_url(const std::string& path);
// What the host's appOrigin answer leads to: the data URL, or null.
Json icon_for_origin(const Json& origin);

// The host's answer to appOrigin for a name, or nullopt when the call failed.
using OriginAnswer = std::move_only_function<void(std::optional<Json>)>;
// Asks the host without waiting; `answer` may run on any thread and must not block.
using AskOrigin = std::function<void(const std::string& name, OriginAnswer answer)>;

// The `app_icon` command: the cached answer, else appOrigin through `ask`, then the search on a pool
// worker. Nothing waits for the host. `done` gets the data URL or null once; a failed host call is
// not cached, every other answer is.
void app_icon(const app::App& app, const std::string& name, const AskOrigin& ask,
              std::move_only_function<void(Json)> done);

}  // namespace qm::app_icons
