#include "actions.h"

// Filled in with its own feature; until then these do nothing.
namespace qm::actions {

void run_named_action(const app::App&, std::string_view) {}
void start_startup_settings(const app::App&) {}

}  // namespace qm::actions
