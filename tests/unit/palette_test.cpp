/*
 * Table tests for where the palette window is placed and how tall it may be, plus one run of the
 * resize command against a real GTK window. palette_origin takes a saved corner, the monitor list
 * and the primary monitor. saved_position reads that corner out of a JSON answer, and
 * fitted_height clamps a requested height. The window test sends each command through
 * commands::dispatch on the app's main loop. It then reads the GTK size request back on that loop,
 * so each check sees what the command left.
 */
#include "windows/palette.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>

#include "desktop_support.h"
#include "link/commands.h"

namespace qm::palette {
namespace {

TEST(PalettePlace, SavedCornerMustLie40PixelsInsideAMonitorElseTheDefaultCorner) {
  const app::Monitor fhd{0, 0, 1920, 1080, 1.0};
  const app::Monitor fhd_scaled{0, 0, 1920, 1080, 2.0};
  const app::Monitor second{1920, 0, 1920, 1080, 1.0};
  const app::Monitor left{-1280, 100, 1280, 800, 1.0};
  struct Row {
    const char* name;
    std::optional<Point> saved;
    std::vector<app::Monitor> monitors;
    std::optional<app::Monitor> primary;
    std::optional<Point> expected;
  };
  // Worked numbers from the rows: on a 1920x1080 monitor the default corner is 324 pixels in from
  // the right and 80 down, and both double at scale 2 (1920 - 648 = 1272, 160). A saved corner
  // passes only with x below 1920 - 40 = 1880 and y below 1080 - 40 = 1040, and not above a
  // monitor's top edge, so y 99 fails on the monitor starting at 100. With the primary at x 1920
  // the default is 1920 + 1596 = 3516.
  const Row rows[] = {
      {"none saved", std::nullopt, {fhd}, fhd, Point{1596, 80}},
      {"none saved, scale 2", std::nullopt, {fhd_scaled}, fhd_scaled, Point{1272, 160}},
      {"1900 is not below 1880", Point{1900, 10}, {fhd}, fhd, Point{1596, 80}},
      {"1879 is", Point{1879, 1039}, {fhd}, fhd, Point{1879, 1039}},
      {"y 1040 is not", Point{100, 1040}, {fhd}, fhd, Point{1596, 80}},
      {"inside", Point{100, 200}, {fhd}, fhd, Point{100, 200}},
      {"on a second monitor", Point{2500, 300}, {fhd, second}, fhd, Point{2500, 300}},
      {"on a monitor left of the origin", Point{-1000, 150}, {fhd, left}, fhd, Point{-1000, 150}},
      {"above a monitor's top", Point{-1000, 99}, {fhd, left}, fhd, Point{1596, 80}},
      {"the default corner is the primary's", std::nullopt, {fhd, second}, second, Point{3516, 80}},
      {"no primary and nothing saved: left alone", std::nullopt, {fhd}, std::nullopt, std::nullopt},
      {"no monitors at all", Point{100, 200}, {}, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = palette_origin(row.saved, row.monitors, row.primary);
    // Presence is compared first, so a missing result stops the row before the expected optional
    // is read below.
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->x, row.expected->x);
    EXPECT_EQ(got->y, row.expected->y);
  }
}

TEST(PalettePlace, SavedPositionNeedsTwoNumbersTruncatedInto32Bits) {
  struct Row {
    const char* name;
    Json answer;
    std::optional<Point> expected;
  };
  // Only an object with numeric x and y yields a point. A string "100" is refused, fractions
  // truncate towards zero (-10.9 becomes -10), and values beyond 32 bits clamp to the largest and
  // smallest 32-bit integers.
  const Row rows[] = {
      {"both", {{"x", 100}, {"y", 200}}, Point{100, 200}},
      {"y missing", {{"x", 100}}, std::nullopt},
      {"a text", {{"x", "100"}, {"y", 200}}, std::nullopt},
      {"null", nullptr, std::nullopt},
      {"fractions go towards zero", {{"x", -10.9}, {"y", 10.9}}, Point{-10, 10}},
      {"past 32 bits is clamped", {{"x", 1e12}, {"y", -1e12}}, Point{2147483647, -2147483648}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = saved_position(row.answer);
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->x, row.expected->x);
    EXPECT_EQ(got->y, row.expected->y);
  }
}

TEST(PaletteFit, HeightStaysWithin60And640) {
  // Heights clamp to 60..640 and a fraction is cut down, so 61.5 gives 61. A negative or NaN
  // request lands on 60 and infinity on 640.
  const std::pair<double, int> rows[] = {{20, 60}, {60, 60}, {61.5, 61}, {300, 300}, {640, 640}, {900, 640},
                                         {-5, 60}, {std::nan(""), 60}, {INFINITY, 640}};
  for (auto [asked, expected] : rows) EXPECT_EQ(fitted_height(asked), expected) << asked;
}

// The command through the real dispatcher on real windows: only the palette is fitted, within 60 to
// 640, and a hidden palette shows again.
TEST(PaletteWindow, ResizeServesOnlyThePaletteWithinItsBounds) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  // The command's answer is not checked here, so the reply drops both outcomes.
  struct Ignored : app::Reply {
    void resolve(Json) override {}
    void reject(std::string) override {}
  };
  test::run_with_app_loop([](app::App app) {
    app::WindowConfig config{.label = std::string(kLabel), .page = "palette.html", .title = "Quick Palette",
                             .width = kWidth, .height = kHeight, .centered = false, .resizable = false, .shares_engine_with = {}};
    ASSERT_TRUE(app.run_on_main_wait([&] { ASSERT_TRUE(app.create_window(config)); }));
    // Dispatches palette_resize on the main thread under the given caller label; only the label
    // "palette" is expected to change anything.
    auto resize = [&](const char* caller, double height) {
      app.run_on_main_wait([&] {
        commands::dispatch(app, {"palette_resize", Json{{"height", height}}, caller, std::make_shared<Ignored>()});
      });
    };
    // Reads the window's GTK size request, which is where the fitted size shows; the width stays
    // 300 in every check.
    auto size = [&] {
      std::pair<int, int> seen;
      app.run_on_main_wait([&] {
        GtkRequisition asked{};
        gtk_widget_get_size_request(GTK_WIDGET(app.gtk_window(kLabel)), &asked.width, &asked.height);
        seen = {asked.width, asked.height};
      });
      return seen;
    };
    resize("palette", 20);
    EXPECT_EQ(size(), std::pair(300, 60));
    resize("palette", 900);
    EXPECT_EQ(size(), std::pair(300, 640));
    // A call from the picker must leave the 640 from the previous step untouched.
    resize("picker", 200);
    EXPECT_EQ(size(), std::pair(300, 640)) << "the drawer's call fitted the palette";
    // Hides the palette first, so the next resize also has to show it again.
    app.run_on_main_wait([&] { app.hide_window(kLabel); });
    resize("palette", 200);
    EXPECT_EQ(size(), std::pair(300, 200));
    bool visible = false;
    app.run_on_main_wait([&] { visible = app.window_visible(kLabel); });
    EXPECT_TRUE(visible) << "a hidden palette stayed hidden";
  });
}

}  // namespace
}  // namespace qm::palette
