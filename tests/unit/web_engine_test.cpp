// Windows whose pages share one web process, on a real display (run by tests/desktop/web_engine_test.sh):
// one process for all of them, each its own page; when that process ends, every window stays and its
// page loads again, at the address it had, in one web process again.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/app.h"
#include "desktop_support.h"

namespace qm::app {
namespace {

// The web processes this test process started.
std::set<pid_t> web_processes() {
  std::set<pid_t> found;
  const std::string self = std::to_string(::getpid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "WebKitWebProces") found.insert(pid);
    }
  }
  return found;
}

// Runs an async function body in a window's page; true when it answered true.
bool page_says(App app, const std::string& label, const char* body) {
  using Answer = std::shared_ptr<std::atomic<int>>;
  auto answer = std::make_shared<std::atomic<int>>(-1);
  app.run_on_main_wait([&] {
    WebKitWebView* view = app.web_view(label);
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

TEST(WebEngine, WindowsShareOneProcessAndComeBackWithTheirPagesWhenItEnds) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  // The drawer of run_with_app_loop ("picker", hud.html) and two windows that share its engine, one of
  // them shown with a page whose address carries its state.
  struct Made {
    const char* label;
    const char* page;
  };
  const Made made[] = {{"palette", "hud.html#palette%20text"}, {"notes", "notes.html"}};
  test::run_with_app_loop([&](App app) {
    std::map<std::string, GtkWindow*> windows;
    app.run_on_main_wait([&] {
      for (const auto& m : made) {
        WindowConfig config;
        config.label = m.label;
        config.page = m.page;
        config.title = m.label;
        config.visible = std::string(m.label) == "palette";
        config.shares_engine_with = "picker";
        ASSERT_TRUE(app.create_window(config));
      }
      for (const char* label : {"picker", "palette", "notes"}) windows[label] = app.gtk_window(label);
    });
    const std::map<std::string, std::string> pages = {
        {"picker", "/hud.html"}, {"palette", "/hud.html#palette%20text"}, {"notes", "/notes.html"}};
    auto all_loaded = [&] {
      for (const auto& [label, page] : pages) {
        const std::string check = "return document.readyState === 'complete' && location.pathname + location.hash === '" +
                                  page + "' && !window.beforeTheEnd;";
        if (!page_says(app, label, check.c_str())) return false;
      }
      return true;
    };
    ASSERT_TRUE(test::wait_until(std::chrono::seconds(30), all_loaded)) << "the pages never loaded";
    const auto before = web_processes();
    ASSERT_EQ(before.size(), 1u) << "the three pages have " << before.size() << " web processes";

    // A mark in each page, gone once the page has loaded again.
    for (const auto& [label, page] : pages) ASSERT_TRUE(page_says(app, label, "window.beforeTheEnd = true; return true;"));
    ::kill(*before.begin(), SIGKILL);
    EXPECT_TRUE(test::wait_until(std::chrono::seconds(30), all_loaded)) << "not every page came back after the crash";
    const auto after = web_processes();
    EXPECT_EQ(after.size(), 1u) << "after the crash the pages have " << after.size() << " web processes";
    EXPECT_NE(after, before);
    app.run_on_main_wait([&] {
      for (const auto& [label, window] : windows) EXPECT_EQ(app.gtk_window(label), window) << label << " was made again";
      EXPECT_TRUE(app.window_visible("palette")) << "the shown window was hidden";
      EXPECT_FALSE(app.window_visible("notes")) << "the hidden window was shown";
    });
    // The pages still reach the shell: their bridge came back with them.
    EXPECT_TRUE(page_says(app, "notes", "return typeof window.__QUILLMOOR__?.__dispatch === 'function';"));
  });
}

}  // namespace
}  // namespace qm::app
