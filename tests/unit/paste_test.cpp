/*
 * Tests for getting a paste into the focused window. They cover the built-in keymap text and which
 * road (X11 keys, a Wayland virtual keyboard or the GNOME extension) the session picks. They also
 * check failure without a display or compositor, and run the paste end to end under real X and
 * under headless sway. The Wayland cases use UserKeyboard to give the seat a keyboard with a
 * chosen layout, then watch a test::KeyRecorder window for the pasted text and the keys pressed.
 * Environment variables are set through test::EnvGuard, and the shared
 * desktop::last_gnome_hello_ms is set per row and reset afterwards.
 */
#include "clipboard/paste.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <wayland-client.h>

#include <cstring>

#include "clipboard/clipboard.h"
#include "desktop/desktop.h"
#include "desktop_support.h"
#include "test_support.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace qm::paste {
namespace {

TEST(BuiltinPasteKeymap, SixLinesAndOneNul) {
  auto keymap = builtin_paste_keymap();
  // The 332 bytes include the final NUL, so the text check cuts it off at 331 before looking for
  // the closing "};" line.
  ASSERT_EQ(keymap.size(), 332u);
  EXPECT_EQ(std::ranges::count(keymap, '\n'), 6);
  EXPECT_EQ(keymap.back(), '\0');
  EXPECT_TRUE(keymap.starts_with("xkb_keymap {\n"));
  EXPECT_TRUE(keymap.substr(0, 331).ends_with("};\n"));
  // V must not be the highest key code, or GTK never finds it (see the desktop case below).
  EXPECT_NE(keymap.find("<LCTL> = 37; <AB04> = 55; <I255> = 255;"), std::string_view::npos);
}

TEST(PasteRoad, ChosenByTheDesktopWhenAsked) {
  struct Row {
    const char* name;
    const char* wayland_display;
    const char* session;
    const char* desktop;
    bool hello;
    Road dispatch;
    Road hotkey;
  };
  // GNOME under Wayland only goes through the extension when a hello has been recorded; without
  // one, both roads fall back to X11 keys. A desktop value with a prefix, such as "ubuntu:GNOME",
  // still counts as GNOME. On X11 and wlroots the hotkey road is x11_after_hotkey.
  const Row rows[] = {
      {"X11", nullptr, "x11", "XFCE", false, Road::x11, Road::x11_after_hotkey},
      {"wlroots", "wayland-1", "wayland", "sway", false, Road::wayland, Road::x11_after_hotkey},
      {"GNOME Wayland, no hello", "wayland-0", "wayland", "ubuntu:GNOME", false, Road::x11, Road::x11_after_hotkey},
      {"GNOME Wayland, extension", "wayland-0", "wayland", "GNOME", true, Road::gnome_extension,
       Road::gnome_extension},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::EnvGuard env;
    env.set("WAYLAND_DISPLAY", row.wayland_display).set("XDG_SESSION_TYPE", row.session);
    env.set("XDG_CURRENT_DESKTOP", row.desktop);
    // A hello stamped now counts as recent; 0 means no hello at all.
    desktop::last_gnome_hello_ms = row.hello ? desktop::now_ms() : 0;
    EXPECT_EQ(dispatch_road(), row.dispatch);
    EXPECT_EQ(hotkey_road(), row.hotkey);
  }
  // Put back after the loop so the last row's hello does not reach later tests in the same
  // process.
  desktop::last_gnome_hello_ms = 0;
}

TEST(KeySender, FailsWithATextWithoutADisplay) {
  test::EnvGuard env;
  // A display number that no server uses, so opening the X connection fails and the error must
  // carry a message.
  env.set("DISPLAY", ":99999");
  auto sender = KeySender::open();
  ASSERT_FALSE(sender);
  EXPECT_FALSE(sender.error().text.empty());
}

TEST(PasteByVirtualKeyboard, NoCompositorIsFalse) {
  test::EnvGuard env;
  test::TempDir runtime;
  // An empty runtime folder holds no socket named wayland-none, so the connection cannot be made.
  env.set("XDG_RUNTIME_DIR", runtime.path.c_str()).set("WAYLAND_DISPLAY", "wayland-none");
  EXPECT_FALSE(paste_by_virtual_keyboard());
}

// --- on a real X display (tests/desktop/paste_x11_test.sh) ----------------------------------------

TEST(PasteX11, CtrlVReachesTheFocusedWindowAfterTheDrawerHides) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir dir;
  test::KeyRecorder recorder(dir.path);
  ASSERT_TRUE(recorder.saw("ready"));
  test::run_with_app_loop([&](app::App app) {
    bool shown = false;
    app.run_on_main_wait([&] {
      // The picker must be visible first, or the later check that it hides would prove nothing.
      app.show_window("picker");
      shown = app.window_visible("picker");
    });
    ASSERT_TRUE(shown);
    commands::Context ctx{app, "picker"};
    auto args = Json{{"text", "pasted words"}, {"plain", true}, {"direct", true}, {"picture", nullptr}};
    ASSERT_TRUE(clipboard::paste_command(ctx, args));
    bool visible = true;
    app.run_on_main_wait([&] { visible = app.window_visible("picker"); });
    EXPECT_FALSE(visible) << "the drawer hides before the keys go out";
    EXPECT_TRUE(recorder.saw("text pasted words")) << "the recorder saw no paste";
    // The recorder must see exactly Control_L then v, the chord and nothing else.
    auto presses = recorder.presses();
    EXPECT_EQ(presses, (std::vector<std::string>{"Control_L", "v"}));
  });
}

