// GDK speaks logical pixels; callers speak physical ones (logical × the monitor's scale), the unit
// window managers and monitor tables use. Conversions happen here and nowhere else.
#include "window_geometry.h"

#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>

namespace qm::app {

namespace {

// A scale of zero or less counts as 1, so the conversions below never divide by zero.
int scale_of(GtkWindow* window) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return scale > 0 ? scale : 1;
}

// GDK gives the geometry in logical pixels, and each value is multiplied by the monitor's own
// scale. Example: logical 1920×1080 at (1920,0) with scale 2 becomes 3840×2160 at (3840,0).
// Negative sizes clamp to 0 before the unsigned cast.
Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  if (scale <= 0) scale = 1;
  return {area.x * scale, area.y * scale, static_cast<uint32_t>(std::max(0, area.width * scale)),
          static_cast<uint32_t>(std::max(0, area.height * scale)), static_cast<double>(scale)};
}

GdkDisplay* display_of(GtkWindow* window) { return gtk_widget_get_display(GTK_WIDGET(window)); }

// Rounds to the nearest whole pixel. Example: 1001 physical at scale 2 is 500.5, which lround
// makes 501.
uint32_t to_logical(uint32_t physical, int scale) {
  return static_cast<uint32_t>(std::lround(static_cast<double>(physical) / scale));
}

}  // namespace

// Each range is half-open and the sums are done in 64 bits, so x + w cannot overflow. Example:
// with a monitor at x = 0 and w = 1920, the point x = 1920 is not on it. Where monitors overlap,
// the first listed wins.
std::optional<Monitor> monitor_containing(const std::vector<Monitor>& monitors, int64_t x, int64_t y) {
  for (const auto& m : monitors) {
    if (x >= m.x && y >= m.y && x < int64_t(m.x) + m.w && y < int64_t(m.y) + m.h) return m;
  }
  return std::nullopt;
}

// The pointer position is in logical pixels and is multiplied by the window's scale, to compare
// with the physical rectangles to_monitor builds.
std::optional<Monitor> monitor_at_pointer(GtkWindow* window) {
  GdkDisplay* display = display_of(window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr || is_wayland_display(window)) return std::nullopt;  // no global pointer there
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  std::vector<Monitor> monitors;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    monitors.push_back(to_monitor(gdk_display_get_monitor(display, i)));
  }
  int scale = scale_of(window);
  return monitor_containing(monitors, int64_t(x) * scale, int64_t(y) * scale);
}

// Works only once the window has a GDK surface; before that it reports none.
std::optional<Monitor> window_monitor(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display_of(window), surface);
  if (monitor == nullptr) return std::nullopt;
  return to_monitor(monitor);
}

