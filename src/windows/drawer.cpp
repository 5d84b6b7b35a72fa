// The drawer is the window `picker`, made hidden at start and never destroyed: every opening places
// it along the bottom edge of the monitor under the pointer at the shared height fraction.
//
// The height fraction changes only through a resize the user makes with the grip (`drawer_resize`
// sets DRAWER_RESIZING for it). Resize events while no such drag runs come from our own placement
// or the window manager, and must neither change the fraction nor be saved: placing the drawer on a
// small monitor clamps its height, and taking that as the user's choice would overwrite the stored
// one. The save waits 500 ms and until the drag has ended, so one drag is saved once.
#include "windows/drawer.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

#include "windows/activate.h"
#include "windows/other_windows.h"
#include "link/host.h"
#include "link/hooks.h"

namespace qm::drawer {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTag = "[drawer] ";
constexpr std::string_view kLayerTag = "[layer] ";

// The app's cells; each lock is held for one read or write only.
struct Cells {
  std::mutex height_mutex;
  double height = kDefaultHeight;
  std::atomic<bool> layer_surface{false};
  std::atomic<bool> resizing{false};
  std::mutex stamp_mutex;
  std::optional<Clock::time_point> resize_stamp;
  std::mutex save_mutex;
  bool save_pending = false;
  double save_fraction = kDefaultHeight;
  std::mutex glass_mutex;
  bool glass_on = false;
  bool glass_rounded = false;
  Clock::time_point shown_at;  // UI thread only
  uint64_t showings = 0;       // UI thread only
  bool focused_in_showing = false;  // UI thread only
  bool shown_by_page = false;       // UI thread only: the page opened it, not the user
  unsigned long active_at_show = 0;  // UI thread only: X11, the window that was active as it showed
};

// Made on first use and ended with the app.
Cells& cells(const app::App& app) { return *app.state_or_make<Cells>(); }

// Half away from zero, then to unsigned 32 bits, saturating.
uint32_t round_u32(double v) {
  double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(r);
}

void stamp_resize(const app::App& app) {
  std::lock_guard lock(cells(app).stamp_mutex);
  cells(app).resize_stamp = Clock::now();
}

// Focus bounces right after the drawer appears (a global shortcut's grab ending, the activation
// thread raising it): only a loss that outlasts that time counts.
constexpr auto kFocusSettle = std::chrono::milliseconds(150);
constexpr auto kFocusSettleAfterShow = std::chrono::milliseconds(600);

// A press this soon after the page opened the drawer by itself (the welcome) meant to open it, not to
// close what the user has not seen yet; generous, as a busy machine can take long to map the window.
constexpr auto kPageOpenGrace = std::chrono::milliseconds(1500);

// True while a showing the page asked for is still reaching the screen.
bool showing_settling(const app::App& app) {
  return cells(app).shown_by_page && Clock::now() - cells(app).shown_at < kPageOpenGrace;
}

std::optional<app::Monitor> choose_monitor(GtkWindow* window) {
  if (auto m = app::monitor_at_pointer(window)) return m;
  if (auto m = app::window_monitor(window)) return m;
  return app::primary_monitor(window);
}

void show_on_main(const app::App& app, const std::optional<std::string>& view, bool by_page = false) {
  GtkWindow* window = app.gtk_window(kLabel);
  if (window == nullptr) return;
  if (auto monitor = choose_monitor(window)) {
    place_drawer(app, window, *monitor);
  } else {
    app::center_window(window);
  }
  // Told before the window maps: the page redraws its cards (their ages) before its first frame on
  // the screen, instead of showing the last frame and drawing again a moment later.
  app.emit_to_now(kLabel, "picker-opened", Json{{"view", view ? Json(*view) : Json(nullptr)}});
  app.show_window(kLabel);
  cells(app).shown_at = Clock::now();
  ++cells(app).showings;
  cells(app).focused_in_showing = false;
  cells(app).shown_by_page = by_page;
  cells(app).active_at_show = other_windows::x11_active_window(app);
  activate::spawn_activate_window(app, kLabel);
}

// One drag is one save: the value is taken once the drag has ended (looked at every 500 ms, for a
// minute at most).
constexpr auto kSaveLook = std::chrono::milliseconds(500);

void save_height(app::App app, Clock::time_point deadline) {
  if (cells(app).resizing && Clock::now() < deadline) {
    app.spawn_after(kSaveLook, [app, deadline] { save_height(app, deadline); });
    return;
  }
  bool pending = false;
  double fraction = kDefaultHeight;
  {
    std::lock_guard lock(cells(app).save_mutex);
    pending = cells(app).save_pending;
    fraction = cells(app).save_fraction;
    cells(app).save_pending = false;
  }
  if (!pending) return;
  auto saved = host::host_call(app, "setSetting", Json{{"key", "drawerHeightFraction"}, {"value", fraction}});
  if (!saved) log_line(kTag, saved.error().text);
}

void on_drawer_resized(const app::App& app, int logical_height) {
  GtkWindow* window = app.gtk_window(kLabel);
  if (window == nullptr || !app.window_visible(kLabel)) return;
  auto monitor = app::window_monitor(window);
  if (!monitor || monitor->h == 0) return;
  double f = logical_height * monitor->scale / monitor->h;
  f = clamp_fraction(f);
  stamp_resize(app);
  if (!cells(app).resizing) return;  // not the user's doing
  {
    std::lock_guard lock(cells(app).height_mutex);
    if (std::abs(f - cells(app).height) < 0.005) return;
    cells(app).height = f;
  }
  bool was_pending = false;
  {
    std::lock_guard lock(cells(app).save_mutex);
    was_pending = cells(app).save_pending;
    cells(app).save_pending = true;
    cells(app).save_fraction = f;
  }
  if (!was_pending) {
    app.spawn_after(kSaveLook, [app, deadline = Clock::now() + std::chrono::minutes(1)] { save_height(app, deadline); });
  }
}

// The drag has ended once no resize came for 600 ms, looked at every 200 ms from the first look
// 400 ms on; a minute at most.
constexpr auto kDragLook = std::chrono::milliseconds(200);

void finish_drawer_resize(app::App app, Clock::time_point start, std::optional<Clock::time_point> first) {
  auto now = Clock::now();
  if (!first) first = now;
  bool settled = now - *first >= std::chrono::milliseconds(400);
  Clock::time_point stamp;
  {
    std::lock_guard lock(cells(app).stamp_mutex);
    stamp = cells(app).resize_stamp.value_or(start);
  }
  bool ended = settled && now - stamp >= std::chrono::milliseconds(600);
  if (!ended && now - start < std::chrono::minutes(1)) {
    app.spawn_after(kDragLook, [app, start, first] { finish_drawer_resize(app, start, first); });
    return;
  }
  cells(app).resizing = false;
  app.run_on_main([app] {
    GtkWindow* window = app.gtk_window(kLabel);
    if (window == nullptr || !app.window_visible(kLabel)) return;
    auto monitor = app::window_monitor(window);
    auto inner = app::inner_geometry(window);
    if (!monitor || !inner) return;
    if (bottom_edge_moved(*inner, *monitor)) place_drawer(app, window, *monitor);
    app::focus_window(window);
  });
}

}  // namespace

