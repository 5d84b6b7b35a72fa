// The Notes window. Every window operation runs on the UI thread; the waits are timers, so no thread
// sleeps for the fallback or the close. Builds are numbered, so a timer of an earlier build never acts
// on the window built after it.
//
// A close hides the window at once, then lets the page run its pending save (a note typed just
// before the close would be lost otherwise) and destroys the window when the page answers or at
// kFlushDeadline, whichever comes first. An opening during that time builds the window again
// once the old one is gone.
#include "windows/notes.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/window_geometry.h"
#include "windows/activate.h"
#include "windows/drawer.h"

namespace qm::notes {

namespace {

constexpr std::string_view kTag = "[notes] ";
// A page without the function, or whose function fails, is closed all the same.
constexpr std::string_view kFlush =
    "if (typeof window.qmFlushNotes === 'function') await window.qmFlushNotes();\nreturn true;";

// UI thread only.
struct WindowState {
  uint64_t build = 0;                 // the number of the window built last
  std::optional<uint64_t> closing;    // the build whose close waits for the page
  bool reopen = false;                // an opening came during that close
};

std::shared_ptr<WindowState> cell(const app::App& app) { return app.state_or_make<WindowState>(); }

void open_on_main(const app::App& app) {
  auto state = cell(app);
  if (GtkWindow* window = app.gtk_window(kLabel)) {
    if (state->closing) {
      state->reopen = true;
      return;
    }
    gtk_window_deiconify(window);
    raise_window(app, kLabel);
    return;
  }
  if (auto made = app.create_window(window_config()); !made) return log_line(kTag, made.error().text);
  show_notes_fallback(app, ++state->build);
}

// Ends a close; an opening that came meanwhile builds the window again.
void end_close(const app::App& app) {
  auto state = cell(app);
  state->closing.reset();
  if (std::exchange(state->reopen, false)) app.run_on_main([app] { open_on_main(app); });
}

void finish_close(const app::App& app, uint64_t build, bool timed_out) {
  auto state = cell(app);
  if (state->closing != build || state->build != build) return;
  if (timed_out) log_line(kTag, "the page did not finish its last save in time; closing anyway");
  app.destroy_window(kLabel);
  end_close(app);
}

struct Flush {
  app::App app;
  uint64_t build;
};

void on_flushed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Flush> flush(static_cast<Flush*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    // After the deadline the window is gone and its call fails with it: nothing to say then.
    if (cell(flush->app)->closing == flush->build) log_line(kTag, std::string("the page's last save: ") + error->message);
    g_error_free(error);
  }
  finish_close(flush->app, flush->build, false);
}

bool start_close(const app::App& app) {
  auto state = cell(app);
  if (state->closing) return true;
  WebKitWebView* view = app.web_view(kLabel);
  if (view == nullptr) return false;
  const uint64_t build = state->build;
  state->closing = build;
  app.hide_window(kLabel);
  webkit_web_view_call_async_javascript_function(view, kFlush.data(), static_cast<gssize>(kFlush.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_flushed, new Flush{app, build});
  app.spawn_after(kFlushDeadline, [app, build] {
    app.run_on_main([app, build] { finish_close(app, build, true); });
  });
  return true;
}

}  // namespace

app::WindowConfig window_config() {
  app::WindowConfig config;
  config.label = std::string(kLabel);
  config.page = "notes.html";
  config.title = "Quillmoor Notes";
  config.width = kWidth;
  config.height = kHeight;
  config.min_width = kMinWidth;
  config.min_height = kMinHeight;
  config.visible = false;
  config.decorations = true;
  config.resizable = true;
  // The drawer's web process draws this page too: a process of its own costs some 70 MB.
  config.shares_engine_with = drawer::kLabel;
  return config;
}

void open_notes_window(const app::App& app) {
  if (!app.run_on_main_wait([app] { open_on_main(app); })) log_line(kTag, "there is no display to show it on");
}

void open_notes_job(const app::App& app) {
  app.spawn([app] { open_notes_window(app); });
}

void raise_window(const app::App& app, std::string_view label) {
  GtkWindow* window = app.gtk_window(label);
  if (window == nullptr) return;
  app.show_window(label);
  app::focus_window(window);
  activate::spawn_activate_window(app, std::string(label));
}

void show_notes_fallback(const app::App& app, uint64_t build) {
  app.spawn_after(kFallbackDelay, [app, build] {
    app.run_on_main([app, build] {
      auto state = cell(app);
      if (state->build != build || state->closing || !app.has_window(kLabel) || app.window_visible(kLabel)) return;
      raise_window(app, kLabel);
    });
  });
}

void notes_ready(const app::App& app, std::string_view caller) {
  if (caller != kLabel || !app.has_window(kLabel) || app.window_visible(kLabel) || cell(app)->closing) return;
  raise_window(app, kLabel);
}

bool on_window_event(const app::App& app, const app::WindowEvent& event) {
  if (event.label != kLabel) return false;
  if (event.kind == app::WindowEventKind::close_requested) return start_close(app);
  // Destroyed some other way during a close: that close is over.
  if (event.kind == app::WindowEventKind::destroyed && cell(app)->closing) end_close(app);
  return false;
}

}  // namespace qm::notes
