// Choosing the paste road, the extension road through `gdbus`, and the X11 roads through libxdo.
// The desktop tests are read when a paste is asked for, not when its keys go out. No road falls
// back to another once chosen: the clip stays on the clipboard and the user can press Ctrl+V.
#include "clipboard/paste.h"

#include <gio/gio.h>
#include <glib.h>

#include <locale.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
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

namespace {

// A letter's keysym: Latin-1 has its own, every other letter its Unicode one.
KeySym keysym_of(char32_t c) {
  if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000 | c;
}

// Key codes with no keysym at all: spare keys a letter can be lent.
std::vector<KeyCode> spare_keycodes(Display* display) {
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(display, &low, &high);
  std::vector<KeyCode> spare;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per);
  if (syms == nullptr) return spare;
  for (int code = low; code <= high; ++code) {
    const KeySym* row = syms + static_cast<ptrdiff_t>(code - low) * per;
    if (std::all_of(row, row + per, [](KeySym k) { return k == NoSymbol; })) spare.push_back(static_cast<KeyCode>(code));
  }
  XFree(syms);
  return spare;
}

// Windows that answer _NET_WM_PING answer it in turn with the events before it; one that does not
// is given this long to read its keys.
constexpr auto kUnpingedRead = std::chrono::milliseconds(300);
// A window that takes longer is stuck; its letters are not held back from the keyboard for longer.
constexpr auto kPingWait = std::chrono::seconds(3);

xcb_atom_t atom_named(xcb_connection_t* c, std::string_view name) {
  Owned<xcb_intern_atom_reply_t, ::free> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The focused window or the nearest window above it that answers pings; none when there is none.
xcb_window_t pingable_focus(xcb_connection_t* c, xcb_window_t root, xcb_atom_t protocols, xcb_atom_t ping) {
  Owned<xcb_get_input_focus_reply_t, ::free> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_window_t w = focus ? focus->focus : xcb_window_t{XCB_WINDOW_NONE};
  while (w != XCB_WINDOW_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && w != root) {
    Owned<xcb_get_property_reply_t, ::free> listed(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, protocols, XCB_ATOM_ATOM, 0, 32), nullptr));
    if (listed && listed->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(listed.get()));
      const int count = xcb_get_property_value_length(listed.get()) / 4;
      if (std::find(atoms, atoms + count, ping) != atoms + count) return w;
    }
    Owned<xcb_query_tree_reply_t, ::free> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    w = tree ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
  }
  return XCB_WINDOW_NONE;
}

// Returns once the focused window has read the events the server took before the call: its answer to
// a ping comes after them. xcb, so a window gone meanwhile is an error reply, not the Xlib handler.
void wait_focus_read_keys() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const auto until = std::chrono::steady_clock::now() + kPingWait;
  bool answered = false;
  if (xcb_connection_has_error(c) == 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t protocols = atom_named(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom_named(c, "_NET_WM_PING");
    const xcb_window_t target = pingable_focus(c, root, protocols, ping);
    if (target != XCB_WINDOW_NONE) {
      // The answer goes to the root window for its substructure listeners.
      const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
      xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
      static std::atomic<uint32_t> serial{0};
      const uint32_t stamp = ++serial;
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = target;
      message.type = protocols;
      message.data.data32[0] = ping;
      message.data.data32[1] = stamp;
      message.data.data32[2] = target;
      xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
      xcb_flush(c);
      while (!answered && xcb_connection_has_error(c) == 0 && std::chrono::steady_clock::now() < until) {
        Owned<xcb_generic_event_t, ::free> event(xcb_poll_for_event(c));
        if (!event) {
          pollfd readable{xcb_get_file_descriptor(c), POLLIN, 0};
          (void)::poll(&readable, 1, 20);
          continue;
        }
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) continue;
        const auto* reply = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        answered = reply->type == protocols && reply->data.data32[0] == ping && reply->data.data32[1] == stamp;
      }
    }
  }
  xcb_disconnect(c);
  if (!answered) std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
      kUnpingedRead, std::max<std::chrono::steady_clock::duration>(until - std::chrono::steady_clock::now(), {})));
}

}  // namespace

