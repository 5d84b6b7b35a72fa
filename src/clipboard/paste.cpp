// Choosing the paste road, the extension road through `gdbus`, and the X11 roads through libxdo.
// The desktop tests are read when a paste is asked for, not when its keys go out. No road falls
// back to another once chosen: the clip stays on the clipboard and the user can press Ctrl+V.
#include "clipboard/paste.h"

#include <glib.h>

#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

extern "C" {
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <xdo.h>
}

#include "clipboard/clipboard.h"
#include "clipboard/typing.h"
#include "desktop/desktop.h"

namespace qm::paste {

namespace {

constexpr std::string_view kTag = "[paste] ";
constexpr useconds_t kKeyDelayUs = 12'000;
// Applications take X key events in order, however close together they come.
constexpr useconds_t kQuickDelayUs = 1'000;

Result<void> checked(int status, std::string_view what, std::string_view keys) {
  if (status == XDO_SUCCESS) return {};
  return fail("the X input simulator could not " + std::string(what) + " " + std::string(keys));
}

}  // namespace

// --- the input simulator ------------------------------------------------------------------------

Result<KeySender> KeySender::open() {
  xdo_t* handle = xdo_new(nullptr);
  if (handle == nullptr) return fail("the X input simulator cannot open the display");
  return KeySender(handle);
}

KeySender::KeySender(KeySender&& other) noexcept : xdo_(std::exchange(other.xdo_, nullptr)) {}

KeySender& KeySender::operator=(KeySender&& other) noexcept {
  if (this != &other) {
    if (xdo_ != nullptr) xdo_free(xdo_);
    xdo_ = std::exchange(other.xdo_, nullptr);
  }
  return *this;
}

KeySender::~KeySender() {
  if (xdo_ != nullptr) xdo_free(xdo_);
}

Result<void> KeySender::press(std::string_view keys) const {
  std::string k(keys);
  return checked(xdo_send_keysequence_window_down(xdo_, CURRENTWINDOW, k.c_str(), kKeyDelayUs), "press", keys);
}

Result<void> KeySender::release(std::string_view keys) const {
  std::string k(keys);
  return checked(xdo_send_keysequence_window_up(xdo_, CURRENTWINDOW, k.c_str(), kKeyDelayUs), "release", keys);
}

Result<void> KeySender::tap(std::string_view keys) const {
  std::string k(keys);
  return checked(xdo_send_keysequence_window(xdo_, CURRENTWINDOW, k.c_str(), kKeyDelayUs), "press", keys);
}

Result<void> KeySender::tap_quickly(std::string_view keys, uint32_t count) const {
  std::string k(keys);
  for (uint32_t i = 0; i < count; ++i) {
    if (auto sent = checked(xdo_send_keysequence_window(xdo_, CURRENTWINDOW, k.c_str(), kQuickDelayUs), "press", keys);
        !sent) {
      return sent;
    }
  }
  return {};
}

Result<void> KeySender::enter_text(std::string_view text) const {
  std::string t(text);
  // libxdo reads the text as multibyte characters of the thread's locale; ours is always UTF-8,
  // whatever locale the session has (with only C, nothing beyond ASCII would be typed).
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  const locale_t before = utf8 != static_cast<locale_t>(nullptr) ? ::uselocale(utf8) : nullptr;
  const int typed = xdo_enter_text_window(xdo_, CURRENTWINDOW, t.c_str(), kKeyDelayUs);
  if (before != static_cast<locale_t>(nullptr)) ::uselocale(before);
  if (typed != XDO_SUCCESS) return fail("the X input simulator could not type the text");
  return {};
}

Result<void> KeySender::paste_chord() const {
  if (auto r = press("Control_L"); !r) return r;
  auto v = tap("v");
  auto up = release("Control_L");
  return v ? up : v;
}

Result<void> KeySender::paste_chord_once_keys_up(std::chrono::steady_clock::time_point until,
                                                 std::span<const char* const> modifiers) const {
  Display* display = xdo_->xdpy;
  for (;;) {
    // The X server takes nobody else's requests in between, so a hotkey pressed again cannot
    // slip its keys into the chord; the chord goes out at once to keep the grab short.
    XGrabServer(display);
    char down[32] = {};
    XQueryKeymap(display, down);
    const bool idle = std::ranges::all_of(down, [](char bits) { return bits == 0; });
    if (idle || std::chrono::steady_clock::now() >= until) {
      for (const char* key : modifiers) {
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
        if (code != 0 && (down[code / 8] & (1 << (code % 8))) != 0)
          (void)xdo_send_keysequence_window_up(xdo_, CURRENTWINDOW, key, 0);
      }
      int status = xdo_send_keysequence_window_down(xdo_, CURRENTWINDOW, "Control_L", 0);
      if (status == XDO_SUCCESS) status = xdo_send_keysequence_window(xdo_, CURRENTWINDOW, "v", 0);
      const int up = xdo_send_keysequence_window_up(xdo_, CURRENTWINDOW, "Control_L", 0);
      XUngrabServer(display);
      XFlush(display);
      return checked(status == XDO_SUCCESS ? up : status, "press", "Control_L+v");
    }
    XUngrabServer(display);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// xcb: a window gone in between is an error reply here, never the process-wide Xlib handler.
std::vector<uint64_t> window_and_frames(uint64_t window) {
  std::vector<uint64_t> chain;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) == 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (auto w = static_cast<xcb_window_t>(window); w != XCB_WINDOW_NONE && w != root;) {
      chain.push_back(w);
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
      w = tree != nullptr ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
      free(tree);
    }
  }
  xcb_disconnect(c);
  return chain;
}

void wait_focus_moved_from(std::span<const uint64_t> ours, std::chrono::steady_clock::time_point until) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) == 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (;;) {
      xcb_get_input_focus_reply_t* got = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
      const xcb_window_t focus = got != nullptr ? got->focus : xcb_window_t{XCB_WINDOW_NONE};
      free(got);
      bool elsewhere = false;
      if (focus != XCB_WINDOW_NONE && focus != XCB_INPUT_FOCUS_POINTER_ROOT && focus != root &&
          std::ranges::find(ours, uint64_t{focus}) == ours.end()) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, focus), nullptr);
        elsewhere = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
      }
      if (elsewhere || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  xcb_disconnect(c);
}

