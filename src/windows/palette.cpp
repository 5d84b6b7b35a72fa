// The Quick Palette window. It never takes the keyboard focus, so a click copies a row while the
// program the user types in keeps the focus and gets the text on Ctrl V.
//
// Its moves come as configure events (the window system says nothing else when a window is dragged);
// a configure event whose position differs from the last one seen is a move. A burst of moves is saved
// once, 500 ms after its first move, with the position current then. A burst that ends where the window
// was put, with nothing saved since, is the window manager placing it, not the user: it saves nothing, or
// the default corner would be kept as a chosen place and come back wrong at another scale or on another
// monitor. Until the window first arrives where it was put (or kSettle passes, or the user drags it), the
// places it passes are the placing too: a busy UI thread can see them more than 500 ms apart. On Wayland a
// window neither knows nor sets its position, so nothing is saved there; a layer-shell surface is put by
// its margins, but the compositor moves it for nobody.
#include "windows/palette.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "link/host.h"
#include "windows/drawer.h"

namespace qm::palette {

namespace {

constexpr std::string_view kTag = "[palette] ";
constexpr auto kSaveDelay = std::chrono::milliseconds(500);
constexpr auto kSettle = std::chrono::seconds(3);
// The corner region that must lie on a monitor for a saved position to count.
constexpr int kCornerInside = 40;
constexpr int kRightGap = kWidth + 24;
constexpr int kTopGap = 80;

// PALETTE_POSITION_SAVE, and what the UI thread last saw of the window.
struct PositionSave {
  std::mutex mutex;
  bool pending = false;
  int32_t x = 0;
  int32_t y = 0;
  // Where the window was put, until a move is saved.
  std::optional<Point> placed;
  // UI thread only: the last position seen (physical pixels); none until the window is made.
  std::optional<Point> seen;
  // UI thread only: where the window was put, until it arrives there or kSettle passes by `settle_by`.
  std::optional<Point> arriving;
  std::chrono::steady_clock::time_point settle_by;
  // UI thread only: the window is a layer-shell surface.
  bool layer = false;
};

std::shared_ptr<PositionSave> cell(const app::App& app) { return app.state_or_make<PositionSave>(); }

int32_t trunc_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::trunc(v));
}

void set_checked(const app::App& app, bool on) {
  if (auto item = app.state<PaletteMenuItem>()) {
    app.run_on_main([item, on] {
      if (item->item.widget != nullptr) app::set_item_checked(item->item, on);
    });
  }
}

std::vector<app::Monitor> all_monitors(GtkWindow* window) {
  std::vector<app::Monitor> out;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    int s = std::max(1, gdk_monitor_get_scale_factor(m));
    out.push_back({r.x * s, r.y * s, static_cast<uint32_t>(std::max(0, r.width * s)),
                   static_cast<uint32_t>(std::max(0, r.height * s)), static_cast<double>(s)});
  }
  return out;
}

// The primary monitor as the window system names it; none when it names none.
std::optional<app::Monitor> named_primary(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (gdk_display_get_primary_monitor(display) == nullptr) return std::nullopt;
  return app::primary_monitor(window);
}

