// Choosing the paste road, the extension road through `gdbus`, and the X11 roads through libxdo.
// The desktop tests are read when a paste is asked for, not when its keys go out. No road falls
// back to another once chosen: the clip stays on the clipboard and the user can press Ctrl+V.
#include "clipboard/paste.h"

#include <glib.h>

#include <thread>

extern "C" {
#include <xdo.h>
}

#include "desktop/desktop.h"

namespace qm::paste {

namespace {

constexpr std::string_view kTag = "[paste] ";
constexpr useconds_t kKeyDelayUs = 12'000;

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

Result<void> KeySender::enter_text(std::string_view text) const {
  std::string t(text);
  if (xdo_enter_text_window(xdo_, CURRENTWINDOW, t.c_str(), kKeyDelayUs) != XDO_SUCCESS)
    return fail("the X input simulator could not type the text");
  return {};
}

Result<void> KeySender::paste_chord() const {
  if (auto r = press("Control_L"); !r) return r;
  auto v = tap("v");
  auto up = release("Control_L");
  return v ? up : v;
}

// --- roads ------------------------------------------------------------------------------------

Road dispatch_road() {
  if (desktop::connector_alive()) return Road::gnome_extension;
  if (desktop::is_wayland_without_gnome()) return Road::wayland;
  return Road::x11;
}

Road hotkey_road() { return desktop::connector_alive() ? dispatch_road() : Road::x11_after_hotkey; }

namespace {

using Body = void (*)();

Body road_body(Road road) {
  switch (road) {
    case Road::gnome_extension: return paste_via_gnome_extension;
    case Road::wayland: return paste_on_wayland;
    case Road::x11: return send_paste_keystroke;
    case Road::x11_after_hotkey: return release_modifiers_and_paste;
  }
  return send_paste_keystroke;
}

}  // namespace

void paste_dispatch() { std::thread(road_body(dispatch_road())).detach(); }

void paste_after_hotkey() { road_body(hotkey_road())(); }

void paste_via_gnome_extension() {
  std::this_thread::sleep_for(kPasteWait);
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

void paste_on_wayland() {
  std::this_thread::sleep_for(kPasteWait);
  if (!paste_by_virtual_keyboard()) log_line(kTag, "this Wayland desktop took no keys from Quillmoor");
}

void send_paste_keystroke() {
  std::this_thread::sleep_for(kPasteWait);
  auto sender = KeySender::open();
  if (!sender) return log_line(kTag, sender.error().text);
  if (auto sent = sender->paste_chord(); !sent) log_line(kTag, sent.error().text);
}

void release_modifiers_and_paste() {
  std::this_thread::sleep_for(kHotkeyWait);
  auto sender = KeySender::open();
  if (!sender) return log_line(kTag, sender.error().text);
  for (const char* key : {"Alt_L", "Shift_L", "Super_L"}) (void)sender->release(key);
  if (auto sent = sender->paste_chord(); !sent) log_line(kTag, sent.error().text);
}

}  // namespace qm::paste
