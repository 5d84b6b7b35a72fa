// The Quick Palette window `palette`: made while the setting `quickPalette` is on, placed where it was
// left, fitted to its rows by its page, and its moves saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/tray.h"
#include "app/window_geometry.h"

namespace qm::palette {

inline constexpr std::string_view kLabel = "palette";
inline constexpr int kWidth = 300;
inline constexpr int kHeight = 120;
inline constexpr int kMinHeight = 60;
inline constexpr int kMaxHeight = 640;

// Managed state: the tray's Quick Palette check item.
struct PaletteMenuItem {
  app::MenuItemRef item;
};

// Makes the window exist or not and sets the tray's check item. Blocking (a host call); not the UI thread.
void show_quick_palette(const app::App& app, bool on);
// The tray item: flips the setting; the host's push then shows or removes the window. On failure the
// check item goes back to what it was. Blocking; not the UI thread.
void set_palette_mode(const app::App& app);
// The command `palette_resize`, for the calling window `label`: only the palette is fitted. UI thread.
void palette_resize(const app::App& app, std::string_view label, double height);
// The command `palette_drag`: the user pressed on the palette's background, which moves the window.
void palette_drag(const app::App& app, std::string_view label);
// The palette's window events: its moves (configure events with x, y) are saved. UI thread.
bool on_window_event(const app::App& app, const app::WindowEvent& event);

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
// The saved position of a `palettePosition` answer: both members numbers, each truncated towards zero
// and clamped to 32 bits; none otherwise.
std::optional<Point> saved_position(const Json& answer);
// Where the window goes, in physical pixels: the saved position on the first monitor that keeps its
// corner 40 px inside, else 24 logical pixels from the primary monitor's right edge and 80 from its
// top; none without a primary monitor.
std::optional<Point> palette_origin(const std::optional<Point>& saved, const std::vector<app::Monitor>& monitors,
                                    const std::optional<app::Monitor>& primary);
// Whether the palette would take the keyboard focus on this display: a Wayland compositor without
// layer-shell gives its ordinary window the focus when it shows and on every click. UI thread.
bool takes_focus();
// The window's height for a page's ask: 60 to 640 logical pixels.
int fitted_height(double asked);

}  // namespace qm::palette