int scale_of(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

// Where the compositor offers layer-shell, a surface above the windows that never takes the keyboard:
// Wayland gives an ordinary window the focus when it maps and on every click, and a tiling compositor
// titles and tiles it. It sits where it was left, or in the default corner, of the monitor that holds
// that place; the compositor cannot drag such a surface, so it stays there.
bool make_layer(GtkWindow* window, const std::optional<Point>& saved) {
  const auto monitors = all_monitors(window);
  std::optional<app::Monitor> primary = named_primary(window);
  if (!primary && !monitors.empty()) primary = monitors.front();
  app::LayerSurface surface{.name_space = "quillmoor-palette",
                            .anchor_left = true,
                            .anchor_right = false,
                            .anchor_top = true,
                            .anchor_bottom = false,
                            .keyboard_mode = 0};  // NONE
  if (auto at = palette_origin(saved, monitors, primary)) {
    for (size_t i = 0; i < monitors.size(); ++i) {
      const auto& m = monitors[i];
      if (at->x < m.x || at->y < m.y || at->x >= int64_t(m.x) + m.w || at->y >= int64_t(m.y) + m.h) continue;
      surface.monitor = static_cast<int>(i);
      surface.margin_left = static_cast<int>((int64_t(at->x) - m.x) / m.scale);
      surface.margin_top = static_cast<int>((int64_t(at->y) - m.y) / m.scale);
      break;
    }
  }
  return app::make_layer_surface(window, surface);
}

// UI thread: builds, places and shows the window.
void make_window(const app::App& app, const std::optional<Point>& saved) {
  if (app.has_window(kLabel)) return;
  app::WindowConfig config;
  config.label = std::string(kLabel);
  config.page = "palette.html";
  config.title = "Quick Palette";
  config.width = kWidth;
  config.height = kHeight;
  config.centered = false;
  // Shown below, once placed, so it never flashes where the window manager would put it.
  config.visible = false;
  config.decorations = false;
  config.transparent = true;
  config.always_on_top = true;
  // A small tool beside other programs, not one of them.
  config.skip_taskbar = true;
  config.resizable = false;
  config.focusable = false;
  config.focused = false;
  // The drawer's web process draws this page too: a process of its own costs some 50 MB.
  config.shares_engine_with = drawer::kLabel;
  if (auto made = app.create_window(config); !made) return log_line(kTag, made.error().text);
  GtkWindow* window = app.gtk_window(kLabel);
  // A window that cannot be resized ignores its default size; the request keeps it 300 x 120.
  gtk_widget_set_size_request(GTK_WIDGET(window), kWidth, kHeight);
  auto save = cell(app);
  save->seen.reset();
  save->layer = false;
  std::optional<Point> placed;
  if (!app::is_wayland_display(window)) {
    if (auto at = palette_origin(saved, all_monitors(window), named_primary(window))) {
      app::move_window(window, at->x, at->y);
      save->seen = placed = *at;
      save->arriving = *at;
      save->settle_by = std::chrono::steady_clock::now() + kSettle;
    }
  } else if (!app::is_realized(window)) {
    save->layer = make_layer(window, saved);
  }
  {
    std::lock_guard lock(save->mutex);
    save->placed = placed;
  }
  gtk_widget_show(GTK_WIDGET(window));
}

void save_palette_position(const app::App& app) {
  auto save = cell(app);
  Point at;
  {
    std::lock_guard lock(save->mutex);
    if (!std::exchange(save->pending, false)) return;
    at = {save->x, save->y};
    if (save->placed == at) return;
    save->placed.reset();
  }
  auto sent = host::host_call(app, "setPalettePosition", Json{{"x", at.x}, {"y", at.y}});
  if (!sent) log_line(kTag, sent.error().text);
}

}  // namespace

std::optional<Point> saved_position(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto x = answer.find("x");
  auto y = answer.find("y");
  if (x == answer.end() || y == answer.end() || !x->is_number() || !y->is_number()) return std::nullopt;
  return Point{trunc_i32(x->get<double>()), trunc_i32(y->get<double>())};
}

std::optional<Point> palette_origin(const std::optional<Point>& saved, const std::vector<app::Monitor>& monitors,
                                    const std::optional<app::Monitor>& primary) {
  if (saved) {
    const int64_t x = saved->x, y = saved->y;
    for (const auto& m : monitors) {
      if (m.x <= x && m.y <= y && x < int64_t(m.x) + m.w - kCornerInside && y < int64_t(m.y) + m.h - kCornerInside) {
        return saved;
      }
    }
  }
  if (!primary) return std::nullopt;
  const double s = primary->scale;
  return Point{trunc_i32(double(primary->x) + primary->w - trunc_i32(kRightGap * s)),
               trunc_i32(double(primary->y) + trunc_i32(kTopGap * s))};
}

