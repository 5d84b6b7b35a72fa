// pause_hotkeys against a real X display and the real host: pausing releases every grab, unpausing
// grabs again. Runs only when the desktop test asks for it (QM_DISPLAY_TESTS with a DISPLAY).
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/host.h"
#include "keys/hotkeys.h"
#include "test_support.h"

namespace qm::hotkeys {
namespace {

using namespace std::chrono_literals;

xcb_keycode_t keycode_of(xcb_connection_t* c, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  xcb_keycode_t found = 0;
  if (map != nullptr) {
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    for (int i = 0; i < count && found == 0; ++i) {
      if (syms[i * map->keysyms_per_keycode] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
    }
    free(map);
  }
  return found;
}

// True when another client holds ctrl+alt+v: our own grab attempt is refused.
bool ctrl_alt_v_taken() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_keycode_t code = keycode_of(c, 0x76);  // XK_v
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_grab_key_checked(c, 0, root, mods, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  const bool taken = error != nullptr;
  free(error);
  xcb_disconnect(c);  // drops our grab, if we got it
  return taken;
}

bool eventually(bool want, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (ctrl_alt_v_taken() != want) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(HotkeysOnDisplay, PauseReleasesTheGrabsAndUnpauseTakesThemAgain) {
  if (!std::getenv("QM_DISPLAY_TESTS") || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs the desktop test's display";
  test::TempDir data;
  app::Builder builder;
  builder.setup([&](app::App app) -> Result<void> {
    if (auto started = host::start_host(app, data.path, "test"); !started) return started;
    std::thread([app] {
      setup_hotkeys(app);
      EXPECT_TRUE(eventually(true, 10s)) << "ctrl+alt+v was never grabbed";
      pause_hotkeys(app, true);
      EXPECT_TRUE(eventually(false, 10s)) << "pausing kept the grab";
      pause_hotkeys(app, true);  // nothing left to release
      pause_hotkeys(app, false);
      EXPECT_TRUE(eventually(true, 10s)) << "unpausing did not grab again";
      app.exit(0);
    }).detach();
    return {};
  });
  auto ran = builder.run(app::Config{});
  ASSERT_TRUE(ran.has_value()) << ran.error().text;
  EXPECT_EQ(*ran, 0);
}

}  // namespace
}  // namespace qm::hotkeys
