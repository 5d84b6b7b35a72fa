// Monitors, sizes and positions of our windows, in physical pixels, and the few window-system
// requests beyond showing and hiding: a resize drag, the native X11 id, a layer-shell surface.
// UI thread only, like every GTK call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/base.h"

typedef struct _GtkWindow GtkWindow;

namespace qm::app {

// A monitor as the window system reports it, in physical pixels.
struct Monitor {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  double scale = 1.0;
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
};

// The monitor holding the pointer; none when the pointer cannot be read or lies on no monitor.
std::optional<Monitor> monitor_at_pointer(GtkWindow* window);
// The first monitor holding the point (physical pixels), if any.
std::optional<Monitor> monitor_containing(const std::vector<Monitor>& monitors, int64_t x, int64_t y);
// The monitor the window is on (its realized surface, else the one nearest its position).
std::optional<Monitor> window_monitor(GtkWindow* window);
std::optional<Monitor> primary_monitor(GtkWindow* window);

// Size limits and geometry in physical pixels; each is converted by the window's scale.
void set_size_limits(GtkWindow* window, uint32_t min_w, uint32_t min_h, uint32_t max_w, uint32_t max_h);
void resize_window(GtkWindow* window, uint32_t w, uint32_t h);
// A layer surface ignores the window's size and takes its height from the size request.
void request_height(GtkWindow* window, uint32_t h);
void move_window(GtkWindow* window, int32_t x, int32_t y);
void center_window(GtkWindow* window);
// Position and size of the window's content; none before it is realized.
std::optional<Rect> inner_geometry(GtkWindow* window);
void focus_window(GtkWindow* window);

// Starts a window-manager resize drag from the top edge under the current pointer press.
Result<void> begin_top_resize_drag(GtkWindow* window);
// Starts a window-manager move drag under the current pointer press.
Result<void> begin_move_drag(GtkWindow* window);

// The native handle as the activation thread needs it.
struct X11Handle {
  uint64_t id;
};
struct OtherHandle {};
using NativeHandle = std::variant<X11Handle, OtherHandle>;
// None when the window has no native surface yet.
std::optional<NativeHandle> native_handle(GtkWindow* window);

bool is_wayland_display(GtkWindow* window);
bool is_realized(GtkWindow* window);

struct LayerSurface {
  std::string name_space;
  int layer = 2;            // TOP
  bool anchor_left = true;  // LEFT, RIGHT and BOTTOM edges
  bool anchor_right = true;
  bool anchor_top = false;
  bool anchor_bottom = true;
  int keyboard_mode = 2;  // ON_DEMAND
  int margin_left = 0;    // logical pixels
  int margin_top = 0;
  int margin_bottom = 0;
  // The index of the display's monitor to show on; negative leaves the choice to the compositor.
  int monitor = -1;
};
// Makes the window a layer-shell surface through libgtk-layer-shell, opened at run time.
// False when the library, one of its functions or the compositor's support is missing.
bool make_layer_surface(GtkWindow* window, const LayerSurface& surface);
// Whether make_layer_surface could succeed on this display: the library and the compositor's support.
bool layer_shell_available();

}  // namespace qm::app
