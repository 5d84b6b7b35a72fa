// Dragging a picture clip or a file clip's file out of the drawer into another application.
#pragma once

#include <string>

#include "app/app.h"

namespace qm::drag {

// The file a drag of that kind may carry: a picture clip's item picture, or a path the file clip
// holds (asked of the host); it must exist. Else "No drag targets". Blocking: a worker.
Result<std::string> drag_file(const app::App& app, const std::string& id, const std::string& kind,
                              const std::string& path);

// drag_file, then a GTK drag with the file's URI from the calling window (on the UI thread).
Result<Json> drag_out_command(const app::App& app, const std::string& window, const Json& args);

}  // namespace qm::drag