Placement drawer_placement(const app::Monitor& m, double fraction) {
  Placement p{};
  p.max_h = round_u32(0.95 * m.h);
  p.min_h = std::min(round_u32(std::max(320.0 * m.scale, 0.3 * m.h)), p.max_h);
  p.min_w = std::min(round_u32(595.0 * m.scale), m.w);
  p.max_w = m.w;
  uint32_t target = round_u32(m.h * fraction);
  p.h = std::clamp(target, p.min_h, std::max(p.min_h, p.max_h));
  p.w = m.w;
  p.x = m.x;
  p.y = static_cast<int32_t>(static_cast<int64_t>(m.y) + m.h - p.h);
  return p;
}

void place_drawer(const app::App& app, GtkWindow* window, const app::Monitor& monitor) {
  Placement p = drawer_placement(monitor, drawer_height(app));
  app::set_size_limits(window, p.min_w, p.min_h, p.max_w, p.max_h);
  if (cells(app).layer_surface) {
    app::request_height(window, p.h);
  } else {
    app::resize_window(window, p.w, p.h);
  }
  app::move_window(window, p.x, p.y);
}

double clamp_fraction(double value) {
  if (!std::isfinite(value)) return kDefaultHeight;
  return std::clamp(value, kMinHeight, kMaxHeight);
}

