// The global-shortcut facility: key combinations grabbed on the X11 root window, so they reach us
// whichever application has the focus. Knows nothing of what a shortcut does.
#pragma once

#include <functional>
#include <memory>

#include "app.h"

namespace qm::app {

enum ModifierBit : unsigned {
  kModAlt = 1u << 0,
  kModControl = 1u << 1,
  kModShift = 1u << 2,
  kModSuper = 1u << 3,
};

// A set of ModifierBit and one key, named by its X keysym (XK_a, XK_0, XK_F1, XK_space, ...).
struct KeyCombo {
  unsigned modifiers = 0;
  unsigned long keysym = 0;
  bool operator==(const KeyCombo&) const = default;
};

enum class KeyState { pressed, released };
// Called on the UI thread for each press and release of the combination; it must not wait.
using KeyHandler = std::function<void(KeyState)>;

// The facility's refusal when another client already grabs the keys.
inline constexpr std::string_view kKeysTaken = "these keys are taken by another program";
// The session has no X server to grab keys from (Wayland without Xwayland for us).
inline constexpr std::string_view kNoKeyDisplay = "global keys need an X11 display";

class GlobalShortcuts {
 public:
  explicit GlobalShortcuts(App app);
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Grabs on the UI thread and waits for the outcome; never call it while holding a lock the UI
  // thread may want. A combination registered twice is refused.
  Result<void> register_combo(KeyCombo combo, KeyHandler handler);
  Result<void> unregister_combo(KeyCombo combo);
  bool is_registered(KeyCombo combo) const;

  struct State;

 private:
  App app_;
  std::shared_ptr<State> state_;
};

// The application's facility, made on first use. Any thread.
GlobalShortcuts& global_shortcuts(const App& app);

}  // namespace qm::app
