// Copied pictures and the picture hand-off to the host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::pictures {

// Reads a picture handed over by the desktop-shell extension, reports it and deletes the file.
void import_gnome_picture(const app::App& app, std::string path, std::string source);

}  // namespace qm::pictures