int fitted_height(double asked) {
  if (std::isnan(asked) || asked <= kMinHeight) return kMinHeight;
  if (asked >= kMaxHeight) return kMaxHeight;
  return static_cast<int>(asked);
}

bool takes_focus() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !std::string_view(G_OBJECT_TYPE_NAME(display)).starts_with("GdkWayland")) return false;
  return !app::layer_shell_available();
}

void show_quick_palette(const app::App& app, bool on) {
  set_checked(app, on);
  if (!on) {
    app.run_on_main([app] {
      if (app.has_window(kLabel)) app.destroy_window(kLabel);
    });
    return;
  }
  // Asked before the window is made, off the UI thread; on Wayland the answer is not used.
  std::optional<Point> saved;
  if (auto answer = host::host_call(app, "palettePosition", Json::object())) saved = saved_position(*answer);
  if (!app.run_on_main([app, saved] { make_window(app, saved); })) log_line(kTag, "there is no display to show it on");
}

void set_palette_mode(const app::App& app) {
  auto settings = host::host_call(app, "settings", Json::object());
  bool current = false;
  if (settings && settings->is_object()) {
    auto it = settings->find("quickPalette");
    current = it != settings->end() && it->is_boolean() && it->get<bool>();
  }
  auto set = host::host_call(app, "setSetting", Json{{"key", "quickPalette"}, {"value", !current}});
  if (set) return;
  log_line(kTag, set.error().text);
  // The menu toggled the mark when it was clicked.
  set_checked(app, current);
}

void palette_resize(const app::App& app, std::string_view label, double height) {
  if (label != kLabel) return;
  GtkWindow* window = app.gtk_window(kLabel);
  if (window == nullptr) return;
  const int h = fitted_height(height);
  gtk_widget_set_size_request(GTK_WIDGET(window), kWidth, h);
  gtk_window_resize(window, kWidth, h);
  if (!app.window_visible(kLabel)) gtk_widget_show(GTK_WIDGET(window));
}

void palette_drag(const app::App& app, std::string_view label) {
  GtkWindow* window = label == kLabel ? app.gtk_window(kLabel) : nullptr;
  if (window == nullptr || cell(app)->layer) return;
  // The user's own move: whatever the window manager was still doing is over.
  cell(app)->arriving.reset();
  if (auto started = app::begin_move_drag(window); !started) log_line(kTag, started.error().text);
}

bool on_window_event(const app::App& app, const app::WindowEvent& event) {
  if (event.label != kLabel) return false;
  if (event.kind == app::WindowEventKind::destroyed) {
    cell(app)->seen.reset();
    cell(app)->arriving.reset();
    return false;
  }
  if (event.kind != app::WindowEventKind::resized && event.kind != app::WindowEventKind::moved) return false;
  GtkWindow* window = app.gtk_window(kLabel);
  if (window == nullptr || app::is_wayland_display(window)) return false;
  // Where the window is now, asked of the window system: the window manager's placing sends, in passing,
  // configure events that say 0,0 for a window that has not left its place.
  Point at;
  if (auto now = app::inner_geometry(window)) {
    at = {now->x, now->y};
  } else {
    const int s = scale_of(window);
    at = {trunc_i32(double(event.x) * s), trunc_i32(double(event.y) * s)};
  }
  auto save = cell(app);
  if (save->arriving) {
    const bool arrived = *save->arriving == at;
    if (arrived || std::chrono::steady_clock::now() >= save->settle_by) save->arriving.reset();
    // Still on its way: a place the window manager passes through.
    if (save->arriving || arrived) {
      save->seen = at;
      return false;
    }
  }
  // A resize, or the window arriving where it was put: not a move.
  if (save->seen && save->seen->x == at.x && save->seen->y == at.y) return false;
  save->seen = at;
  bool was_pending = false;
  {
    std::lock_guard lock(save->mutex);
    was_pending = std::exchange(save->pending, true);
    save->x = at.x;
    save->y = at.y;
  }
  if (!was_pending) app.spawn_after(kSaveDelay, [app] { save_palette_position(app); });
  return false;
}

}  // namespace qm::palette
