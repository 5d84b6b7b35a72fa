// Paste keystrokes: Ctrl+V in the application in front, by the road the desktop allows (the GNOME
// extension over D-Bus, a Wayland input protocol, or libxdo on X11). Every road waits a little
// first so the drawer has hidden; failures only reach stderr.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

struct xdo;

namespace qm::paste {

enum class Road { gnome_extension, wayland, x11, x11_after_hotkey };

// The wait before each road's keys.
inline constexpr std::chrono::milliseconds kPasteWait{120};
inline constexpr std::chrono::milliseconds kHotkeyWait{60};

// The road paste_dispatch / paste_after_hotkey take on this desktop now.
Road dispatch_road();
Road hotkey_road();

// One paste by this desktop's road: waits its moment, sends the keys and returns once the target has
// read the clip (at most a second later). Blocks; call it in the same turn of the named actions'
// strand that put the clip on the clipboard, so no other action's clip can take its place.
void paste_dispatch(const app::App& app);
// After a hotkey that may still be held: waits a moment for the keys to go up and releases Alt,
// Shift and Super still down after it (X11 road). Returns once another program has read the clip
// after the keys went out (at most a second later), so the caller's next clip cannot take this
// paste's place: a worker only, never the UI thread.
void paste_after_hotkey(const app::App& app);
// X11: `window` and the window manager's frames around it, innermost first; read before hiding it,
// as the window manager drops the frames once it is gone.
std::vector<uint64_t> window_and_frames(uint64_t window);
// X11: after those windows of ours were hidden, waits until the window manager has given the focus
// to another window, at most until `until`; keys sent before that reach no window.
void wait_focus_moved_from(std::span<const uint64_t> ours, std::chrono::steady_clock::time_point until);

// Road bodies, each after its own wait; they block.
void paste_via_gnome_extension();
void paste_on_wayland();
void send_paste_keystroke();
void release_modifiers_and_paste();
// True when the chord went out through KWin's fake input or a virtual keyboard.
bool paste_by_virtual_keyboard();

// The keymap the virtual keyboard always gets (V at one known code whatever the user's layout):
// six lines, then one NUL.
std::string_view builtin_paste_keymap();

// The input simulator: libxdo on the default display, keys to the focused window, 12 ms per key.
class KeySender {
 public:
  static Result<KeySender> open();
  KeySender(KeySender&&) noexcept;
  KeySender& operator=(KeySender&&) noexcept;
  ~KeySender();
  // X keysym names joined by '+' ("Control_L+v"); failures are the simulator's texts.
  Result<void> press(std::string_view keys) const;
  Result<void> release(std::string_view keys) const;
  Result<void> tap(std::string_view keys) const;
  // `count` taps of one key with next to no pause: an expansion's erase.
  Result<void> tap_quickly(std::string_view keys, uint32_t count) const;
  Result<void> enter_text(std::string_view text) const;
  // Control_L down, v down and up, Control_L up, with no other program's keys in between.
  Result<void> paste_chord() const;
  // The chord once no key is down any more, or at `until` with these modifiers released first. No
  // other program's keys can come between the look at the keyboard and the chord.
  Result<void> paste_chord_once_keys_up(std::chrono::steady_clock::time_point until,
                                        std::span<const char* const> modifiers) const;

 private:
  explicit KeySender(::xdo* handle) : xdo_(handle) {}
  // Through libxdo, for text whose letters are on the keyboard map.
  Result<void> type_keymap_text(std::string_view text) const;
  ::xdo* xdo_ = nullptr;
};

}  // namespace qm::paste
