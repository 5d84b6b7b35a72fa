// The shell's own reactions to host pushes, and their relay to every page.
#pragma once

#include <optional>
#include <string>

#include "app/app.h"

namespace qm::host {

// What one push asks of the shell, decided from the push alone (no side effects).
struct PushReaction {
  enum class Kind {
    none,
    code_armed,
    rebuild_tray,
    glass,
    wake_picture_text,
    hotkeys,
    slot_keys,
    keywords,
    expansion,
    screen_share,
    quick_palette,
  };
  Kind kind = Kind::none;
  bool on = false;                  // members `on`: only JSON true counts
  std::optional<std::string> mode;  // member `mode`: only a text counts
};

PushReaction reaction_for(const Json& push);

// Hands the glass state to the UI thread, where the drawer stores it and tells its page. Any thread.
void emit_glass_on_main(const app::App& app, bool on);

// Runs the reaction (short ones here, the rest on threads of their own), then relays the push
// unchanged to every page as `host-event`. Called on the host reader thread.
void react_to_push(const app::App& app, const Json& push);

}  // namespace qm::host
