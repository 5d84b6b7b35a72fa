/*
 * Tests the message window: first the pure helpers that build its page address, place and size it
 * on a monitor, time how long a message stays, shorten paths and preview clips, then WebKitGTK
 * checks on a real display. The display tests run inside test::run_with_app_loop and reach the UI
 * thread only through app.run_on_main_wait. evaluate runs page script there and polls for its JSON
 * answer, so every page check is a retry loop with a timeout. These checks confirm that the pages
 * draw in Inter, that successive messages reuse one window, page and web process without taking
 * the focus, and that long messages wrap while the window height follows what the page asks for.
 */
#include "windows/hud.h"

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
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

// The text travels percent-encoded in the fragment, with the display time in ms and the solid flag
// in the query; percent_encode keeps only ASCII letters and digits, so even -_.~ are escaped and ü
// becomes its two UTF-8 bytes %C3%BC.
TEST(HudPage, TextTravelsPercentEncodedWithItsTimeAndSolidWithoutCompositor) {
  using std::chrono::milliseconds;
  EXPECT_EQ(hud_page("a b&c", true, milliseconds(1450)), "hud.html?ms=1450#a%20b%26c");
  EXPECT_EQ(hud_page("a b&c", false, milliseconds(5250)), "hud.html?solid&ms=5250#a%20b%26c");
  EXPECT_EQ(percent_encode("Zz09-_.~ü"), "Zz09%2D%5F%2E%7E%C3%BC");
  EXPECT_EQ(percent_encode(""), "");
}

