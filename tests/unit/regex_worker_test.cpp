// The regex tester's matcher in WebKitGTK as the shell serves it: a module worker started from the
// page scheme under the shell's content security policy, its script served as JavaScript.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/shell.h"
#include "desktop_support.h"

namespace qm {
namespace {

constexpr const char* kLabel = "regex-worker";

// Runs an async function body in the window's page and answers the text its promise gives ("" when
// it failed or gave no text).
std::string await_in_page(const app::App& app, const char* body) {
  struct Wait {
    std::mutex mutex;
    std::optional<std::string> answer;
  };
  auto wait = std::make_shared<Wait>();
  app.run_on_main_wait([&] {
    WebKitWebView* view = app.web_view(kLabel);
    if (view == nullptr) {
      wait->answer = "";
      return;
    }
    webkit_web_view_call_async_javascript_function(
        view, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Wait>> waiting(static_cast<std::shared_ptr<Wait>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          std::string text;
          if (value != nullptr && jsc_value_is_string(value)) {
            char* chars = jsc_value_to_string(value);
            text = chars;
            g_free(chars);
          } else if (error != nullptr) {
            text = std::string("script failed: ") + error->message;
          }
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) g_error_free(error);
          std::lock_guard lock((*waiting)->mutex);
          (*waiting)->answer = text;
        },
        new std::shared_ptr<Wait>(wait));
  });
  test::wait_until(std::chrono::seconds(30), [&] {
    std::lock_guard lock(wait->mutex);
    return wait->answer.has_value();
  });
  std::lock_guard lock(wait->mutex);
  return wait->answer.value_or("");
}

// The page under the policy (no eval), then the worker the tester makes, asked for an empty pattern (its
// word that it has started is passed over).
constexpr const char* kProbe = R"js(
  if (location.protocol !== "qmapp:" || document.readyState !== "complete") return "";
  try {
    new Function("return 1")();
    return "the page runs without the shell's policy";
  } catch {}
  const { regexWorker } = await import("./src/drawer/panels/devpanels.js");
  const worker = regexWorker();
  const reply = await new Promise((resolve) => {
    worker.addEventListener("message", (event) => {
      if (!event.data?.ready) resolve(JSON.stringify(event.data));
    });
    worker.addEventListener("error", (event) => resolve("the worker failed: " + (event.message || "no script")));
    setTimeout(() => resolve("the worker never answered"), 15000);
    worker.postMessage({ generation: 7, pattern: "(b)(c)|x*", ignoreCase: false, sample: "abc" });
  });
  worker.terminate();
  return reply;
)js";

TEST(RegexWorkerWebKit, ModuleWorkerStartsFromThePageSchemeUnderThePolicy) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  app::Config config = shell::app_config();
  ASSERT_FALSE(config.content_security_policy.empty());
  app::WindowConfig window;
  window.label = kLabel;
  window.page = "hud.html";
  window.title = "Regex worker";
  window.width = 480;
  window.height = 240;
  config.windows = {window};
  std::string answer;
  app::Builder builder;
  builder.setup([&answer](app::App app) -> Result<void> {
    std::thread([app, &answer] {
      test::wait_until(std::chrono::seconds(60), [&] {
        answer = await_in_page(app, kProbe);
        return !answer.empty();
      });
      app.exit(0);
    }).detach();
    return {};
  });
  auto ran = builder.run(config);
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_EQ(answer, R"({"generation":7,"invalid":false,"ranges":[[0,0],[1,3],[3,3]],"groups":[]})");
}

}  // namespace
}  // namespace qm
