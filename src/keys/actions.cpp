#include "keys/actions.h"

#include "clipboard/restore.h"
#include "link/turns.h"
#include "windows/drawer.h"

namespace qm::actions {

namespace {

// Named actions take turns: a second stack paste must not put its item on the clipboard while the
// first one's keys are still on their way.
void in_turn(const app::App& app, void (*body)(const app::App&)) {
  run_in_turn(app, [app, body] { body(app); });
}

}  // namespace

void run_named_action(const app::App& app, std::string_view name) {
  if (name == "open") {
    drawer::toggle_drawer(app);
  } else if (name == "undo") {
    in_turn(app, restore::restore_previous_clip);
  } else if (name == "emoji" || name == "snippets" || name.starts_with("label:")) {
    drawer::show_drawer_view(app, std::string(name));
  } else if (name == "stackNext") {
    in_turn(app, restore::paste_stack_next);
  }
}

}  // namespace qm::actions
