// Global shortcuts as passive key grabs on the root window.
//
// A grab matches the modifier state exactly, so each combination is grabbed four times: alone, with
// CapsLock, with NumLock and with both, or it would stop working whenever a lock key is on. Grabs and
// the root-window event filter live on the UI thread (Xlib through GDK); callers on other threads wait
// for the outcome. A BadAccess from any variant means another client holds the keys: the variants
// already made are released and the combination is reported as taken.
#include "hotkeys.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace qm::app {

namespace {

constexpr unsigned kRelevantMods = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

struct Entry {
  KeyCombo combo;
  int keycode = 0;
  unsigned xmods = 0;
  std::shared_ptr<KeyHandler> handler;
};

unsigned x_modifiers(unsigned bits) {
  unsigned mods = 0;
  if (bits & kModAlt) mods |= Mod1Mask;
  if (bits & kModControl) mods |= ControlMask;
  if (bits & kModShift) mods |= ShiftMask;
  if (bits & kModSuper) mods |= Mod4Mask;
  return mods;
}

// The modifier bit NumLock sits on in this keyboard's map; 0 when it has none.
unsigned num_lock_mask(Display* dpy) {
  unsigned mask = 0;
  KeyCode num_lock = XKeysymToKeycode(dpy, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (map == nullptr) return 0;
  for (int m = 0; m < 8 && num_lock != 0; ++m) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

std::vector<unsigned> lock_variants(Display* dpy, unsigned xmods) {
  const unsigned num = num_lock_mask(dpy);
  std::vector<unsigned> out{xmods, xmods | LockMask};
  if (num != 0) {
    out.push_back(xmods | num);
    out.push_back(xmods | num | LockMask);
  }
  return out;
}

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

void ungrab(Display* dpy, int keycode, unsigned xmods) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  for (unsigned mods : lock_variants(dpy, xmods)) XUngrabKey(dpy, keycode, mods, DefaultRootWindow(dpy));
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

struct GlobalShortcuts::State {
  mutable std::mutex mutex;
  std::vector<Entry> entries;  // guarded by mutex
  bool filter_installed = false;  // UI thread only
  bool own_grab_queued = false;   // UI thread only
  int xi_opcode = -1;             // UI thread only
  std::pair<int, std::shared_ptr<KeyHandler>> held;  // the pressed shortcut's key; UI thread only

  std::shared_ptr<KeyHandler> find(int keycode, unsigned xmods) const {
    std::lock_guard lock(mutex);
    for (const auto& e : entries) {
      if (e.keycode == keycode && e.xmods == xmods) return e.handler;
    }
    return nullptr;
  }
};

namespace {

GdkFilterReturn on_root_key(GdkXEvent* xevent, GdkEvent*, gpointer data) noexcept {
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  auto* state = static_cast<GlobalShortcuts::State*>(data);
  const int keycode = static_cast<int>(ev->xkey.keycode);
  std::shared_ptr<KeyHandler> handler;
  if (ev->type == KeyPress) {
    handler = state->find(keycode, ev->xkey.state & kRelevantMods);
    if (handler) state->held = {keycode, handler};
  } else if (state->held.second && state->held.first == keycode) {
    // The release belongs to the press whatever modifiers were let go first.
    handler = std::exchange(state->held, {}).second;
  }
  if (!handler) return GDK_FILTER_CONTINUE;
  try {
    (*handler)(ev->type == KeyPress ? KeyState::pressed : KeyState::released);
  } catch (...) {
    log_line("[app] ", "a shortcut handler threw");
  }
  return GDK_FILTER_REMOVE;
}

// Scans Xlib's queue without taking anything out of it: never matches.
Bool on_queued_event(Display*, XEvent* ev, XPointer data) noexcept {
  auto* state = reinterpret_cast<GlobalShortcuts::State*>(data);
  if (ev->type == KeyPress && state->find(static_cast<int>(ev->xkey.keycode), ev->xkey.state & kRelevantMods)) {
    state->own_grab_queued = true;
  }
  return False;
}

// When one of our grabs activates, the window with the focus gets a FocusOut (mode NotifyGrab) just
// before the key press. GDK takes it for a focus loss, so a window that hides on losing the focus
// would be gone before the shortcut's handler runs. Such a FocusOut is dropped when the key press
// behind it is one of ours; grabs of other clients still move the focus as before.
GdkFilterReturn on_any_event(GdkXEvent* xevent, GdkEvent*, gpointer data) noexcept {
  auto* ev = static_cast<XEvent*>(xevent);
  auto* state = static_cast<GlobalShortcuts::State*>(data);
  if (ev->type != GenericEvent || ev->xcookie.extension != state->xi_opcode) return GDK_FILTER_CONTINUE;
  if (ev->xcookie.evtype != XI_FocusOut || ev->xcookie.data == nullptr) return GDK_FILTER_CONTINUE;
  auto* focus = static_cast<XIFocusOutEvent*>(ev->xcookie.data);
  if (focus->mode != XINotifyGrab && focus->mode != XINotifyPassiveGrab) return GDK_FILTER_CONTINUE;
  state->own_grab_queued = false;
  XEvent ignored;
  XCheckIfEvent(ev->xcookie.display, &ignored, on_queued_event, reinterpret_cast<XPointer>(state));
  return state->own_grab_queued ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

// UI thread.
Result<void> grab_on_main(GlobalShortcuts::State& state, KeyCombo combo, std::shared_ptr<KeyHandler> handler) {
  Display* dpy = x_display();
  if (dpy == nullptr) return fail(std::string(kNoKeyDisplay));
  if (!state.filter_installed) {
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_key, &state);
    int event_base = 0, error_base = 0;
    if (XQueryExtension(dpy, "XInputExtension", &state.xi_opcode, &event_base, &error_base)) {
      gdk_window_add_filter(nullptr, on_any_event, &state);
    }
    state.filter_installed = true;
  }
  {
    // Checked again here, where grabs are made one at a time: two registrations of the same keys
    // from two threads would otherwise both pass the caller's check, and one release would take
    // the other's grab with it.
    std::lock_guard lock(state.mutex);
    if (std::ranges::find(state.entries, combo, &Entry::combo) != state.entries.end()) {
      return fail("these keys are already registered");
    }
  }
  const int keycode = XKeysymToKeycode(dpy, combo.keysym);
  if (keycode == 0) return fail("this keyboard has no such key");
  const unsigned xmods = x_modifiers(combo.modifiers);
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  for (unsigned mods : lock_variants(dpy, xmods)) {
    XGrabKey(dpy, keycode, mods, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  }
  const int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) {
    ungrab(dpy, keycode, xmods);
    if (error == BadAccess) return fail(std::string(kKeysTaken));
    return fail("the X server refused the key grab (error " + std::to_string(error) + ")");
  }
  std::lock_guard lock(state.mutex);
  state.entries.push_back(Entry{combo, keycode, xmods, std::move(handler)});
  return {};
}

// UI thread.
Result<void> ungrab_on_main(GlobalShortcuts::State& state, KeyCombo combo) {
  Entry found;
  {
    std::lock_guard lock(state.mutex);
    auto it = std::ranges::find(state.entries, combo, &Entry::combo);
    if (it == state.entries.end()) return fail("these keys are not registered");
    found = *it;
    state.entries.erase(it);
  }
  if (Display* dpy = x_display()) ungrab(dpy, found.keycode, found.xmods);
  return {};
}

}  // namespace

GlobalShortcuts::GlobalShortcuts(App app) : app_(std::move(app)), state_(std::make_shared<State>()) {}

Result<void> GlobalShortcuts::register_combo(KeyCombo combo, KeyHandler handler) {
  if (is_registered(combo)) return fail("these keys are already registered");
  auto shared = std::make_shared<KeyHandler>(std::move(handler));
  Result<void> outcome = fail("the event loop is not running");
  app_.run_on_main_wait([&] { outcome = grab_on_main(*state_, combo, std::move(shared)); });
  return outcome;
}

Result<void> GlobalShortcuts::unregister_combo(KeyCombo combo) {
  Result<void> outcome = fail("the event loop is not running");
  app_.run_on_main_wait([&] { outcome = ungrab_on_main(*state_, combo); });
  return outcome;
}

bool GlobalShortcuts::is_registered(KeyCombo combo) const {
  std::lock_guard lock(state_->mutex);
  return std::ranges::find(state_->entries, combo, &Entry::combo) != state_->entries.end();
}

GlobalShortcuts& global_shortcuts(const App& app) {
  // Managed states live as long as the application; the reference stays valid.
  return *app.state_or_make<GlobalShortcuts>([&] { return std::make_shared<GlobalShortcuts>(app); });
}

}  // namespace qm::app
