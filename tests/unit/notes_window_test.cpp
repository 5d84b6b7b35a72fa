// The Notes window on a real display (run by tests/desktop/notes_window_test.sh): built hidden with its
// values, shown by its own page's ready call or by the fallback, raised by a second opening, and a close
// that waits for the page's last save within its deadline before the window goes.
#include "windows/notes.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "desktop_support.h"
#include "link/commands.h"

namespace qm::notes {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Ignored : app::Reply {
  void resolve(Json) override {}
  void reject(std::string) override {}
};

bool on_main(app::App app, auto read) {
  bool seen = false;
  app.run_on_main_wait([&] { seen = read(); });
  return seen;
}

bool exists(app::App app) { return on_main(app, [&] { return app.has_window(kLabel); }); }
bool visible(app::App app) { return on_main(app, [&] { return app.window_visible(kLabel); }); }

// Runs an async function body in the window's page; true when it answered true.
bool page_says(app::App app, const char* body) {
  using Answer = std::shared_ptr<std::atomic<int>>;
  auto answer = std::make_shared<std::atomic<int>>(-1);
  app.run_on_main_wait([&] {
    WebKitWebView* view = app.web_view(kLabel);
    if (view == nullptr) return answer->store(0);
    webkit_web_view_call_async_javascript_function(
        view, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Answer> out(static_cast<Answer*>(data));
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          (*out)->store(value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value) ? 1 : 0);
          if (value != nullptr) g_object_unref(value);
        },
        new Answer(answer));
  });
  test::wait_until(std::chrono::seconds(10), [&] { return answer->load() >= 0; });
  return answer->load() == 1;
}

TEST(NotesWindow, BuiltHiddenAndShownOnlyByItsOwnReady) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::run_with_app_loop([](app::App app) {
    // All in one turn of the UI thread (the opening runs there directly), so the fallback cannot come
    // in between.
    app.run_on_main_wait([&] {
      open_notes_window(app);
      GtkWindow* window = app.gtk_window(kLabel);
      ASSERT_NE(window, nullptr);
      EXPECT_STREQ(gtk_window_get_title(window), "Quillmoor Notes");
      int w = 0, h = 0;
      gtk_window_get_default_size(window, &w, &h);
      EXPECT_EQ(std::pair(w, h), std::pair(1100, 720));
      EXPECT_TRUE(gtk_window_get_decorated(window));
      EXPECT_TRUE(gtk_window_get_resizable(window));
      EXPECT_FALSE(app.window_visible(kLabel)) << "built visible";
      commands::dispatch(app, {"notes_ready", Json::object(), "picker", std::make_shared<Ignored>()});
      EXPECT_FALSE(app.window_visible(kLabel)) << "the drawer's notes_ready showed the Notes window";
      commands::dispatch(app, {"notes_ready", Json::object(), "notes", std::make_shared<Ignored>()});
      EXPECT_TRUE(app.window_visible(kLabel)) << "the page's notes_ready did not show its window";
    });
  });
}

// A tiling desktop's narrow column: the page is laid out at the window's width, not wider and cut.
TEST(NotesWindow, ANarrowWindowLaysThePageOutAtItsOwnWidth) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::run_with_app_loop([](app::App app) {
    open_notes_window(app);
    ASSERT_TRUE(test::wait_until(std::chrono::seconds(20), [&] { return visible(app); })) << "never shown";
    for (int width : {640, 480}) {
      app.run_on_main_wait([&] { gtk_window_resize(app.gtk_window(kLabel), width, 600); });
      const std::string check = "return innerWidth === " + std::to_string(width) + ";";
      EXPECT_TRUE(test::wait_until(std::chrono::seconds(20), [&] { return page_says(app, check.c_str()); }))
          << "the page is not " << width << " px wide";
    }
  });
}

TEST(NotesWindow, ASecondOpeningRaisesTheStillHiddenWindow) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::run_with_app_loop([](app::App app) {
    app.run_on_main_wait([&] {
      open_notes_window(app);
      GtkWindow* built = app.gtk_window(kLabel);
      EXPECT_FALSE(app.window_visible(kLabel));
      open_notes_window(app);
      EXPECT_EQ(app.gtk_window(kLabel), built) << "a second window was built";
      EXPECT_TRUE(app.window_visible(kLabel)) << "the second opening did not raise the window";
    });
  });
}

