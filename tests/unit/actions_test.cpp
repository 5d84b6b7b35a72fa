// What the stored settings ask of the start, with the host answering, failing or silent.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/actions.h"
#include "windows/drawer.h"
#include "link/host.h"

namespace qm::actions {
namespace {

using namespace std::chrono_literals;

TEST(StartupSettings, DrawerHeightTakesOnlyNumbersAndClampsThem) {
  struct Row {
    const char* name;
    Json value;
    double height;
  } rows[] = {
      {"below the minimum", 0.1, 0.3},
      {"above the maximum", 2, 0.95},
      {"inside", 0.5, 0.5},
      {"a text is not a number", "0.5", 0.62},
      {"null", nullptr, 0.62},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(drawer::apply_height_setting(Json(0.62)));
    auto plan = plan_startup(Json{{"drawerHeightFraction", row.value}});
    if (plan.height) drawer::apply_height_setting(*plan.height);
    EXPECT_DOUBLE_EQ(drawer::drawer_height(), row.height);
  }
}

TEST(StartupSettings, SwitchesCountOnlyWhenExactlyTrue) {
  struct Row {
    const char* name;
    Json value;
    bool on;
  } rows[] = {{"true", true, true}, {"false", false, false}, {"text", "true", false}, {"number", 1, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto plan = plan_startup(Json{{"autoExpandEnabled", row.value},
                                  {"hideWhileScreenSharing", row.value},
                                  {"glassMode", row.value},
                                  {"quickPalette", row.value}});
    EXPECT_EQ(plan.expansion, row.on);
    EXPECT_EQ(plan.content_protected, row.on);
    EXPECT_EQ(plan.glass, row.on);
    EXPECT_EQ(plan.quick_palette, row.on);
  }
  EXPECT_EQ(plan_startup(Json{{"slotKeys", "ctrlShift"}}).slot_mode, "ctrlShift");
  EXPECT_EQ(plan_startup(Json{{"slotKeys", 3}}).slot_mode, std::nullopt);
}

TEST(StartupSettings, AHostThatAnswersLateOrNeverPlansNothing) {
  int to_host[2];
  ASSERT_EQ(::pipe2(to_host, O_CLOEXEC), 0);
  host::AppState state;
  state.pending = std::make_shared<host::PendingReplies>();
  state.stdin_fd = to_host[1];
  // Nobody answers within the deadline: the call fails and the start goes on as with {}.
  auto answer = host::host_call(state, "settings", Json::object(), 50ms);
  ASSERT_FALSE(answer.has_value());
  auto plan = plan_startup(answer);
  EXPECT_FALSE(plan.slot_mode || plan.expansion || plan.content_protected || plan.glass || plan.height ||
               plan.quick_palette);
  EXPECT_FALSE(plan_startup(Json::array()).height.has_value());
  ::close(to_host[0]);
  ::close(to_host[1]);
}

}  // namespace
}  // namespace qm::actions
