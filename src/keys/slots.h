// The nine slots and their keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::slots {

// Registers the slot keys for a mode ("ctrlAlt", "ctrlShift", "off"; none = the default). Worker thread.
void register_slot_keys(const app::App& app, std::optional<std::string> mode);

}  // namespace qm::slots
