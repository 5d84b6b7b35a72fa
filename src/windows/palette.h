// The Quick Palette window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::palette {

void show_quick_palette(const app::App& app, bool on);

}  // namespace qm::palette
