// The drawer window `picker`: showing, placing, hiding and raising it, its height fraction and the
// window events of the drawer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/window_geometry.h"

namespace qm::drawer {

inline constexpr const char* kLabel = "picker";
inline constexpr double kDefaultHeight = 0.62;
inline constexpr double kMinHeight = 0.3;
inline constexpr double kMaxHeight = 0.95;

// Shows the drawer, its page told first (`picker-opened`, view null). Any thread.
void show_drawer(const app::App& app);
// Places and shows the drawer, its page told first with `picker-opened` and the view (null when
// none). Any thread.
void show_drawer(const app::App& app, std::optional<std::string> view);
// Switches a visible drawer to the view ("emoji", "snippets", "label:<id>", "search:<words>", ...)
// without moving it, or shows it on that view. Any thread.
void show_drawer_view(const app::App& app, std::string view);
// Hides a visible drawer, else shows it with no view. Any thread.
void toggle_drawer(const app::App& app);
// Offers the drawer a layer-shell surface when QUILLMOOR_LAYER_SHELL is exactly "1" (UI thread, once).
void pin_drawer_layer_shell(const app::App& app);
// X11: hides the drawer when another program's window becomes active while it shows, whether or not
// it had the focus yet (UI thread, once).
void watch_turning_away(const app::App& app);
// Keeps the drawer out of screen captures while on. Any thread. This platform offers no such
// request to ordinary windows, so it does nothing.
void set_drawer_content_protected(const app::App& app, bool on);
// Stores the glass state (always off here) and emits `glass` to the drawer (UI thread).
void glass_mode_notifier(const app::App& app, bool on);
// The window-event handler: the drawer's resizes, close and focus loss.
bool on_window_event(app::App app, const app::WindowEvent& event);

// Sizes and position of the drawer on a monitor, in physical pixels.
struct Placement {
  uint32_t min_w, min_h, max_w, max_h, w, h;
  int32_t x, y;
};
Placement drawer_placement(const app::Monitor& monitor, double fraction);
// Sets the window's limits, size and position on the monitor at the current height (UI thread).
void place_drawer(const app::App& app, GtkWindow* window, const app::Monitor& monitor);

// A non-finite value gives the default; any other is clamped to [0.3, 0.95].
double clamp_fraction(double value);
// The setting `drawerHeightFraction`: only a JSON number counts; it is clamped and stored.
// Answers whether it was taken.
bool apply_height_setting(const app::App& app, const Json& value);
double drawer_height(const app::App& app);
// True when a bottom edge this far off the monitor's needs the drawer placed again.
bool bottom_edge_moved(const app::Rect& inner, const app::Monitor& monitor);

// Command bodies.
void open_view(const app::App& app, std::string_view view);
void hide_picker(const app::App& app);
Json glass_state(const app::App& app);
void drawer_resize(const app::App& app, std::string_view window);
bool drawer_resizable(const app::App& app);

}  // namespace qm::drawer
