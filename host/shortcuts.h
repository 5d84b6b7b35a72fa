// Global shortcuts: the records the shell registers from (`hotkeys`), the user's choices and the shell's
// last report of what it could register.
#pragma once

#include <optional>
#include <string>

#include "context.h"

namespace qm::host_side::shortcuts {

// The combination in its one spelling ("ctrl+alt+v": modifiers ctrl, alt, shift, super in that order,
// then the key), or an error sentence. "off" is not a combination.
Result<std::string> normalized(std::string_view combo);
// The title of whatever already uses `combo` (shortcuts, label shortcuts, slot keys), except `action`.
Result<std::optional<std::string>> holder(Store& store, const std::string& combo, std::string_view action);

Result<Json> handle_hotkeys(Context& context, const Json& params);
Result<Json> handle_set_hotkey(Context& context, const Json& params);
Result<Json> handle_set_hotkeys_active(Context& context, const Json& params);

}  // namespace qm::host_side::shortcuts
