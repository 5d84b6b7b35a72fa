// The set-up routine: runs once on the UI thread before the event loop, in a fixed order.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace qm::setup {

Result<void> app_setup(app::App app, const std::optional<std::vector<std::string>>& words);
// Registers the calls the layers below make up to the shell (link/hooks.h): push reactions, the
// host giving up, the tray's notice, menus and labels, the drawer's page going away.
void install_hooks(const app::App& app);

// Set-up step 1: creates the data folder (and missing parents) with the folder itself 0700; an existing
// one that is ours (a real folder owned by us, not a link) is tightened to 0700.
Result<void> make_data_folder(const std::string& path);

// The link-handler entry for quillmoor:// links.
std::string link_entry_text(const std::string& program_path);

enum class LinkEntry { skipped, unchanged, written };

// Writes quillmoor-links.desktop into the user's applications folder when it differs, then runs
// `register_default` (xdg-mime in the shell). Any failure skips quietly. `executable` is this
// program's path, or none when it cannot be read; APPIMAGE wins over it.
LinkEntry install_link_handler(const std::optional<std::string>& executable,
                               const std::function<void()>& register_default);

}  // namespace qm::setup