bool apply_height_setting(const app::App& app, const Json& value) {
  if (!value.is_number()) return false;
  double f = clamp_fraction(value.get<double>());
  std::lock_guard lock(cells(app).height_mutex);
  cells(app).height = f;
  return true;
}

double drawer_height(const app::App& app) {
  std::lock_guard lock(cells(app).height_mutex);
  return cells(app).height;
}

bool bottom_edge_moved(const app::Rect& inner, const app::Monitor& monitor) {
  int64_t bottom = int64_t(inner.y) + inner.h;
  int64_t edge = int64_t(monitor.y) + monitor.h;
  return std::abs(bottom - edge) > 4;
}

void show_drawer(const app::App& app) { show_drawer(app, std::nullopt); }

void show_drawer(const app::App& app, std::optional<std::string> view) {
  app.run_on_main([app, view = std::move(view)] { show_on_main(app, view); });
}

namespace {

void show_view_on_main(const app::App& app, const std::string& view, bool by_page) {
  GtkWindow* window = app.gtk_window(kLabel);
  if (window == nullptr) return;
  if (!app.window_visible(kLabel)) {
    show_on_main(app, view, by_page);
    return;
  }
  app::focus_window(window);
  activate::spawn_activate_window(app, kLabel);
  app.emit("picker-view", Json{{"view", view}});
}

}  // namespace

void show_drawer_view(const app::App& app, std::string view) {
  app.run_on_main([app, view = std::move(view)] { show_view_on_main(app, view, false); });
}

void toggle_drawer(const app::App& app) {
  app.run_on_main([app] {
    if (!app.has_window(kLabel)) return;
    if (app.window_visible(kLabel) && showing_settling(app)) {
      // The first press after start can meet the drawer the welcome is just opening: the user
      // asked for it open, not closed before it was ever seen.
      app::focus_window(app.gtk_window(kLabel));
      activate::spawn_activate_window(app, kLabel);
    } else if (app.window_visible(kLabel)) {
      app.hide_window(kLabel);
    } else {
      show_on_main(app, std::nullopt);
    }
  });
}

void pin_drawer_layer_shell(const app::App& app) {
  if (env("QUILLMOOR_LAYER_SHELL") != "1") return;
  GtkWindow* window = app.gtk_window(kLabel);
  if (window == nullptr || !app::is_wayland_display(window)) return;
  if (app::is_realized(window)) {
    log_line(kLayerTag, "the drawer already has its surface; it stays a window");
    return;
  }
  if (!app::make_layer_surface(window, {.name_space = "quillmoor-drawer"})) return;
  cells(app).layer_surface = true;
  log_line(kLayerTag, "the drawer is pinned to the bottom edge");
  // The compositor leaves the keyboard on the surface when another window is focused, so GTK never
  // reports the loss: another window becoming active is the loss.
  other_windows::watch_activations(app, window, [app] {
    if (app.window_visible(kLabel) && !app.dialog_open(kLabel)) app.hide_window(kLabel);
  });
}

void watch_turning_away(const app::App& app) {
  GtkWindow* window = app.gtk_window(kLabel);
  if (window == nullptr) return;
  // A drawer the window manager has not made active yet (a slow machine) has no focus to lose when the
  // user turns to another program: that program's window becoming active is the loss. The window that
  // was active as the drawer showed may still be, or be again, while the activation is on its way.
  other_windows::watch_x11_activations(app, window, [app](unsigned long id) {
    if (!app.window_visible(kLabel) || id == cells(app).active_at_show) return;
    if (cells(app).resizing || app.dialog_open(kLabel)) return;
    app.hide_window(kLabel);
  });
}

void set_drawer_content_protected(const app::App&, bool) {}