TEST(PasteX11, FailedPutStillLeavesTheDrawerHidden) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::run_with_app_loop([](app::App app) {
    app.run_on_main_wait([&] { app.show_window("picker"); });
    commands::Context ctx{app, "picker"};
    // A picture id of "a/b" cannot be found, so the paste fails with "No such picture", yet the
    // picker is still expected to be hidden.
    auto put = clipboard::paste_command(ctx, Json{{"text", ""}, {"plain", false}, {"direct", true}, {"picture", "a/b"}});
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().text, "No such picture");
    bool visible = true;
    app.run_on_main_wait([&] { visible = app.window_visible("picker"); });
    EXPECT_FALSE(visible);
  });
}

// --- under sway headless (tests/desktop/clipboard_wayland_test.sh) --------------------------------

// The user's keyboard: headless sway has none, and a seat without one gives no window the focus.
// Its keymap is XKB text ending in one NUL.
class UserKeyboard {
 public:
  // Connects to the compositor named by the environment. It stops early, leaving ok() false, when
  // there is no connection or the registry offers no seat or no virtual keyboard manager. The
  // roundtrip after adding the listener is what lets on_global fill seat_ and manager_ before they
  // are checked.
  explicit UserKeyboard(std::string_view keymap = builtin_paste_keymap()) {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return;
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &kListener, this);
    wl_display_roundtrip(display_);
    wl_registry_destroy(registry);
    if (seat_ == nullptr || manager_ == nullptr) return;
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    // The keymap reaches the compositor as a file descriptor, so it is written into an anonymous
    // memory file. Format 1 is the XKB text format, and the size given counts the trailing NUL.
    int fd = memfd_create("test-keymap", MFD_CLOEXEC);
    (void)!::write(fd, keymap.data(), keymap.size());
    zwp_virtual_keyboard_v1_keymap(keyboard_, 1, fd, static_cast<uint32_t>(keymap.size()));
    ::close(fd);
    // The second roundtrip makes sure the keymap has been taken before any key is sent.
    wl_display_roundtrip(display_);
  }
  // Released in reverse order of creation, each only if it was made.
  ~UserKeyboard() {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (display_) wl_display_disconnect(display_);
  }
  bool ok() const { return keyboard_ != nullptr; }
  // One press and release of a key, by its input event code.
  void tap(uint32_t code) {
    // Both events use the millisecond clock, with the release one millisecond after the press; the
    // roundtrip waits until the compositor has handled them.
    auto t = static_cast<uint32_t>(desktop::now_ms());
    zwp_virtual_keyboard_v1_key(keyboard_, t, code, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard_, t + 1, code, WL_KEYBOARD_KEY_STATE_RELEASED);
    wl_display_roundtrip(display_);
  }

 private:
  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* self = static_cast<UserKeyboard*>(data);
    // Only the first seat announced is bound, at version 1.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
      self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
  }
  // Globals going away during the test are ignored.
  static void on_remove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener kListener = {on_global, on_remove};
  wl_display* display_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

