// Drawer placement and the height fraction rules without a display; focus loss on a real one.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "desktop_support.h"
#include "windows/drawer.h"

namespace qm::drawer {
namespace {

struct PlacementRow {
  const char* name;
  app::Monitor monitor;
  double fraction;
  Placement expected;
};

TEST(DrawerPlacement, Table) {
  const PlacementRow rows[] = {
      {"1920x1080 at 0.62", {0, 0, 1920, 1080, 1}, 0.62, {595, 324, 1920, 1026, 1920, 670, 0, 410}},
      {"1920x1080 at 0.3 is raised to the floor", {0, 0, 1920, 1080, 1}, 0.3, {595, 324, 1920, 1026, 1920, 324, 0, 756}},
      {"second monitor keeps its offset", {1920, 200, 1280, 800, 1}, 0.62, {595, 320, 1280, 760, 1280, 496, 1920, 504}},
      {"1280x800 at scale 2 clamps up to 640", {0, 0, 1280, 800, 2}, 0.3, {1190, 640, 1280, 760, 1280, 640, 0, 160}},
      {"narrow monitor gives its width", {0, 0, 500, 900, 1}, 0.62, {500, 320, 500, 855, 500, 558, 0, 342}},
      {"0.95 reaches the ceiling", {0, 0, 1920, 1080, 1}, 0.95, {595, 324, 1920, 1026, 1920, 1026, 0, 54}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Placement p = drawer_placement(row.monitor, row.fraction);
    EXPECT_EQ(p.min_w, row.expected.min_w);
    EXPECT_EQ(p.min_h, row.expected.min_h);
    EXPECT_EQ(p.max_w, row.expected.max_w);
    EXPECT_EQ(p.max_h, row.expected.max_h);
    EXPECT_EQ(p.w, row.expected.w);
    EXPECT_EQ(p.h, row.expected.h);
    EXPECT_EQ(p.x, row.expected.x);
    EXPECT_EQ(p.y, row.expected.y);
  }
}

TEST(DrawerMonitor, ThePointersMonitorIsChosen) {
  const std::vector<app::Monitor> monitors = {{0, 0, 1920, 1080, 1}, {1920, 0, 1280, 800, 1}};
  struct Row {
    const char* name;
    int64_t x, y;
    std::optional<int32_t> monitor_x;
  };
  const Row rows[] = {
      {"on the first", 500, 500, 0},         {"on the second", 2500, 400, 1920},
      {"the shared edge is the second's", 1920, 10, 1920}, {"below the shorter second", 2500, 900, std::nullopt},
      {"left of everything", -1, 0, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto found = app::monitor_containing(monitors, row.x, row.y);
    EXPECT_EQ(found ? std::optional(found->x) : std::nullopt, row.monitor_x);
  }
}

TEST(DrawerHeight, SettingIsClampedAndOnlyNumbersCount) {
  struct Row {
    const char* name;
    Json value;
    bool taken;
    double expected;
  };
  const Row rows[] = {
      {"too small", 0.1, true, 0.3},      {"too tall", 2, true, 0.95},         {"inside", 0.5, true, 0.5},
      {"text is ignored", "0.5", false, 0.5}, {"null is ignored", nullptr, false, 0.5},
      {"the floor itself", 0.3, true, 0.3},
  };
  const auto app = app::App::detached({});
  apply_height_setting(app, 0.5);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    double before = drawer_height(app);
    EXPECT_EQ(apply_height_setting(app, row.value), row.taken);
    EXPECT_DOUBLE_EQ(drawer_height(app), row.taken ? row.expected : before);
  }
}

TEST(DrawerHeight, NonFiniteGivesTheDefault) {
  EXPECT_DOUBLE_EQ(clamp_fraction(std::numeric_limits<double>::quiet_NaN()), kDefaultHeight);
  EXPECT_DOUBLE_EQ(clamp_fraction(std::numeric_limits<double>::infinity()), kDefaultHeight);
}

TEST(DrawerResize, BottomEdgeToleranceIsFourPixels) {
  app::Monitor m{0, 0, 1920, 1080, 1};
  EXPECT_FALSE(bottom_edge_moved({0, 413, 1920, 670}, m));  // 3 off
  EXPECT_FALSE(bottom_edge_moved({0, 406, 1920, 670}, m));  // 4 off
  EXPECT_TRUE(bottom_edge_moved({0, 415, 1920, 670}, m));   // 5 off
}

TEST(DrawerCommands, GlassIsAlwaysOffAndResizableWithoutLayerSurface) {
  auto app = app::App::detached({});
  glass_mode_notifier(app, true);
  EXPECT_EQ(glass_state(app), (Json{{"on", false}, {"rounded", false}}));
  EXPECT_TRUE(drawer_resizable(app));
}

// A focus loss from before a close must not hide the drawer opened again right after: the window here
// never takes the focus, as a new showing has not yet got it while its activation is on the way.
TEST(DrawerX11, AnOldFocusLossDoesNotHideTheNextShowing) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  bool still_shown = false;
  test::run_with_app_loop([&](app::App app) {
    auto visible = [&] {
      bool shown = false;
      app.run_on_main_wait([&] { shown = app.window_visible("picker"); });
      return shown;
    };
    app.run_on_main_wait([&] { gtk_window_set_accept_focus(app.gtk_window("picker"), FALSE); });
    show_drawer(app);
    ASSERT_TRUE(test::wait_until(std::chrono::seconds(5), visible));
    auto waited = std::make_shared<std::atomic<bool>>(false);
    app.run_on_main_wait([&] {
      // Focused once, so the loss starts the focus wait.
      on_window_event(app, {.kind = app::WindowEventKind::focused, .label = "picker"});
      on_window_event(app, {.kind = app::WindowEventKind::unfocused, .label = "picker"});
      on_window_event(app, {.kind = app::WindowEventKind::close_requested, .label = "picker"});
      // No focus wait is longer than 600 ms; a timer due no sooner and added later runs after it,
      // however slow the machine.
      using Flag = std::shared_ptr<std::atomic<bool>>;
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, 600,
          [](gpointer flag) noexcept {
            (*static_cast<Flag*>(flag))->store(true);
            return G_SOURCE_REMOVE;
          },
          new Flag(waited), [](gpointer flag) noexcept { delete static_cast<Flag*>(flag); });
    });
    ASSERT_FALSE(visible());
    show_drawer(app);
    ASSERT_TRUE(test::wait_until(std::chrono::seconds(30), [&] { return waited->load(); }));
    still_shown = visible();
  });
  EXPECT_TRUE(still_shown);
}

}  // namespace
}  // namespace qm::drawer