void glass_mode_notifier(const app::App& app, bool) {
  if (!app.has_window(kLabel)) return;
  {
    // This shell never draws glass, whatever the host reports.
    std::lock_guard lock(cells(app).glass_mutex);
    cells(app).glass_on = false;
    cells(app).glass_rounded = false;
  }
  app.emit_to(kLabel, "glass", Json{{"on", false}, {"rounded", false}});
}

namespace {

// A wait belongs to one showing: a loss from before the drawer was hidden and shown again must not
// hide the new showing while its activation is still on the way.
struct FocusWait {
  app::App app;
  uint64_t showing;
};

gboolean on_focus_settled(gpointer data) noexcept {
  auto* wait = static_cast<FocusWait*>(data);
  if (wait->showing != cells(wait->app).showings) return G_SOURCE_REMOVE;
  GtkWindow* window = wait->app.gtk_window(kLabel);
  if (window != nullptr && !cells(wait->app).resizing && !wait->app.dialog_open(kLabel) && !gtk_window_is_active(window)) {
    wait->app.hide_window(kLabel);
  }
  return G_SOURCE_REMOVE;
}

void on_focus_settled_free(gpointer data) noexcept { delete static_cast<FocusWait*>(data); }

}  // namespace

void hide_unless_focus_returns(const app::App& app) {
  // A showing that never had the focus has none to lose: the loss is the window manager's
  // shuffle while it maps the drawer, not the user turning away.
  // Nor is a dialog the page opened (a file chooser): the drawer stays, with the page's question.
  if (cells(app).resizing || !cells(app).focused_in_showing || app.dialog_open(kLabel)) return;
  auto since_shown = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cells(app).shown_at);
  auto wait = std::max<std::chrono::milliseconds>(kFocusSettle, kFocusSettleAfterShow - since_shown);
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), on_focus_settled,
                     new FocusWait{app, cells(app).showings},
                     on_focus_settled_free);
}

bool on_window_event(app::App app, const app::WindowEvent& event) {
  if (event.label != kLabel) return false;
  switch (event.kind) {
    case app::WindowEventKind::resized:
      on_drawer_resized(app, event.height);
      return false;
    case app::WindowEventKind::close_requested:
      app.hide_window(kLabel);  // the window lives for the whole run
      return true;
    case app::WindowEventKind::focused:
      if (app.window_visible(kLabel)) cells(app).focused_in_showing = true;
      return false;
    case app::WindowEventKind::unfocused:
      hide_unless_focus_returns(app);
      return false;
    case app::WindowEventKind::dialog_closed:
      // The focus comes back to the drawer, where the page goes on with what was chosen.
      if (app.window_visible(kLabel) && !app.dialog_open(kLabel)) {
        app::focus_window(app.gtk_window(kLabel));
        activate::spawn_activate_window(app, kLabel);
      }
      return false;
    case app::WindowEventKind::hidden:
    case app::WindowEventKind::page_loading:
      // A page recording keys pauses the shortcuts; hidden or reloaded, it may never get to resume them.
      hooks::call<&hooks::Hooks::drawer_page_gone>(app);
      return false;
    default:
      return false;
  }
}

void open_view(const app::App& app, std::string_view view) {
  if (view != "welcome" && view != "snippets") return;
  app.run_on_main([app, view = std::string(view)] { show_view_on_main(app, view, true); });
}

void hide_picker(const app::App& app) {
  app.run_on_main([app] { app.hide_window(kLabel); });
}

Json glass_state(const app::App& app) {
  std::lock_guard lock(cells(app).glass_mutex);
  return Json{{"on", cells(app).glass_on}, {"rounded", cells(app).glass_rounded}};
}

void drawer_resize(const app::App& app, std::string_view label) {
  if (cells(app).layer_surface) return;
  GtkWindow* window = app.gtk_window(label);
  cells(app).resizing = true;
  stamp_resize(app);
  auto started = window ? app::begin_top_resize_drag(window) : fail("the calling window is gone");
  if (!started) {
    log_line(kTag, started.error().text);
    cells(app).resizing = false;
    return;
  }
  app.spawn_after(kDragLook, [app, start = Clock::now()] { finish_drawer_resize(app, start, std::nullopt); });
}

bool drawer_resizable(const app::App& app) { return !cells(app).layer_surface; }

}  // namespace qm::drawer
