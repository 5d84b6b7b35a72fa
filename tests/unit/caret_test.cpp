// The caret of our pages stops blinking as GTK's own fields do: each blink repaints the page and
// wakes WebKit's frame clock, so a drawer left open must go still. It goes still by a blink time of
// a day, never by gtk-cursor-blink off: WebKit drawing without GL then repaints the caret at every
// frame. Runs under tests/desktop/.
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <variant>

#include "app/window_geometry.h"
#include "desktop_support.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

enum class Caret { blinking, still, off };

Caret caret_state(const app::App& app) {
  Caret state = Caret::off;
  app.run_on_main_wait([&state] {
    gboolean blinks = FALSE;
    gint time_ms = 0;
    g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blinks, "gtk-cursor-blink-time", &time_ms, nullptr);
    if (blinks != FALSE) state = time_ms < 24 * 60 * 60 * 1000 ? Caret::blinking : Caret::still;
  });
  return state;
}

bool caret_blinks(const app::App& app) {
  Caret state = caret_state(app);
  EXPECT_NE(state, Caret::off) << "gtk-cursor-blink was switched off";
  return state == Caret::blinking;
}

TEST(CaretX11, BlinkingStopsAfterTheDesktopsTimeoutAndAKeyStartsItAgain) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir config;
  std::filesystem::create_directories(config.path + "/gtk-3.0");
  std::ofstream(config.path + "/gtk-3.0/settings.ini") << "[Settings]\ngtk-cursor-blink-timeout=2\n";
  test::EnvGuard env;
  env.set("XDG_CONFIG_HOME", config.path.c_str());

  test::run_with_app_loop([](app::App app) {
    std::string window;
    app.run_on_main_wait([&] {
      app.show_window("picker");
      if (auto handle = app::native_handle(app.gtk_window("picker"))) {
        if (const auto* x11 = std::get_if<app::X11Handle>(&*handle)) window = std::to_string(x11->id);
      }
    });
    ASSERT_FALSE(window.empty());
    // Showing starts the blinking; two quiet seconds later it stops.
    EXPECT_TRUE(test::wait_until(10s, [&] { return !caret_blinks(app); })) << "still blinking";
    test::run_program({"xdotool", "windowactivate", "--sync", window});
    test::run_program({"xdotool", "key", "--clearmodifiers", "Right"});
    EXPECT_TRUE(test::wait_until(10s, [&] { return caret_blinks(app); })) << "a key did not start the blinking";
    EXPECT_TRUE(test::wait_until(10s, [&] { return !caret_blinks(app); })) << "blinking after a key never stopped";
  });
}

}  // namespace
}  // namespace qm