// The expected points follow x = left + (width − 640·scale)/2 and y = top + height − (96 + window
// height)·scale, truncated: at scale 1 on 1280×800 that is (1280−640)/2 = 320 and 800 − 628 = 172;
// at scale 1.25 on 1920×1080, (1920−800)/2 = 560 and 172·1.25 = 215.
TEST(HudOrigin, CentredAndLiftedOnEachMonitor) {
  struct Row {
    const char* name;
    double x, y, w, h, scale;
    int window_height;
    Point expected;
  };
  // For the odd width, (1281−640)/2 = 320.5 truncates to 320 and the top of 100 moves y to 728; a
  // 110 px window lifts the top by 96 + 110 = 206, doubled to 412 at scale 2.
  const Row rows[] = {
      {"scale 2 right of another", 1920, 0, 2560, 1440, 2, kHeight, {2560, 1440 - 344}},
      {"scale 1 at the origin", 0, 0, 1280, 800, 1, kHeight, {320, 628}},
      {"odd width truncates", 0, 100, 1281, 800, 1, kHeight, {320, 728}},
      {"fractional scale", 0, 0, 1920, 1080, 1.25, kHeight, {560, 1080 - 215}},
      // A taller window keeps the bottom edge 96 px up and grows upwards.
      {"three lines", 0, 0, 1920, 1080, 1, 110, {640, 1080 - 206}},
      {"taller at scale 2", 0, 0, 2560, 1440, 2, 110, {640, 1440 - 412}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Point p = hud_origin(row.x, row.y, row.w, row.h, row.scale, row.window_height);
    EXPECT_EQ(p.x, row.expected.x);
    EXPECT_EQ(p.y, row.expected.y);
  }
  // window_height_for rounds the page's height up (108.2 gives 109), holds it between kHeight and
  // kMaxHeight, and falls back to kHeight for NaN.
  EXPECT_EQ(window_height_for(40), kHeight);
  EXPECT_EQ(window_height_for(108.2), 109);
  EXPECT_EQ(window_height_for(5000), kMaxHeight);
  EXPECT_EQ(window_height_for(std::nan("")), kHeight);
}

// The time a message stays: 1 s plus 250 ms a word, at least 1.45 s and at most 10 s.
TEST(HudShownFor, GrowsWithTheWordsBetweenAFloorAndACap) {
  struct Row {
    const char* name;
    std::string text;
    long ms;
  };
  // Six words give 1000 + 6·250 = 2500 ms, the 17-word keys notice 5250; one word's 1250 is lifted
  // to the 1450 floor, and 200 words' 51000 is cut to 10000.
  const Row rows[] = {
      {"empty", "", 1450},
      {"one word keeps the floor", "Restored", 1450},
      {"two words", "Stopped collecting", 1500},
      {"copied", "Copied. Press Ctrl V to paste", 2500},
      {"white space runs are one gap", "  Copied.\n\tPress   Ctrl V to paste ", 2500},
      {"the keys notice", "This desktop gives Quillmoor no global keys. Bind “quillmoor open” to a key in its own settings.",
       5250},
      // A piece counts once per started 10 characters: 52 characters read as 6 words.
      {"a path", "~/.local/share/com.quillmoorapp.desktop/quillmoor.db", 2500},
      // CJK counts 5 to a character: 12 characters are 6 words.
      {"ideographs", "\u5DF2\u590D\u5236\u3002\u6309\u4E0B\u7C98\u8D34\u5373\u53EF\u4F7F\u7528", 2500},
      // Hangul puts spaces between its words: a syllable is one character, five words here.
      {"hangul", "\uBCF5\uC0AC\uB428. Ctrl V\uB97C \uB20C\uB7EC \uBD99\uC5EC\uB123\uAE30", 2250},
      {"capped", std::string(2000, 'a'), 10000},
      {"many words capped", [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "word ";
         return s;
       }(), 10000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(shown_for(row.text).count(), row.ms);
  }
}

// Home becomes ~ only where a path starts with the whole of it (a trailing slash in home is
// ignored, a longer sibling name is not home); a long path shrinks to its first folder, … and its
// last two parts, while short paths and slashes inside words are left alone.
TEST(HudReadablePaths, HomeAsTildeAndLongMiddlesElided) {
  struct Row {
    const char* name;
    std::string text, home, expected;
  };
  const std::string db = "/home/ann/.local/share/com.quillmoorapp.desktop/quillmoor.db";
  const Row rows[] = {
      {"database in home", "The database " + db + " could not be opened: file is not a database.", "/home/ann",
       "The database ~/.local/share/com.quillmoorapp.desktop/quillmoor.db could not be opened: file is not a "
       "database."},
      {"home with a slash and a space", "at /home/Ann Lee/x/q.db.", "/home/Ann Lee/", "at ~/x/q.db."},
      {"home alone", "in /home/ann", "/home/ann", "in ~"},
      {"a neighbour of home is not home", "/home/anna/q.db", "/home/ann", "/home/anna/q.db"},
      {"long path outside home", "The database /srv/data/quillmoor/users/shared/profiles/default/storage/quillmoor.db "
       "was written", "/home/ann", "The database /srv/…/storage/quillmoor.db was written"},
      {"long path in home, quoted", "“/home/ann/a-rather-long-folder-name/and-another-one/and-a-third/quillmoor.db”",
       "/home/ann", "“~/…/and-a-third/quillmoor.db”"},
      {"no home known, 60 characters are not long", "The database " + db + ": gone", "",
       "The database " + db + ": gone"},
      {"a slash inside a word is no path", "and/or 1/2 a/b", "/home/ann", "and/or 1/2 a/b"},
      {"short path untouched", "(/tmp/x.db)", "/home/ann", "(/tmp/x.db)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(readable_paths(row.text, row.home), row.expected);
  }
}

// Every white-space run, no-break space included, becomes one space, the ends are trimmed and 24
// UTF-8 characters kept; a lone lead byte 0xE0 counts as one character and does not swallow the
// letters after it, so 23 of them remain.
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
  // Shared between this thread and the script callback: the callback holds its own heap-allocated
  // shared_ptr, so Wait outlives a caller that gave up after the timeout, and the callback deletes
  // that pointer when it is done.
  struct Wait {
    std::mutex mutex;
    std::optional<std::string> answer;
  };
  auto wait = std::make_shared<Wait>();
  // The view lookup and the script start must run on the UI thread; a missing window answers "" at
  // once.
  app.run_on_main_wait([&] {
    WebKitWebView* view = app.web_view(label);
    if (view == nullptr) {
      wait->answer = "";
      return;
    }
    // The result comes back asynchronously on the UI thread; only a string result is kept, and
    // anything else, an error included, leaves text empty.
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
          // The lock pairs with the polling below, which reads answer from the test thread.
          std::lock_guard lock((*waiting)->mutex);
          (*waiting)->answer = text;
          delete waiting;
        },
        new std::shared_ptr<Wait>(wait));
  });
  // Polls for up to 10 s; after a timeout answer is still empty and value_or gives "".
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
  // Answers "" until the page is loaded from the qmapp: scheme, then measures one text at 40 px
  // with the whole font stack and with the stack minus its first family; differing widths mean the
  // first family is really drawn.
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
      // The label comes from the page name's length, 16 and 10, so the two windows never share a
      // label.
      std::string label = "fonts-" + std::to_string(page.size());
      app.run_on_main_wait([&] {
        app::WindowConfig config;
        config.label = label;
        config.page = page;
        config.width = 640;
        config.height = 200;
        // ASSERT here leaves only the lambda, so after a failed create the loop still goes on to
        // poll for an answer.
        ASSERT_TRUE(app.create_window(config));
      });
      std::string answer;
      // evaluate answers "" both before the page is ready and on failure, so this retries until
      // the probe returns its JSON or 20 s pass.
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

// The focused window's name as xdotool prints it; the test compares it before and after each
// message to see that the message window never takes the focus.
std::string focused_window() { return test::run_program({"xdotool", "getwindowfocus", "getwindowname"}).out; }

// Two messages in a row on a desktop where another window has the focus: the second reuses the
// first one's window and page, shows its own text, starts no web process and never takes the focus.
TEST(HudWebKit, MessagesShareOneWindowAndPage) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  // The recorder's window holds the focus first, so there is another focused window for the
  // message window to stay away from.
  test::TempDir folder;
  test::KeyRecorder recorder(folder.path);
  ASSERT_TRUE(recorder.saw("ready")) << "the key recorder never had the focus";
  const std::string focus = focused_window();
  test::run_with_app_loop([&](app::App app) {
    // Reads visibility and the X window id on the UI thread; the id stays 0 while the window has
    // no GdkWindow.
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
      // Both sides are JSON string texts, so the page's textContent must match the message
      // character for character.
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

    // Markup characters must reach the page as plain text, not as elements.
    show("second <b>&</b> ü");
    EXPECT_EQ(on_screen().xid, first.xid) << "the second message has a window of its own";
    // An unchanged set of WebKit child processes shows the page was reused rather than a new one
    // started.
    EXPECT_EQ(web_processes(), processes) << "the second message started a web process";
    EXPECT_EQ(focused_window(), focus) << "a message window took the focus";

    // Nothing here hides the window: it must go on its own, and its X window must survive for the
    // next message.
    EXPECT_TRUE(test::wait_until(std::chrono::seconds(10), [&] { return !on_screen().visible; }))
        << "the message did not go by itself";
    EXPECT_EQ(on_screen().xid, first.xid) << "the window is kept for the next message";
    EXPECT_EQ(focused_window(), focus);
  });
}

