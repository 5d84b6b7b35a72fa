#include "drawer.h"

namespace qm::drawer {

namespace {

void show_on_main(const app::App& app, Json view) {
  app.run_on_main([app, view = std::move(view)] {
    if (!app.has_window(kLabel)) return;
    app.show_window(kLabel);
    if (view.is_null()) {
      app.emit("picker-opened", Json{{"view", nullptr}});
    } else {
      app.emit("picker-opened", Json{{"view", view}});
      app.emit("picker-view", Json{{"view", view}});
    }
  });
}

}  // namespace

void show_drawer(const app::App& app) { show_on_main(app, nullptr); }

void show_drawer_view(const app::App& app, std::string view) { show_on_main(app, std::move(view)); }

void toggle_drawer(const app::App& app) {
  app.run_on_main([app] {
    if (app.window_visible(kLabel)) {
      app.hide_window(kLabel);
    } else {
      show_drawer(app);
    }
  });
}

void pin_drawer_layer_shell(const app::App&) {}

void set_drawer_content_protected(const app::App&, bool) {}

void glass_mode_notifier(const app::App&, bool) {}

bool on_window_event(app::App app, const app::WindowEvent& event) {
  // Closing the drawer only hides it: the window lives for the whole run.
  if (event.kind == app::WindowEventKind::close_requested && event.label == kLabel) {
    app.hide_window(kLabel);
    return true;
  }
  return false;
}

}  // namespace qm::drawer
