// The Wayland paste road: KWin's fake input when offered at version 4 or later, else a virtual
// keyboard on the first seat. One connection of our own per paste, opened and closed here.
// The virtual keyboard always carries our own keymap, never the compositor's: key code 47 is V only
// on some layouts (it is K on Dvorak, and a Cyrillic letter first on a Russian one).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/fd.h"
#include "desktop/desktop.h"
#include "fake-input-client-protocol.h"
#include "clipboard/paste.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace qm::paste {

namespace {

constexpr std::string_view kTag = "[paste] ";
constexpr uint32_t kLeftCtrl = 29;
constexpr uint32_t kKeyV = 47;
constexpr uint32_t kControlMask = 4;
constexpr uint32_t kXkbTextFormat = 1;
// Keys sent at once after a virtual keyboard appears can be dropped by the compositor.
constexpr auto kNewKeyboardSettle = std::chrono::milliseconds(200);

// xkbcommon ignores `maximum` and ends the keymap at the highest key named, and GTK 3 looks for a
// key symbol only below that end: without the spare <I255>, GTK finds no V and binds no Ctrl+V.
constexpr char kBuiltinKeymap[] =
    "xkb_keymap {\n"
    "xkb_keycodes \"(unnamed)\" { minimum = 8; maximum = 255; <LCTL> = 37; <AB04> = 55; <I255> = 255; };\n"
    "xkb_types \"(unnamed)\" { include \"complete\" };\n"
    "xkb_compatibility \"(unnamed)\" { include \"complete\" };\n"
    "xkb_symbols \"(unnamed)\" { key <LCTL> { [ Control_L ] }; key <AB04> { [ v, V ] }; modifier_map Control "
    "{ <LCTL> }; };\n"
    "};\n";

struct Keymap {
  UniqueFd fd;
  uint32_t format = 0;
  uint32_t size = 0;
};

struct Globals {
  wl_registry* registry = nullptr;
  uint32_t fake_input_name = 0;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;

  ~Globals() {
    if (manager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(manager);
    if (seat != nullptr) wl_seat_destroy(seat);
    if (registry != nullptr) wl_registry_destroy(registry);
  }
};

void on_registry_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                        uint32_t version) noexcept {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
    g->fake_input_name = name;
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && g->seat == nullptr) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 && g->manager == nullptr) {
    g->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}
void on_registry_remove(void*, wl_registry*, uint32_t) noexcept {}
const wl_registry_listener kRegistryListener = {on_registry_global, on_registry_remove};

bool paste_by_fake_input(wl_display* display, Globals& g) {
  auto* fake = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(g.registry, g.fake_input_name, &org_kde_kwin_fake_input_interface, 4));
  org_kde_kwin_fake_input_authenticate(fake, "Quillmoor", "Paste the clip you picked");
  org_kde_kwin_fake_input_keyboard_key(fake, kLeftCtrl, WL_KEYBOARD_KEY_STATE_PRESSED);
  org_kde_kwin_fake_input_keyboard_key(fake, kKeyV, WL_KEYBOARD_KEY_STATE_PRESSED);
  org_kde_kwin_fake_input_keyboard_key(fake, kKeyV, WL_KEYBOARD_KEY_STATE_RELEASED);
  org_kde_kwin_fake_input_keyboard_key(fake, kLeftCtrl, WL_KEYBOARD_KEY_STATE_RELEASED);
  org_kde_kwin_fake_input_destroy(fake);
  return wl_display_roundtrip(display) >= 0;
}

// The built-in keymap in a sealed memfd: nothing of it ever appears in a folder.
std::optional<Keymap> builtin_keymap() {
  UniqueFd fd(memfd_create("quillmoor-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return std::nullopt;
  std::string_view text = builtin_paste_keymap();
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    written += static_cast<size_t>(n);
  }
  (void)fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return Keymap{std::move(fd), kXkbTextFormat, static_cast<uint32_t>(text.size())};
}

uint32_t time_stamp() { return static_cast<uint32_t>(desktop::now_ms()); }

bool paste_by_virtual_keyboard_on(wl_display* display, Globals& g) {
  auto keymap = builtin_keymap();
  if (!keymap) {
    log_line(kTag, "no keymap for the virtual keyboard");
    return false;
  }
  auto* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.manager, g.seat);
  zwp_virtual_keyboard_v1_keymap(keyboard, keymap->format, keymap->fd.get(), keymap->size);
  if (wl_display_roundtrip(display) < 0) {
    zwp_virtual_keyboard_v1_destroy(keyboard);
    return false;
  }
  std::this_thread::sleep_for(kNewKeyboardSettle);
  uint32_t t = time_stamp();
  zwp_virtual_keyboard_v1_key(keyboard, t, kLeftCtrl, WL_KEYBOARD_KEY_STATE_PRESSED);
  zwp_virtual_keyboard_v1_modifiers(keyboard, kControlMask, 0, 0, 0);
  zwp_virtual_keyboard_v1_key(keyboard, t + 1, kKeyV, WL_KEYBOARD_KEY_STATE_PRESSED);
  zwp_virtual_keyboard_v1_key(keyboard, t + 2, kKeyV, WL_KEYBOARD_KEY_STATE_RELEASED);
  zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
  zwp_virtual_keyboard_v1_key(keyboard, t + 3, kLeftCtrl, WL_KEYBOARD_KEY_STATE_RELEASED);
  zwp_virtual_keyboard_v1_destroy(keyboard);
  keymap->fd.reset();
  return wl_display_roundtrip(display) >= 0;
}

}  // namespace

std::string_view builtin_paste_keymap() { return {kBuiltinKeymap, sizeof kBuiltinKeymap}; }

bool paste_by_virtual_keyboard() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    log_line(kTag, std::string("no Wayland connection: ") + std::strerror(errno));
    return false;
  }
  bool sent = false;
  {
    Globals g;
    g.registry = wl_display_get_registry(display);
    wl_registry_add_listener(g.registry, &kRegistryListener, &g);
    if (wl_display_roundtrip(display) >= 0) {
      if (g.fake_input_name != 0) {
        sent = paste_by_fake_input(display, g);
      } else if (g.seat != nullptr && g.manager != nullptr) {
        sent = paste_by_virtual_keyboard_on(display, g);
        if (!sent) log_line(kTag, "this desktop offers neither KWin's fake input nor a virtual keyboard to Quillmoor");
      } else {
        log_line(kTag, "this desktop offers neither KWin's fake input nor a virtual keyboard to Quillmoor");
      }
    }
  }
  wl_display_disconnect(display);
  return sent;
}

}  // namespace qm::paste
