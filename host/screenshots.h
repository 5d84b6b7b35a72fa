// Screenshot capture: new screenshots and screen recordings saved into the folders of
// `screenshotFolders` become clips while `screenshotCaptureEnabled` is on.
#pragma once

#include <string_view>

#include "context.h"

namespace qm::host_side::screenshots {

enum class Kind { none, picture, recording };

// What a file called `name` in a folder called `folder_name` is taken as: a picture or a recording by
// its extension, and only when the folder is named Screenshots or Screencasts or the name is one a
// screenshot tool gives.
Kind kind_of(std::string_view folder_name, std::string_view name);

// Starts, restarts or ends the watch from the stored settings. Called at start-up and after every change
// of `screenshotCaptureEnabled` or `screenshotFolders`; worker thread only.
void restart(Context& context);

}  // namespace qm::host_side::screenshots