TEST(PasteWayland, VirtualKeyboardChordReachesTheFocusedWindow) {
  QM_NEEDS_DISPLAY("QM_TEST_WAYLAND");
  UserKeyboard user_keyboard;
  ASSERT_TRUE(user_keyboard.ok());
  test::TempDir dir;
  test::KeyRecorder recorder(dir.path);
  ASSERT_TRUE(recorder.saw("ready"));
  auto app = app::App::detached({});
  ASSERT_TRUE(clipboard::set_clipboard_text(app, "pasted on sway"));
  ASSERT_EQ(dispatch_road(), Road::wayland);
  EXPECT_TRUE(paste_by_virtual_keyboard());
  EXPECT_TRUE(recorder.saw("press v")) << ::testing::PrintToString(recorder.lines());
  EXPECT_EQ(recorder.presses(), (std::vector<std::string>{"Control_L", "v"}));
}

// A keymap of the user's from the system's XKB files, e.g. "pc+us(dvorak)", ending in one NUL.
std::string layout_keymap(const std::string& symbols) {
  // Each section includes the system's XKB files and only the symbols vary, so key codes follow
  // evdev and the layout string decides what each key yields. The appended '\0' makes it end in
  // one NUL, like the built-in keymap.
  return "xkb_keymap {\nxkb_keycodes { include \"evdev+aliases(qwerty)\" };\nxkb_types { include \"complete\" };\n"
         "xkb_compatibility { include \"complete\" };\nxkb_symbols { include \"" +
         symbols + "\" };\n};\n" + '\0';
}

// The whole paste into a GTK entry, with the text put on the clipboard by our own code. The chord
// must arrive as Ctrl+V whatever the user's layout puts on key code 47, and the user's own layout
// must be back for their next key.
TEST(PasteWayland, ClipboardTextLandsInAGtkEntryWhateverTheUserLayout) {
  QM_NEEDS_DISPLAY("QM_TEST_WAYLAND");
  struct Row {
    const char* name;
    std::string keymap;
    const char* users_key_47;
  };
  // users_key_47 is what each layout puts on key code 47: v for US and the built-in map, k for
  // Dvorak, and the row's own character for the first group of the Russian-then-US map.
  const Row rows[] = {
      {"only Ctrl and V", std::string(builtin_paste_keymap()), "v"},
      {"US", layout_keymap("pc+us"), "v"},
      {"Dvorak", layout_keymap("pc+us(dvorak)"), "k"},
      {"Russian, then US", layout_keymap("pc+ru+us:2"), "\u043c"},
  };
  // One detached app serves every row, while each row gets a fresh user keyboard and a fresh entry
  // to paste into.
  auto app = app::App::detached({});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UserKeyboard user_keyboard(row.keymap);
    ASSERT_TRUE(user_keyboard.ok());
    test::TempDir dir;
    test::KeyRecorder entry(dir.path, /*entry=*/true);
    ASSERT_TRUE(entry.saw("ready"));
    std::string clip = std::string("pasted with ") + row.name;
    ASSERT_TRUE(clipboard::set_clipboard_text(app, clip));
    EXPECT_TRUE(paste_by_virtual_keyboard());
    EXPECT_TRUE(entry.saw("text " + clip)) << ::testing::PrintToString(entry.lines());
    // Code 47 is the Linux input code for the V key. Typing it after the paste must append the
    // layout's own character, which shows the user's keymap was put back after the paste's own
    // chord.
    user_keyboard.tap(47);
    EXPECT_TRUE(entry.saw("text " + clip + row.users_key_47)) << ::testing::PrintToString(entry.lines());
  }
}

}  // namespace
}  // namespace qm::paste