Result<void> KeySender::type_keymap_text(std::string_view text) const {
  if (text.empty()) return {};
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

// ASCII goes through libxdo. Letters beyond it have no key on most layouts, and libxdo lends each a
// spare key only until its press has gone out: a window that reads its keys later (a loaded
// machine) then finds the key empty or lent to the next letter, and the letter is lost. Here every
// such letter of the text gets a spare key of its own, kept until the focused window has read them.
Result<void> KeySender::enter_text(std::string_view text) const {
  Display* display = xdo_->xdpy;
  size_t at = 0;
  while (at < text.size()) {
    std::vector<KeyCode> spare = spare_keycodes(display);
    if (spare.empty()) return type_keymap_text(text.substr(at));  // libxdo's own way, racy as it is
    // From `at` on, as far as the spare keys go.
    std::vector<std::pair<KeySym, KeyCode>> lent;
    std::vector<std::pair<std::string_view, KeyCode>> parts;  // a keymap run, or one lent letter
    size_t end = at, run = at;
    while (end < text.size()) {
      const CodePoint next = decode_utf8_at(text, end);
      if (next.value < 0x80) {
        end += next.length;
        continue;
      }
      const KeySym sym = keysym_of(next.value);
      auto found = std::ranges::find(lent, sym, &std::pair<KeySym, KeyCode>::first);
      if (found == lent.end()) {
        if (lent.size() == spare.size()) break;
        lent.emplace_back(sym, spare[lent.size()]);
        found = lent.end() - 1;
      }
      if (run < end) parts.emplace_back(text.substr(run, end - run), KeyCode{0});
      parts.emplace_back(std::string_view{}, found->second);
      end += next.length;
      run = end;
    }
    if (run < end) parts.emplace_back(text.substr(run, end - run), KeyCode{0});
    for (const auto& [sym, code] : lent) {
      KeySym both[2] = {sym, sym};  // the same with Shift held
      XChangeKeyboardMapping(display, code, 2, both, 1);
    }
    XSync(display, False);
    Result<void> sent;
    for (const auto& [keymap_text, code] : parts) {
      if (code == 0) {
        if (sent = type_keymap_text(keymap_text); !sent) break;
        continue;
      }
      charcodemap_t key{};
      key.code = code;
      key.symbol = std::ranges::find(lent, code, &std::pair<KeySym, KeyCode>::second)->first;
      int status = xdo_send_keysequence_window_list_do(xdo_, CURRENTWINDOW, &key, 1, True, nullptr, kKeyDelayUs / 2);
      if (status == XDO_SUCCESS)
        status = xdo_send_keysequence_window_list_do(xdo_, CURRENTWINDOW, &key, 1, False, nullptr, kKeyDelayUs / 2);
      if (sent = checked(status, "type", "a letter"); !sent) break;
    }
    if (!lent.empty()) {
      XSync(display, False);
      wait_focus_read_keys();
      for (const auto& [sym, code] : lent) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display, code, 2, none, 1);
      }
      XSync(display, False);
    }
    if (!sent) return sent;
    at = end;
  }
  return {};
}

Result<void> KeySender::paste_chord() const {
  // One batch that nobody else's keys can come into: a key the user types right then, on a busy
  // machine, would otherwise land while Control is still down and be lost to a Control chord.
  Display* display = xdo_->xdpy;
  XGrabServer(display);
  int status = xdo_send_keysequence_window_down(xdo_, CURRENTWINDOW, "Control_L", 0);
  if (status == XDO_SUCCESS) status = xdo_send_keysequence_window(xdo_, CURRENTWINDOW, "v", 0);
  const int up = xdo_send_keysequence_window_up(xdo_, CURRENTWINDOW, "Control_L", 0);
  XUngrabServer(display);
  XFlush(display);
  return checked(status == XDO_SUCCESS ? up : status, "press", "Control_L+v");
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

// On the connection that owns the shell's bus name: the extension presses keys for that one alone.
constexpr int kExtensionWaitMs = 2000;

void extension_keys() {
  GError* error = nullptr;
  Owned<GDBusConnection, g_object_unref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (bus) {
    Owned<GVariant, g_variant_unref> answer(g_dbus_connection_call_sync(
        bus.get(), "org.gnome.Shell", "/com/quillmoorapp/Shell", "com.quillmoorapp.Shell1", "Paste", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kExtensionWaitMs, nullptr, &error));
  }
  if (error != nullptr) {
    g_error_free(error);
    log_line(kTag, "the GNOME extension did not answer");
  }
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

void run_steps_until_read(const app::App& app, Steps steps) {
  std::this_thread::sleep_for(steps.wait);
  // Marked just before the keys: a clipboard manager reading the new clip earlier is no paste.
  const auto mark = clipboard::read_log(app).mark();
  // Held until the target has read: by then the listener has seen our keys go by.
  typing::OwnKeys own;
  steps.keys();
  // The target asks for the clip only once it has handled the keys: the next action's clip must
  // not be there by then.
  clipboard::read_log(app).wait(mark, std::chrono::steady_clock::now() + kReadWait);
}

}  // namespace

void paste_dispatch(const app::App& app) { run_steps_until_read(app, road_steps(dispatch_road())); }

void paste_after_hotkey(const app::App& app) { run_steps_until_read(app, road_steps(hotkey_road())); }

void paste_via_gnome_extension() { run_steps(road_steps(Road::gnome_extension)); }

void paste_on_wayland() { run_steps(road_steps(Road::wayland)); }

void send_paste_keystroke() { run_steps(road_steps(Road::x11)); }

void release_modifiers_and_paste() { run_steps(road_steps(Road::x11_after_hotkey)); }

}  // namespace qm::paste
