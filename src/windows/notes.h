// The Notes window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::notes {

void open_notes_window(const app::App& app);

}  // namespace qm::notes