// When the display names no primary monitor, the first one stands in. A display with no monitors
// gives none.
std::optional<Monitor> primary_monitor(GtkWindow* window) {
  GdkDisplay* display = display_of(window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  return to_monitor(monitor);
}

// Each limit is converted separately. Example: a minimum of 800 physical pixels at scale 2 becomes
// 400 logical. Both hint flags are passed, so the minimum and the maximum are set together.
void set_size_limits(GtkWindow* window, uint32_t min_w, uint32_t min_h, uint32_t max_w, uint32_t max_h) {
  int scale = scale_of(window);
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(to_logical(min_w, scale));
  hints.min_height = static_cast<int>(to_logical(min_h, scale));
  hints.max_width = static_cast<int>(to_logical(max_w, scale));
  hints.max_height = static_cast<int>(to_logical(max_h, scale));
  gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// A size that rounds to zero logical pixels is dropped without resizing. Example: 1 at scale 2
// rounds to 1 and is kept, but 0 is dropped.
void resize_window(GtkWindow* window, uint32_t w, uint32_t h) {
  int scale = scale_of(window);
  int lw = static_cast<int>(to_logical(w, scale));
  int lh = static_cast<int>(to_logical(h, scale));
  if (lw <= 0 || lh <= 0) return;
  gtk_window_resize(window, lw, lh);
}

void request_height(GtkWindow* window, uint32_t h) {
  int lh = static_cast<int>(to_logical(h, scale_of(window)));
  // A width of -1 leaves the width unrequested, so only the height is asked for.
  if (lh > 0) gtk_widget_set_size_request(GTK_WIDGET(window), -1, lh);
}

// Negative coordinates round half away from zero. Example: -3 at scale 2 becomes -2.
void move_window(GtkWindow* window, int32_t x, int32_t y) {
  int scale = scale_of(window);
  gtk_window_move(window, static_cast<int>(std::lround(double(x) / scale)), static_cast<int>(std::lround(double(y) / scale)));
}

void center_window(GtkWindow* window) { gtk_window_set_position(window, GTK_WIN_POS_CENTER); }

// The origin is the content's position in root-window logical coordinates. It and the surface size
// are scaled back to physical pixels.
std::optional<Rect> inner_geometry(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) return std::nullopt;
  int scale = scale_of(window);
  int x = 0, y = 0;
  gdk_window_get_origin(surface, &x, &y);
  return Rect{x * scale, y * scale, static_cast<uint32_t>(std::max(0, gdk_window_get_width(surface) * scale)),
              static_cast<uint32_t>(std::max(0, gdk_window_get_height(surface) * scale))};
}

void focus_window(GtkWindow* window) { gtk_window_present(window); }

namespace {

// What a drag the window manager takes over starts from: the window's surface and the pointer where it is.
struct DragStart {
  GdkWindow* surface;
  GdkDevice* pointer;
  int x = 0, y = 0;
};

// Fails with a readable text when the window has no surface yet or the seat has no pointer.
// Otherwise it reads the pointer position at the moment of the call.
Result<DragStart> drag_start(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) return fail("the window is not on screen");
  GdkSeat* seat = gdk_display_get_default_seat(display_of(window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("there is no pointer to drag with");
  DragStart start{surface, pointer};
  gdk_device_get_position(pointer, nullptr, &start.x, &start.y);
  return start;
}

}  // namespace

Result<void> begin_top_resize_drag(GtkWindow* window) {
  auto start = drag_start(window);
  if (!start) return std::unexpected(start.error());
  // Uses button 1 and the current time. The window manager takes over from the pointer's present
  // position.
  gdk_window_begin_resize_drag_for_device(start->surface, GDK_WINDOW_EDGE_NORTH, start->pointer, 1, start->x, start->y,
                                          GDK_CURRENT_TIME);
  return {};
}

Result<void> begin_move_drag(GtkWindow* window) {
  auto start = drag_start(window);
  if (!start) return std::unexpected(start.error());
  gdk_window_begin_move_drag_for_device(start->surface, start->pointer, 1, start->x, start->y, GDK_CURRENT_TIME);
  return {};
}

// On the X11 backend the surface's XID is returned. Any other backend gives OtherHandle.
std::optional<NativeHandle> native_handle(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) return std::nullopt;
  if (GDK_IS_X11_WINDOW(surface)) return X11Handle{static_cast<uint64_t>(gdk_x11_window_get_xid(surface))};
  return OtherHandle{};
}

bool is_wayland_display(GtkWindow* window) {
  // Wayland is recognised by the type name of the display object.
  return std::string_view(G_OBJECT_TYPE_NAME(display_of(window))).starts_with("GdkWayland");
}

bool is_realized(GtkWindow* window) { return gtk_widget_get_realized(GTK_WIDGET(window)); }

namespace {

// libgtk-layer-shell, opened once and kept for the life of the process: a surface needs the library
// to live on. Any missing piece leaves `init` empty.
struct LayerShell {
  using IsSupported = gboolean (*)();
  using Init = void (*)(GtkWindow*);
  using SetLayer = void (*)(GtkWindow*, int);
  using SetAnchor = void (*)(GtkWindow*, int, gboolean);
  using SetKeyboard = void (*)(GtkWindow*, int);
  using SetNamespace = void (*)(GtkWindow*, const char*);
  using SetMargin = void (*)(GtkWindow*, int, int);
  using SetMonitor = void (*)(GtkWindow*, GdkMonitor*);
  IsSupported is_supported = nullptr;
  Init init = nullptr;
  SetLayer set_layer = nullptr;
  SetAnchor set_anchor = nullptr;
  SetKeyboard set_keyboard = nullptr;
  SetNamespace set_namespace = nullptr;
  SetMargin set_margin = nullptr;
  SetMonitor set_monitor = nullptr;
};

// The function-local static is built once, on the first call, and later calls share it. The
// library handle is never closed, and init is set only when all seven other symbols resolved, so
// callers need to check only init.
const LayerShell& layer_shell() {
  static const LayerShell shell = [] {
    LayerShell s;
    // RTLD_NOW resolves every symbol at load, and RTLD_LOCAL keeps the library's symbols out of
    // the global lookup.
    void* library = dlopen("libgtk-layer-shell.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return s;
    s.is_supported = reinterpret_cast<LayerShell::IsSupported>(dlsym(library, "gtk_layer_is_supported"));
    s.set_layer = reinterpret_cast<LayerShell::SetLayer>(dlsym(library, "gtk_layer_set_layer"));
    s.set_anchor = reinterpret_cast<LayerShell::SetAnchor>(dlsym(library, "gtk_layer_set_anchor"));
    s.set_keyboard = reinterpret_cast<LayerShell::SetKeyboard>(dlsym(library, "gtk_layer_set_keyboard_mode"));
    s.set_namespace = reinterpret_cast<LayerShell::SetNamespace>(dlsym(library, "gtk_layer_set_namespace"));
    s.set_margin = reinterpret_cast<LayerShell::SetMargin>(dlsym(library, "gtk_layer_set_margin"));
    s.set_monitor = reinterpret_cast<LayerShell::SetMonitor>(dlsym(library, "gtk_layer_set_monitor"));
    auto init = reinterpret_cast<LayerShell::Init>(dlsym(library, "gtk_layer_init_for_window"));
    if (s.is_supported && s.set_layer && s.set_anchor && s.set_keyboard && s.set_namespace && s.set_margin &&
        s.set_monitor) {
      s.init = init;
    }
    return s;
  }();
  return shell;
}

}  // namespace

bool layer_shell_available() {
  const LayerShell& shell = layer_shell();
  // The short circuit means is_supported is only called when it is known to exist. The compositor
  // is asked again on every call.
  return shell.init != nullptr && shell.is_supported();
}

bool make_layer_surface(GtkWindow* window, const LayerSurface& surface) {
  if (!layer_shell_available()) return false;
  const LayerShell& shell = layer_shell();
  // init runs first, so the window is already a layer surface when the settings that follow are
  // applied.
  shell.init(window);
  shell.set_namespace(window, surface.name_space.c_str());
  shell.set_layer(window, surface.layer);
  // Edges are passed as indices: 0 left, 1 right, 2 top, 3 bottom.
  shell.set_anchor(window, 0, surface.anchor_left);
  shell.set_anchor(window, 1, surface.anchor_right);
  shell.set_anchor(window, 2, surface.anchor_top);
  shell.set_anchor(window, 3, surface.anchor_bottom);
  shell.set_margin(window, 0, surface.margin_left);
  shell.set_margin(window, 2, surface.margin_top);
  shell.set_margin(window, 3, surface.margin_bottom);
  shell.set_keyboard(window, surface.keyboard_mode);
  if (surface.monitor >= 0) {
    // An index the display does not have gives no monitor, and the choice stays with the
    // compositor.
    if (GdkMonitor* monitor = gdk_display_get_monitor(display_of(window), surface.monitor)) {
      shell.set_monitor(window, monitor);
    }
  }
  return true;
}

}  // namespace qm::app
