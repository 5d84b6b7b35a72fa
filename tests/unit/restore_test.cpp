#include "clipboard/restore.h"

#include <gtest/gtest.h>

#include "desktop_support.h"
#include "core/host.h"
#include "windows/hud.h"

namespace qm::restore {
namespace {

TEST(StackLeft, OnlyNonNegativeWholeNumbersCount) {
  struct Row {
    const char* name;
    Json answer;
    uint64_t expected;
  };
  const Row rows[] = {
      {"three", Json{{"text", "a"}, {"left", 3}}, 3},
      {"zero", Json{{"left", 0}}, 0},
      {"negative", Json{{"left", -2}}, 0},
      {"fraction", Json{{"left", 1.5}}, 0},
      {"text", Json{{"left", "4"}}, 0},
      {"absent", Json::object(), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(stack_left(row.answer), row.expected);
  }
}

// The label of the next message window, once its thread has taken its number.
std::string next_message(uint64_t before) {
  EXPECT_TRUE(test::wait_until(std::chrono::seconds(5), [&] { return hud::hud_counter.load() > before; }));
  return "hud-" + std::to_string(before + 1);
}

bool has_window(const app::App& app, const std::string& label) {
  bool found = false;
  app.run_on_main_wait([&] { found = app.has_window(label); });
  return found;
}

// The real host on a fresh data folder, the real clipboard and message windows.
TEST(RestoreX11, PreviousClipGoesBackAndEachActionSaysSo) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir data;
  test::run_with_app_loop([&](app::App app) {
    ASSERT_TRUE(host::start_host(app, data.path, "1.0.2"));
    ASSERT_TRUE(host::host_call(app, "copied", Json{{"text", "first  clip\nwith lines"}}));
    ASSERT_TRUE(host::host_call(app, "copied", Json{{"text", "second"}}));

    uint64_t start = hud::hud_counter.load();
    restore_previous_clip(app);
    EXPECT_EQ(test::run_program({"xclip", "-selection", "clipboard", "-o"}).out, "first  clip\nwith lines");
    auto first = next_message(start);
    EXPECT_TRUE(test::wait_until(std::chrono::seconds(5), [&] { return has_window(app, first); }))
        << "the restore message is on screen";

    uint64_t before = hud::hud_counter.load();
    paste_stack_next(app);  // nothing collected: only the message
    auto second = next_message(before);
    EXPECT_TRUE(test::wait_until(std::chrono::seconds(5), [&] { return !has_window(app, first); }))
        << "a newer message removes the older window";
    EXPECT_TRUE(test::wait_until(std::chrono::seconds(5), [&] { return has_window(app, second); }));
    EXPECT_EQ(test::run_program({"xclip", "-selection", "clipboard", "-o"}).out, "first  clip\nwith lines");
    EXPECT_TRUE(test::wait_until(std::chrono::seconds(5), [&] { return !has_window(app, second); }))
        << "each message window goes by itself";
  });
}

}  // namespace
}  // namespace qm::restore
