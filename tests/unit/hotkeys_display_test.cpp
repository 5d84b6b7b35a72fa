// Shortcut set-up against a real X display: pausing releases every grab and unpausing grabs again
// (real host); set-ups held inside a host call (a stand-in host over real pipes that answers when the
// test says) never hold up the UI thread, and later ones wait their turn. Runs only when the desktop
// test asks for it (QM_DISPLAY_TESTS with a DISPLAY).
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "link/host.h"
#include "shell/setup.h"
#include "keys/hotkeys.h"
#include "windows/drawer.h"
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

// True when another client holds ctrl+alt+KEY: our own grab attempt is refused.
bool ctrl_alt_taken(xcb_keysym_t key) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_keycode_t code = keycode_of(c, key);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_grab_key_checked(c, 0, root, mods, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  const bool taken = error != nullptr;
  free(error);
  xcb_disconnect(c);  // drops our grab, if we got it
  return taken;
}

bool eventually(std::function<bool()> holds, std::chrono::seconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool eventually(bool want, std::chrono::seconds limit) {
  return eventually([want] { return ctrl_alt_taken(XK_v) == want; }, limit);
}

// The application's loop on this thread while the scenario runs on a thread of its own; `before`
// runs in set-up, before the loop.
void on_display(std::function<Result<void>(app::App)> before, std::function<void(app::App)> scenario,
                app::Config config = {}, app::WindowEventHandler window_events = nullptr) {
  app::Builder builder;
  if (window_events) builder.on_window_event(std::move(window_events));
  builder.setup([&](app::App app) -> Result<void> {
    if (auto ready = before(app); !ready) return ready;
    std::thread([app, &scenario] {
      scenario(app);
      app.exit(0);
    }).detach();
    return {};
  });
  auto ran = builder.run(std::move(config));
  ASSERT_TRUE(ran.has_value()) << ran.error().text;
  EXPECT_EQ(*ran, 0);
}

// The host end of the link played by the test: it reads the shell's requests one by one and answers
// each when the test says, so a set-up can be held inside its host call for as long as a case needs.
class HeldHost {
 public:
  HeldHost() {
    int to_host[2], from_host[2];
    EXPECT_EQ(::pipe2(to_host, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_host, O_CLOEXEC), 0);
    requests_ = to_host[0];
    answers_ = from_host[1];
    state_->pending = std::make_shared<host::PendingReplies>();
    state_->stdin_fd = to_host[1];
    reader_ = std::thread([state = state_, fd = from_host[0]] {
      host::host_reader_loop(fd, *state, [](const Json&) {});
    });
  }
  ~HeldHost() {
    ::close(answers_);  // ends the reader
    reader_.join();
    {
      std::lock_guard lock(state_->stdin_mutex);
      ::close(state_->stdin_fd);
      state_->stdin_fd = -1;
    }
    ::close(requests_);
  }
  void attach(const app::App& app) { app.manage<host::AppState>(state_); }

  // The next request's method, its answer given by answer(); "" when none came in time.
  std::string next_request(std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd in{requests_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t n = ::read(requests_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    last_ = parse_json(std::string_view(buffer_).substr(0, end));
    buffer_.erase(0, end + 1);
    return last_.value("method", "");
  }
  const Json& last() const { return last_; }
  void answer(const Json& result) {
    const std::string line = dump_json(Json{{"id", last_["id"]}, {"result", result}}) + "\n";
    ASSERT_EQ(::write(answers_, line.data(), line.size()), ssize_t(line.size()));
  }

 private:
  std::shared_ptr<host::AppState> state_ = std::make_shared<host::AppState>();
  int requests_ = -1, answers_ = -1;
  std::thread reader_;
  std::string buffer_;
  Json last_;
};

// The scenario with the stand-in as the application's host.
void with_held_host(const std::function<void(app::App, HeldHost&)>& scenario) {
  HeldHost host;
  on_display(
      [&](app::App app) -> Result<void> {
        host.attach(app);
        return {};
      },
      [&](app::App app) { scenario(app, host); });
}

Json stack_next_on(const std::string& combo) {
  return Json::array({Json{{"action", "stackNext"}, {"fallback", combo}, {"title", "Paste Next from Stack"}}});
}

TEST(HotkeysOnDisplay, PauseReleasesTheGrabsAndUnpauseTakesThemAgain) {
  if (!std::getenv("QM_DISPLAY_TESTS") || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs the desktop test's display";
  test::TempDir data;
  on_display([&](app::App app) { return host::start_host(app, data.path, "test"); },
             [](app::App app) {
               setup_hotkeys(app);
               EXPECT_TRUE(eventually(true, 10s)) << "ctrl+alt+v was never grabbed";
               pause_hotkeys(app, true);
               EXPECT_TRUE(eventually(false, 10s)) << "pausing kept the grab";
               pause_hotkeys(app, true);  // nothing left to release
               pause_hotkeys(app, false);
               EXPECT_TRUE(eventually(true, 10s)) << "unpausing did not grab again";
             });
}

// A page pauses the shortcuts while it records keys; a drawer hidden or reloaded mid-recording never
// gets to resume them, so the drawer's window does.
TEST(HotkeysOnDisplay, HidingTheDrawerOrReloadingItsPageResumesPausedShortcuts) {
  if (!std::getenv("QM_DISPLAY_TESTS") || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs the desktop test's display";
  test::TempDir data;
  app::WindowConfig picker;
  picker.label = drawer::kLabel;
  picker.page = "hud.html";
  app::Config config;
  config.identifier = "com.quillmoorapp.desktop";
  config.windows = {picker};
  const std::pair<const char*, std::function<void(app::App)>> ways[] = {
      {"hiding the drawer", [](app::App app) { app.hide_window(drawer::kLabel); }},
      {"reloading its page", [](app::App app) { webkit_web_view_reload(app.web_view(drawer::kLabel)); }},
  };
  on_display([&](app::App app) {
               setup::install_hooks(app);  // the drawer's window resumes the shortcuts through the shell
               return host::start_host(app, data.path, "test");
             },
             [&](app::App app) {
               setup_hotkeys(app);
               ASSERT_TRUE(eventually(true, 10s)) << "ctrl+alt+v was never grabbed";
               for (const auto& [way, act] : ways) {
                 SCOPED_TRACE(way);
                 app.run_on_main_wait([app] { app.show_window(drawer::kLabel); });
                 pause_hotkeys(app, true);
                 ASSERT_TRUE(eventually(false, 10s)) << "pausing kept the grab";
                 app.run_on_main([app, act] { act(app); });
                 EXPECT_TRUE(eventually(true, 10s)) << "the shortcuts stayed paused";
                 EXPECT_FALSE(hotkeys_paused(app));
               }
             },
             config, drawer::on_window_event);
}

TEST(HotkeysOnDisplay, TheUiThreadNeverWaitsOnAHeldSetUpAndTheNextRunsAfterIt) {
  if (!std::getenv("QM_DISPLAY_TESTS") || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs the desktop test's display";
  with_held_host([](app::App app, HeldHost& host) {
    pause_hotkeys(app, false);
    ASSERT_EQ(host.next_request(), "hotkeys");
    // That set-up now waits inside its host call. A caller on the UI thread asks for another and
    // reads the registry, as the tray does.
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto read = done->get_future();
    app.run_on_main([app, done] {
      setup_hotkeys(app);
      done->set_value(stack_next_accelerator(app));
    });
    EXPECT_EQ(read.wait_for(5s), std::future_status::ready) << "the UI thread waited on the held set-up";

    host.answer(stack_next_on("ctrl+alt+j"));
    // The held run reports before the next one asks the host anything: they never overlap.
    ASSERT_EQ(host.next_request(), "setHotkeysActive");
    EXPECT_EQ(host.last()["params"]["active"][0]["combo"], "ctrl+alt+j");
    host.answer(nullptr);
    ASSERT_EQ(host.next_request(), "hotkeys");
    host.answer(stack_next_on("ctrl+alt+k"));
    ASSERT_EQ(host.next_request(), "setHotkeysActive");
    host.answer(nullptr);

    // The last run's result stands: its keys are grabbed, the earlier run's are free again.
    EXPECT_TRUE(eventually([] { return ctrl_alt_taken(XK_k) && !ctrl_alt_taken(XK_j); }));
    EXPECT_EQ(stack_next_accelerator(app), "Ctrl+Alt+K");
    pause_hotkeys(app, true);
    setup_hotkeys(app);
    EXPECT_TRUE(eventually([] { return !ctrl_alt_taken(XK_k); })) << "pausing kept the grab";
  });
}

TEST(HotkeysOnDisplay, APauseAskedDuringASetUpRunsAfterItAndStands) {
  if (!std::getenv("QM_DISPLAY_TESTS") || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs the desktop test's display";
  with_held_host([](app::App app, HeldHost& host) {
    pause_hotkeys(app, false);
    ASSERT_EQ(host.next_request(), "hotkeys");
    // While that run is held, a pause and then a worker that waits for a set-up: one run covers both.
    pause_hotkeys(app, true);
    auto waited = std::async(std::launch::async, [app] { setup_hotkeys(app); });
    host.answer(stack_next_on("ctrl+alt+j"));
    ASSERT_EQ(host.next_request(), "setHotkeysActive");
    host.answer(nullptr);
    ASSERT_EQ(waited.wait_for(20s), std::future_status::ready) << "the waiting worker was never released";
    // A run overlapping the held one would have let it grab after the pause released everything.
    EXPECT_TRUE(eventually([] { return !ctrl_alt_taken(XK_j); })) << "the grab outlived the pause";
    EXPECT_TRUE(hotkeys_paused(app));
  });
}

}  // namespace
}  // namespace qm::hotkeys