// Long messages in the shell's message window, under X without a compositor (the solid form) and
// under sway (a layer-shell overlay with the strip in a transparent page): each wraps inside the
// strip, the window grows to hold it (up to its bound) and the text stays inside the window; a short
// one keeps the usual size. With QM_HUD_SHOTS set, each shown message is saved there as a picture.
TEST(HudWebKit, LongMessagesWrapAndTheWindowFitsThem) {
  // Runs under Wayland when QM_TEST_WAYLAND is set, and otherwise needs an X display.
  if (std::getenv("QM_TEST_WAYLAND") == nullptr) QM_NEEDS_DISPLAY("QM_TEST_X11");
  const char* shots = std::getenv("QM_HUD_SHOTS");
  struct Row {
    const char* name;
    std::string text;
    bool grows;
    bool after_hidden = false;
  };
  // grows marks texts that must wrap to two or more lines and raise the window above kHeight;
  // after_hidden makes the row first wait until the previous message has gone, so the window
  // returns at the new text's size.
  const Row rows[] = {
      {"keys notice",
       "This desktop gives Quillmoor no global keys. Bind “quillmoor open” to a key in its own settings.", true},
      {"cannot save clips",
       "Quillmoor cannot save clips: " +
           readable_paths("The database /home/ann/.local/share/com.quillmoorapp.desktop/quillmoor.db could not be "
                          "opened: file is not a database.",
                          "/home/ann"),
       true},
      {"one long word", "Clipboard ← " + std::string(150, 'x'), true},
      {"ideographs", [] {
         std::string s;
         for (int i = 0; i < 12; ++i) s += "剪贴板中的内容已经保存好了，";
         return s;
       }(), true},
      {"short", "Copied. Press Ctrl V to paste", false},
      // Once the window has gone, it comes back at the size of its new text, both ways.
      {"long after a short one had gone", "This desktop gives Quillmoor no global keys. Bind “quillmoor open” to a "
       "key in its own settings.", true, true},
      {"short after a long one had gone", "Stopped collecting", false, true},
  };
  // Answers "" until the strip exists and the page is loaded; fits needs no overflow and the
  // text's box inside the strip and both inside the page, with half a pixel of leeway; lines
  // divides the text height by the line height, and asked is the height the page's own function
  // wants for this width, or null.
  const char* probe = R"js(
    (() => {
      const strip = document.querySelector(".hud");
      if (!strip || document.readyState !== "complete") return "";
      const range = document.createRange();
      range.selectNodeContents(strip);
      const t = range.getBoundingClientRect(), s = strip.getBoundingClientRect();
      const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 &&
                               a.bottom <= b.bottom + 0.5;
      const page = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
      return JSON.stringify({
        text: strip.textContent, width: innerWidth, height: innerHeight,
        fits: strip.scrollWidth <= strip.clientWidth && strip.scrollHeight <= strip.clientHeight &&
              inside(t, s) && inside(t, page) && inside(s, page),
        lines: Math.round(t.height / parseFloat(getComputedStyle(strip).lineHeight)),
        asked: typeof quillmoorHudHeight === "function" ? quillmoorHudHeight(innerWidth) : null,
      });
    })())js";
  test::run_with_app_loop([&](app::App app) {
    int shot = 0;
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      if (row.after_hidden) {
        bool visible = true;
        EXPECT_TRUE(test::wait_until(std::chrono::seconds(20), [&] {
          app.run_on_main_wait([&] { visible = app.window_visible(kLabel); });
          return !visible;
        })) << "the last message did not go";
      }
      show_hud_message(app, row.text);
      // The window shows once the page has measured the text, at the height the page asks for.
      Json seen;
      // Retries until the page shows this row's text, it fits, the page height equals the GTK
      // allocation, and that allocation is what window_height_for makes of the asked height; a
      // hidden window is not probed.
      bool fitted = test::wait_until(std::chrono::seconds(20), [&] {
        bool visible = false;
        int allocated = 0;
        app.run_on_main_wait([&] {
          visible = app.window_visible(kLabel);
          if (GtkWindow* window = app.gtk_window(kLabel)) allocated = gtk_widget_get_allocated_height(GTK_WIDGET(window));
        });
        std::string answer = visible ? evaluate(app, std::string(kLabel), probe) : "";
        if (answer.empty()) return false;
        seen = Json::parse(answer);
        return seen["text"] == row.text && seen["fits"] == true && seen["height"] == allocated &&
               seen["asked"].is_number() && allocated == window_height_for(seen["asked"].get<double>());
      });
      EXPECT_TRUE(fitted) << "the text is not all inside its window: " << seen.dump();
      // The size checks below would read a stale or partial seen, so a row that never fitted is
      // skipped.
      if (!fitted) continue;
      const int height = seen["height"].get<int>();
      EXPECT_EQ(seen["width"], kWidth);
      if (row.grows) {
        EXPECT_GT(height, kHeight) << seen.dump();
        EXPECT_GE(seen["lines"].get<int>(), 2) << seen.dump();
      } else {
        EXPECT_EQ(height, kHeight) << seen.dump();
      }
      EXPECT_LE(height, kMaxHeight);
      // Pictures are taken only when QM_HUD_SHOTS names a folder: of the X window with
      // ImageMagick's import when there is one, otherwise of the whole screen with grim, as under
      // sway.
      if (shots != nullptr) {
        const std::string file = std::string(shots) + "/hud-" + std::to_string(++shot) + ".png";
        unsigned long xid = 0;
        app.run_on_main_wait([&] {
          GtkWindow* window = app.gtk_window(kLabel);
          GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
          if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) xid = gdk_x11_window_get_xid(gdk);
        });
        if (xid != 0) test::run_program({"import", "-window", std::to_string(xid), file});
        else test::run_program({"grim", file});
      }
    }
  });
}

}  // namespace
}  // namespace qm::hud
