// Keyword expansion of snippets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::expansion {

// Reloads the keyword list from the host. Worker thread.
void load_keywords(const app::App& app);
void set_expansion_listening(const app::App& app, bool on);

}  // namespace qm::expansion
