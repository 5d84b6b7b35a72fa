// What the stored settings ask of the start, with the host answering, failing or silent.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "shell/actions.h"
#include "windows/drawer.h"
#include "desktop_support.h"
#include "hosted_app.h"
#include "link/host.h"
#include "link/turns.h"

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
  const auto app = app::App::detached({});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(drawer::apply_height_setting(app, Json(0.62)));
    auto plan = plan_startup(Json{{"drawerHeightFraction", row.value}});
    if (plan.height) drawer::apply_height_setting(app, *plan.height);
    EXPECT_DOUBLE_EQ(drawer::drawer_height(app), row.height);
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

// The start's `settings` call waits for a host that is slow to answer; a paste asked for meanwhile
// runs while that call still waits, not after its deadline.
TEST(StartupSettings, AHostSlowToAnswerHoldsNoPaste) {
  int to_host[2];
  ASSERT_EQ(::pipe2(to_host, O_CLOEXEC), 0);
  auto state = std::make_shared<host::AppState>();
  state->pending = std::make_shared<host::PendingReplies>();
  state->stdin_fd = to_host[1];
  const auto app = app::App::detached({});
  app.manage(state);
  start_startup_settings(app);
  const auto asked = [&] {
    std::lock_guard lock(state->pending->mutex);
    return !state->pending->calls.empty();
  };
  ASSERT_TRUE(test::wait_until(10s, asked)) << "the start never asked for the settings";
  auto pasted = std::make_shared<std::promise<bool>>();
  run_in_turn(app, [pasted, asked] { pasted->set_value(asked()); });
  auto paste = pasted->get_future();
  ASSERT_EQ(paste.wait_for(60s), std::future_status::ready) << "the paste never ran";
  EXPECT_TRUE(paste.get()) << "the paste waited until the settings call had its answer or its deadline";
  // The host says nothing at all: the start goes on as with no settings.
  std::vector<host::PendingCall> calls;
  {
    std::lock_guard lock(state->pending->mutex);
    for (auto& [id, call] : state->pending->calls) calls.push_back(std::move(call));
    state->pending->calls.clear();
  }
  for (auto& call : calls) call.done(fail("no answer"));
  EXPECT_TRUE(app.stop_threads(std::chrono::steady_clock::now() + 10s));
  ::close(to_host[0]);
  ::close(to_host[1]);
}

// A portal whose consent dialog nobody answers holds the shortcuts' set-up for many seconds; the
// start-up settings must not keep the actions' strand meanwhile, so a paste or a page's copy runs
// at once. Needs a session bus of its own (tests/desktop/paste_x11_test.sh gives each case one).
TEST(StartupPortalX11, APasteRunsAtOnceWhileThePortalAsksForConsent) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::HostedApp hosted;
  ASSERT_TRUE(hosted.started());
  test::TempDir folder;
  const std::string log = folder.path + "/portal", fifo = folder.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(log).close();
  const std::string script = std::string(QM_TEST_FIXTURES) + "/shortcuts_portal.py";
  const char* argv[] = {"/usr/bin/python3", script.c_str(), "silent", log.c_str(), fifo.c_str(), nullptr};
  pid_t portal = 0;
  ASSERT_EQ(::posix_spawn(&portal, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  struct Ender {
    pid_t pid;
    ~Ender() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } ender{portal};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  const auto portal_up = [&] {
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (owner != nullptr) {
      g_variant_get(owner, "(b)", &has);
      g_variant_unref(owner);
    }
    return has == TRUE;
  };
  ASSERT_TRUE(test::wait_until(30s, portal_up)) << "the stand-in portal did not come up";
  g_object_unref(bus);
  // The portal road is taken whenever a Wayland display is named.
  test::EnvGuard env;
  env.set("WAYLAND_DISPLAY", "qm-no-compositor");

  const app::App app = hosted.app();
  start_startup_settings(app);
  const auto asked_consent = [&] {
    std::ifstream calls(log);
    return std::string(std::istreambuf_iterator<char>(calls), {}).find("BindShortcuts") != std::string::npos;
  };
  ASSERT_TRUE(test::wait_until(30s, asked_consent)) << "the shortcuts never reached the portal";
  auto pasted = std::make_shared<std::promise<void>>();
  run_in_turn(app, [pasted] { pasted->set_value(); });
  // The portal's answer is waited for far longer than this.
  EXPECT_EQ(pasted->get_future().wait_for(10s), std::future_status::ready)
      << "the paste waited behind the shortcuts' set-up";
}

}  // namespace
}  // namespace qm::actions
