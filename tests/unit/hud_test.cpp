#include "windows/hud.h"

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <unistd.h>

#include "desktop_support.h"

namespace qm::hud {
namespace {

TEST(HudPage, TextTravelsPercentEncodedAndSolidWithoutCompositor) {
  EXPECT_EQ(hud_page("a b&c", true), "hud.html#a%20b%26c");
  EXPECT_EQ(hud_page("a b&c", false), "hud.html?solid#a%20b%26c");
  EXPECT_EQ(percent_encode("Zz09-_.~ü"), "Zz09%2D%5F%2E%7E%C3%BC");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(HudOrigin, CentredAndLiftedOnEachMonitor) {
  struct Row {
    const char* name;
    double x, y, w, h, scale;
    Point expected;
  };
  const Row rows[] = {
      {"scale 2 right of another", 1920, 0, 2560, 1440, 2, {2560, 1440 - 344}},
      {"scale 1 at the origin", 0, 0, 1280, 800, 1, {320, 628}},
      {"odd width truncates", 0, 100, 1281, 800, 1, {320, 728}},
      {"fractional scale", 0, 0, 1920, 1080, 1.25, {560, 1080 - 215}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Point p = hud_origin(row.x, row.y, row.w, row.h, row.scale);
    EXPECT_EQ(p.x, row.expected.x);
    EXPECT_EQ(p.y, row.expected.y);
  }
}

TEST(ClipPreviewText, CollapsesWhiteSpaceAndKeeps24Characters) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"runs collapse", "  one\ntwo\tthree    four ", "one two three four"},
      {"thirty letters", std::string(30, 'x'), std::string(24, 'x')},
      {"characters not bytes", "äöüäöüäöüäöüäöüäöüäöüäöüäöü", "äöüäöüäöüäöüäöüäöüäöüäöü"},
      {"no-break space is white space", "a\xC2\xA0\xC2\xA0" "b", "a b"},
      {"only white space", " \n\t ", ""},
      {"a broken lead byte is one character", "\xE0" + std::string(30, 'a'), "\xE0" + std::string(23, 'a')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(clip_preview_text(row.text), row.expected);
  }
}

// Runs a script in a window's page on the UI thread and answers its JSON text ("" when it failed).
std::string evaluate(const app::App& app, const std::string& label, const std::string& script) {
  struct Wait {
    std::mutex mutex;
    std::optional<std::string> answer;
  };
  auto wait = std::make_shared<Wait>();
  app.run_on_main_wait([&] {
    WebKitWebView* view = app.web_view(label);
    if (view == nullptr) {
      wait->answer = "";
      return;
    }
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* waiting = static_cast<std::shared_ptr<Wait>*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          std::string text;
          if (value != nullptr && jsc_value_is_string(value)) {
            char* chars = jsc_value_to_string(value);
            text = chars;
            g_free(chars);
          }
          if (value != nullptr) g_object_unref(value);
          std::lock_guard lock((*waiting)->mutex);
          (*waiting)->answer = text;
          delete waiting;
        },
        new std::shared_ptr<Wait>(wait));
  });
  test::wait_until(std::chrono::seconds(10), [&] {
    std::lock_guard lock(wait->mutex);
    return wait->answer.has_value();
  });
  std::lock_guard lock(wait->mutex);
  return wait->answer.value_or("");
}

