// Failures caught where nothing may be thrown (C callbacks of Wayland, GLib and WebKit) leave a line in
// the log. Where only a lack of memory can throw, it is made to happen: while `failing` is set, every
// allocation of this thread fails.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

#include "clipboard/wayland_offers.h"
#include "desktop_support.h"
#include "keys/portal_keys.h"

namespace {
thread_local bool failing = false;
}  // namespace

void* operator new(std::size_t size) {
  if (failing) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

namespace qm {
namespace {

// Runs `body` with every allocation of this thread failing.
template <class Body>
void without_memory(Body body) {
  failing = true;
  body();
  failing = false;
}

TEST(FailureLogs, AWaylandOfferWithATypeLostIsNeverReadAndSaysSo) {
  wayland::OfferTypes offers;
  testing::internal::CaptureStderr();
  without_memory([&] { offers.offered(1); });
  offers.typed(1, "text/plain");
  offers.offered(2);
  offers.typed(2, "x-kde-passwordManagerHint");
  without_memory([&] { offers.typed(2, "text/plain"); });
  offers.typed(2, "UTF8_STRING");
  offers.offered(3);
  offers.typed(3, "text/plain");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[wayland] a clipboard offer could not be noted; it is not read\n"
            "[wayland] a type of a clipboard offer could not be noted; the offer is not read\n");
  EXPECT_EQ(offers.types(1), std::nullopt);
  EXPECT_EQ(offers.types(2), std::nullopt) << "read without one of its types";
  EXPECT_EQ(offers.types(3), std::vector<std::string>{"text/plain"});
  offers.dropped(3);
  EXPECT_EQ(offers.types(3), std::nullopt);
}

TEST(FailureLogs, APortalShortcutWhoseActionFailsSaysSo) {
  app::App app = app::App::detached({});
  testing::internal::CaptureStderr();
  // A label's shortcut: its action makes the view's name.
  without_memory([&] { portal::run_activated(app, "label:a-label-with-a-long-name"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[hotkeys] a portal shortcut's action failed\n");
}

// How a picture at `uri` ends in the page of `label`: 1 loaded, 0 answered with no picture, -1 until
// the page can ask. (A fetch would not see the status: the scheme's answers carry no CORS headers.)
int picture_outcome(const app::App& app, const std::string& label, const std::string& uri) {
  using Answer = std::shared_ptr<std::atomic<int>>;
  auto answer = std::make_shared<std::atomic<int>>(-2);
  const std::string body = "return await new Promise((done) => { const picture = new Image(); "
                           "picture.onload = () => done(1); picture.onerror = () => done(0); picture.src = '" +
                           uri + "'; });";
  app.run_on_main_wait([&] {
    WebKitWebView* view = app.web_view(label);
    if (view == nullptr) return answer->store(-1);
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Answer> out(static_cast<Answer*>(data));
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          (*out)->store(value != nullptr && jsc_value_is_number(value) ? jsc_value_to_int32(value) : -1);
          if (value != nullptr) g_object_unref(value);
        },
        new Answer(answer));
  });
  test::wait_until(std::chrono::seconds(10), [&] { return answer->load() != -2; });
  return answer->load();
}

// A page's scheme whose handler throws still answers (500); a window event whose handler throws gets the
// default. Each leaves a line, without the reason, which may quote what was asked.
TEST(AppLoopX11, SchemeAndWindowEventHandlersThatFailAreLogged) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  app::WindowConfig picker;
  picker.label = "picker";
  picker.page = "hud.html";
  app::Config config;
  config.identifier = "com.quillmoorapp.desktop";
  config.windows = {picker};
  std::atomic<int> closes{0};
  int status = -1;
  app::Builder builder;
  builder.scheme("qmitem", [](app::App, app::SchemeRequest, app::Respond) {
    throw std::runtime_error("no picture at /home/someone/private.png");
  });
  builder.on_window_event([&](app::App, const app::WindowEvent& event) -> bool {
    if (event.kind != app::WindowEventKind::close_requested) return false;
    ++closes;
    throw std::runtime_error("closing /home/someone/private.png");
  });
  builder.setup([&](app::App app) -> Result<void> {
    std::thread([&, app] {
      test::wait_until(std::chrono::seconds(30), [&] {
        status = picture_outcome(app, "picker", "qmitem://localhost/x.png");
        return status >= 0;
      });
      app.run_on_main_wait([&] { gtk_window_close(app.gtk_window("picker")); });
      test::wait_until(std::chrono::seconds(10), [&] { return closes.load() > 0; });
      app.exit(0);
    }).detach();
    return {};
  });
  testing::internal::CaptureStderr();
  auto ran = builder.run(config);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_EQ(status, 0) << "the picture's request was not answered";
  EXPECT_EQ(closes.load(), 1);
  EXPECT_NE(log.find("[app] the handler of a URI scheme failed\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[app] the handler of a window event failed\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("private.png"), std::string::npos) << log;
}

}  // namespace
}  // namespace qm