// --- roads ------------------------------------------------------------------------------------

Road dispatch_road() {
  if (desktop::connector_alive()) return Road::gnome_extension;
  if (desktop::is_wayland_without_gnome()) return Road::wayland;
  return Road::x11;
}

Road hotkey_road() { return desktop::connector_alive() ? dispatch_road() : Road::x11_after_hotkey; }

namespace {

// A paste's wait, then its keys.
struct Steps {
  std::chrono::milliseconds wait;
  void (*keys)();
};

// A target that never asks for the clip (a window that takes no text, keys the desktop dropped)
// holds the next action back no longer than this; a loaded desktop answers a paste well within it.
constexpr auto kReadWait = std::chrono::seconds(1);

void extension_keys() {
  const char* argv[] = {"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                        "/com/quillmoorapp/Shell", "--method", "com.quillmoorapp.Shell1.Paste", nullptr};
  gint status = 0;
  GError* error = nullptr;
  auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, flags, nullptr, nullptr, nullptr, nullptr,
                          &status, &error);
  if (error != nullptr) g_error_free(error);
  if (!ran || !g_spawn_check_wait_status(status, nullptr)) log_line(kTag, "the GNOME extension did not answer");
}

void wayland_keys() {
  if (!paste_by_virtual_keyboard()) log_line(kTag, "this Wayland desktop took no keys from Quillmoor");
}

void x11_keys() {
  auto sender = KeySender::open();
  if (!sender) return log_line(kTag, sender.error().text);
  if (auto sent = sender->paste_chord(); !sent) log_line(kTag, sent.error().text);
}

// Time enough to let go of a hotkey; a hand that stays on it has them released as before.
constexpr auto kModifierWait = std::chrono::milliseconds(400);
constexpr const char* kHotkeyModifiers[] = {"Alt_L", "Alt_R", "Shift_L", "Shift_R", "Super_L", "Super_R"};

void x11_keys_after_hotkey() {
  auto sender = KeySender::open();
  if (!sender) return log_line(kTag, sender.error().text);
  // A key still down would turn Ctrl+V into another chord or hand it to the hotkey's grab, and
  // releasing a modifier by force while the hotkey is pressed again would turn that press into
  // plain keys for the window: the hand gets a moment to let go first.
  auto sent = sender->paste_chord_once_keys_up(std::chrono::steady_clock::now() + kModifierWait, kHotkeyModifiers);
  if (!sent) log_line(kTag, sent.error().text);
}

Steps road_steps(Road road) {
  switch (road) {
    case Road::gnome_extension: return {kPasteWait, extension_keys};
    case Road::wayland: return {kPasteWait, wayland_keys};
    case Road::x11: return {kPasteWait, x11_keys};
    case Road::x11_after_hotkey: return {kHotkeyWait, x11_keys_after_hotkey};
  }
  return {kPasteWait, x11_keys};
}

void run_steps(Steps steps) {
  std::this_thread::sleep_for(steps.wait);
  // Every job sending keys holds one: the keyword listener must not take ours for typing.
  typing::OwnKeys own;
  steps.keys();
}

}  // namespace

namespace {

void run_steps_until_read(Steps steps) {
  std::this_thread::sleep_for(steps.wait);
  // Marked just before the keys: a clipboard manager reading the new clip earlier is no paste.
  const auto mark = clipboard::read_log().mark();
  // Held until the target has read: by then the listener has seen our keys go by.
  typing::OwnKeys own;
  steps.keys();
  // The target asks for the clip only once it has handled the keys: the next action's clip must
  // not be there by then.
  clipboard::read_log().wait(mark, std::chrono::steady_clock::now() + kReadWait);
}

}  // namespace

void paste_dispatch() { run_steps_until_read(road_steps(dispatch_road())); }

void paste_after_hotkey() { run_steps_until_read(road_steps(hotkey_road())); }

void paste_via_gnome_extension() { run_steps(road_steps(Road::gnome_extension)); }

void paste_on_wayland() { run_steps(road_steps(Road::wayland)); }

void send_paste_keystroke() { run_steps(road_steps(Road::x11)); }

void release_modifiers_and_paste() { run_steps(road_steps(Road::x11_after_hotkey)); }

}  // namespace qm::paste