// The pages as the shell serves them, in WebKitGTK: their text is drawn in Inter, not in the next
// font of the stack (a missing Inter still passes document.fonts.check, so widths decide).
TEST(HudWebKit, PagesDrawTheirTextInInter) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  const char* probe = R"js(
    (() => {
      if (location.protocol !== "qmapp:" || document.readyState !== "complete") return "";
      const target = document.querySelector(".hud") || document.body;
      const stack = getComputedStyle(target).fontFamily;
      const width = (family) => {
        const span = document.createElement("span");
        span.style.cssText = "position: absolute; white-space: nowrap; font-size: 40px";
        span.style.fontFamily = family;
        span.textContent = "Illegal quillmoor 0123456789";
        document.body.append(span);
        const w = span.getBoundingClientRect().width;
        span.remove();
        return w;
      };
      const rest = stack.split(",").slice(1).join(",");
      return JSON.stringify({ stack, page: location.href, check: document.fonts.check("16px Inter"),
                              inter: width(stack), fallback: width(rest) });
    })())js";
  test::run_with_app_loop([&](app::App app) {
    for (std::string page : {"hud.html#Illegal", "index.html"}) {
      SCOPED_TRACE(page);
      std::string label = "fonts-" + std::to_string(page.size());
      app.run_on_main_wait([&] {
        app::WindowConfig config;
        config.label = label;
        config.page = page;
        config.width = 640;
        config.height = 200;
        ASSERT_TRUE(app.create_window(config));
      });
      std::string answer;
      EXPECT_TRUE(test::wait_until(std::chrono::seconds(20), [&] {
        answer = evaluate(app, label, probe);
        return !answer.empty();
      })) << "the page never finished loading";
      if (answer.empty()) continue;
      Json fonts = Json::parse(answer);
      EXPECT_TRUE(fonts["stack"].get<std::string>().starts_with("Inter")) << answer;
      EXPECT_TRUE(fonts["check"].get<bool>()) << answer;
      EXPECT_NE(fonts["inter"].get<double>(), fonts["fallback"].get<double>())
          << "the text falls back past Inter (is fonts-inter installed?) " << answer;
      app.run_on_main_wait([&] { app.destroy_window(label); });
    }
  });
}

// This process's WebKit web processes.
std::set<std::string> web_processes() {
  std::set<std::string> found;
  std::string self = "/proc/" + std::to_string(::getpid());
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(self + "/task", error)) {
    std::ifstream children(task.path() / "children");
    for (std::string pid; children >> pid;) {
      std::ifstream comm("/proc/" + pid + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.starts_with("WebKitWebProc")) found.insert(pid);
    }
  }
  return found;
}

std::string focused_window() { return test::run_program({"xdotool", "getwindowfocus", "getwindowname"}).out; }

// Two messages in a row on a desktop where another window has the focus: the second reuses the
// first one's window and page, shows its own text, starts no web process and never takes the focus.
TEST(HudWebKit, MessagesShareOneWindowAndPage) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir folder;
  test::KeyRecorder recorder(folder.path);
  ASSERT_TRUE(recorder.saw("ready")) << "the key recorder never had the focus";
  const std::string focus = focused_window();
  test::run_with_app_loop([&](app::App app) {
    auto on_screen = [&] {
      struct Seen {
        bool visible = false;
        unsigned long xid = 0;
      } seen;
      app.run_on_main_wait([&] {
        seen.visible = app.window_visible(kLabel);
        if (GtkWindow* window = app.gtk_window(kLabel)) {
          if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) seen.xid = gdk_x11_window_get_xid(gdk);
        }
      });
      return seen;
    };
    // Shows a message: the window is on screen at once, the page has the text soon after.
    auto show = [&](const std::string& text) {
      show_hud_message(app, text);
      EXPECT_TRUE(test::wait_until(std::chrono::seconds(10), [&] { return on_screen().visible; }))
          << text << " was never on screen";
      std::string want = Json(text).dump();
      std::string seen;
      bool arrived = test::wait_until(std::chrono::seconds(20), [&] {
        seen = evaluate(app, std::string(kLabel),
                        "document.readyState === 'complete' ? JSON.stringify(document.querySelector('.hud')"
                        ".textContent) : ''");
        return seen == want;
      });
      EXPECT_TRUE(arrived) << "the page shows " << seen << ", not " << want;
      return arrived;
    };

    ASSERT_TRUE(show("first message"));
    auto first = on_screen();
    auto processes = web_processes();
    EXPECT_EQ(focused_window(), focus);

    show("second <b>&</b> ü");
    EXPECT_EQ(on_screen().xid, first.xid) << "the second message has a window of its own";
    EXPECT_EQ(web_processes(), processes) << "the second message started a web process";
    EXPECT_EQ(focused_window(), focus) << "a message window took the focus";

    EXPECT_TRUE(test::wait_until(std::chrono::seconds(10), [&] { return !on_screen().visible; }))
        << "the message did not go by itself";
    EXPECT_EQ(on_screen().xid, first.xid) << "the window is kept for the next message";
    EXPECT_EQ(focused_window(), focus);
  });
}

}  // namespace
}  // namespace qm::hud
