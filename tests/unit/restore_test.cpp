#include "clipboard/restore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clipboard/typing.h"
#include "desktop_support.h"
#include "link/host.h"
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

// True once a message after `before` is on screen.
bool next_message_shown(const app::App& app, uint64_t before) {
  return test::wait_until(std::chrono::seconds(5), [&] {
    bool shown = false;
    if (hud::hud_counter.load() > before) app.run_on_main_wait([&] { shown = app.window_visible(hud::kLabel); });
    return shown;
  });
}

bool message_hidden(const app::App& app) {
  bool hidden = false;
  app.run_on_main_wait([&] { hidden = app.has_window(hud::kLabel) && !app.window_visible(hud::kLabel); });
  return hidden;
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
    EXPECT_TRUE(next_message_shown(app, start)) << "the restore message is on screen";

    uint64_t before = hud::hud_counter.load();
    paste_stack_next(app);  // nothing collected: only the message
    EXPECT_TRUE(next_message_shown(app, before)) << "the empty stack says so";
    EXPECT_EQ(test::run_program({"xclip", "-selection", "clipboard", "-o"}).out, "first  clip\nwith lines");
    EXPECT_TRUE(test::wait_until(std::chrono::seconds(5), [&] { return message_hidden(app); }))
        << "the message window goes by itself";
  });
}

// The keyword listener drops keys while a job of ours sends some: the stack's Ctrl+V is one of them.
TEST(RestoreX11, StackPasteHoldsOwnKeysWhileItsKeysGoOut) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir data;
  test::KeyRecorder recorder(data.path);
  ASSERT_TRUE(recorder.saw("ready"));
  test::run_with_app_loop([&](app::App app) {
    ASSERT_TRUE(host::start_host(app, data.path, "1.0.2"));
    ASSERT_TRUE(host::host_call(app, "stackCollect", Json{{"on", true}}));
    ASSERT_TRUE(host::host_call(app, "copied", Json{{"text", "stacked"}}));

    std::atomic<bool> pasting{true}, seen{false};
    std::thread watch([&] {
      while (pasting.load()) {
        if (typing::own_keys_busy()) seen = true;
      }
    });
    paste_stack_next(app);
    pasting = false;
    watch.join();
    EXPECT_TRUE(recorder.saw("text stacked")) << "the stack item was not pasted";
    EXPECT_TRUE(seen.load()) << "the keys went out with no OwnKeys held";
    EXPECT_FALSE(typing::own_keys_busy());
  });
}

}  // namespace
}  // namespace qm::restore
