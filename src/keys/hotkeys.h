// Global shortcuts: the host lists them, the shell registers them (portal first on Wayland, else the
// X11 facility), runs their named actions and reports back what took.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/hotkeys.h"

namespace qm::hotkeys {

// One record of the host's `hotkeys` answer.
struct Setting {
  std::string action;
  std::string fallback;
  std::optional<std::string> chosen;  // "off" = switched off; none = the fallback applies
  std::string title;
};

// One element of the `setHotkeysActive` report.
struct ActiveHotkey {
  std::string action;
  std::optional<std::string> combo;
  // "invalid", "taken", or "unavailable" where the desktop has no way to register keys at all
  std::optional<std::string> problem;
  bool operator==(const ActiveHotkey&) const = default;
};

struct HotkeyBinding {
  std::string action;
  std::string label;  // "Ctrl+Alt+V"
  bool operator==(const HotkeyBinding&) const = default;
};

// "ctrl+alt+v" -> Control+Alt and the V key; none when the text breaks the grammar.
std::optional<app::KeyCombo> parse_accelerator(std::string_view combo);
// "ctrl+shift+f12" -> "Ctrl+Shift+F12".
std::string combo_label(std::string_view combo);
// chosen "off" -> none; chosen text -> it; no chosen -> the fallback unchanged.
std::optional<std::string> effective_combo(const Setting& setting);
// The `hotkeys` answer as records; any malformed element refuses the whole answer.
Result<std::vector<Setting>> parse_settings(const Json& answer);
Json active_json(const std::vector<ActiveHotkey>& active);

// The facility path over the records, with the registration passed in (the real facility, or a
// stand-in in tests). `attempt` answers the facility's outcome for a valid combination.
using Attempt = std::function<Result<void>(const Setting&, const std::string& combo, app::KeyCombo keys)>;
struct FacilityOutcome {
  std::vector<HotkeyBinding> bindings;
  std::vector<ActiveHotkey> active;
};
FacilityOutcome facility_path(const std::vector<Setting>& records, const Attempt& attempt);

// Registers the host's shortcuts afresh and reports, on the set-up strand (one run at a time). On a
// worker it returns once a run that started after the call has finished, or after a deadline; on the
// UI thread, which the run needs, it only asks for the run.
void setup_hotkeys(const app::App& app);
// Asks for a run on the set-up strand; never waits. Any thread.
void request_setup_hotkeys(const app::App& app);
void publish_hotkeys(const app::App& app, std::vector<HotkeyBinding> bindings, std::vector<ActiveHotkey> active);
// The label registered for "stackNext", if any. Never waits on a run: fine on the UI thread.
// What the last run published, in the registry's order.
std::vector<HotkeyBinding> published_hotkeys(const app::App& app);
std::optional<std::string> stack_next_accelerator(const app::App& app);
void hotkey_pressed(const app::App& app, const std::string& action, app::KeyState state);
// A worker's body when the host's shortcuts changed.
void on_hotkeys_changed(const app::App& app);

// Body of the command `pause_hotkeys`: stores the flag, asks for a run, answers null. Never waits.
Json pause_hotkeys(const app::App& app, bool paused);
bool hotkeys_paused(const app::App& app);
// True once a set-up found neither the portal nor an X server to take any key.
bool global_keys_unavailable(const app::App& app);

}  // namespace qm::hotkeys