TEST(NotesWindow, APageThatNeverReportsReadyIsShownAfterTheFallbackDelay) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::run_with_app_loop([](app::App app) {
    const auto built = Clock::now();
    open_notes_window(app);
    ASSERT_TRUE(exists(app));
    ASSERT_TRUE(test::wait_until(std::chrono::seconds(20), [&] { return visible(app); })) << "never shown";
    EXPECT_GE(Clock::now() - built, kFallbackDelay - milliseconds(50)) << "shown before the fallback delay";
  });
}

// The page's flush, put in once the page has loaded; a later assignment by the page is ignored.
void set_flush(app::App app, const char* script) {
  ASSERT_TRUE(test::wait_until(std::chrono::seconds(30), [&] {
    return page_says(app, "return location.pathname.endsWith('notes.html') && document.readyState === 'complete';");
  })) << "the page never loaded";
  std::string define = std::string("Object.defineProperty(window, 'qmFlushNotes', {configurable: true, set() {}, ") +
                       "get() { return " + script + "; }}); return true;";
  ASSERT_TRUE(page_says(app, define.c_str())) << "the flush was not put in";
}

// How long after the close request the window was gone; none when it never went.
std::optional<milliseconds> close_and_time(app::App app) {
  const auto asked = Clock::now();
  app.run_on_main_wait([&] {
    EXPECT_TRUE(on_window_event(app, {app::WindowEventKind::close_requested, std::string(kLabel)}))
        << "the close was not held for the page's save";
    EXPECT_FALSE(app.window_visible(kLabel)) << "the window stays on screen while the page saves";
  });
  if (!test::wait_until(std::chrono::seconds(20), [&] { return !exists(app); })) return std::nullopt;
  return std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
}

TEST(NotesWindow, CloseWaitsForThePagesLastSaveWithinItsDeadline) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  struct Row {
    const char* name;
    const char* flush;  // the value of window.qmFlushNotes
    milliseconds at_least;
  };
  const Row rows[] = {
      {"a save that ends after 300 ms", "() => new Promise((done) => setTimeout(done, 300))", milliseconds(300)},
      // Kept reachable, as the page's chain of saves is: WebKit ends a call whose promise is collected.
      {"a save that never ends", "() => (window.pendingSave = new Promise(() => {}))", kFlushDeadline - milliseconds(50)},
      {"a failing save", "() => Promise.reject(new Error('disk full'))", milliseconds(0)},
      {"a page without the function", "undefined", milliseconds(0)},
  };
  test::run_with_app_loop([&](app::App app) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      open_notes_window(app);
      set_flush(app, row.flush);
      auto took = close_and_time(app);
      ASSERT_TRUE(took) << "the window was never destroyed";
      EXPECT_GE(*took, row.at_least) << "destroyed before the page's save ended";
      // The next opening builds it again, hidden until its page is ready.
      app.run_on_main_wait([&] {
        open_notes_window(app);
        EXPECT_TRUE(app.has_window(kLabel)) << "the next opening did not build the window again";
        EXPECT_FALSE(app.window_visible(kLabel));
        app.destroy_window(kLabel);
      });
    }
  });
}

TEST(NotesWindow, AnOpeningDuringTheCloseBuildsTheWindowAgainOnceItIsGone) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::run_with_app_loop([](app::App app) {
    open_notes_window(app);
    set_flush(app, "() => new Promise((done) => setTimeout(done, 500))");
    GtkWindow* first = nullptr;
    app.run_on_main_wait([&] {
      first = app.gtk_window(kLabel);
      on_window_event(app, {app::WindowEventKind::close_requested, std::string(kLabel)});
      // The user's second close click while the save runs changes nothing.
      EXPECT_TRUE(on_window_event(app, {app::WindowEventKind::close_requested, std::string(kLabel)}));
    });
    open_notes_window(app);
    EXPECT_TRUE(on_main(app, [&] { return app.gtk_window(kLabel) == first; })) << "built beside the closing window";
    // The new build is hidden and then shown by its own fallback, as any new build.
    ASSERT_TRUE(test::wait_until(std::chrono::seconds(20), [&] {
      return on_main(app, [&] { return app.gtk_window(kLabel) != first && app.window_visible(kLabel); });
    })) << "no new window after the close";
  });
}

}  // namespace
}  // namespace qm::notes
