// Short messages in one window near the bottom centre of the screen; a newer message replaces the older.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::hud {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 76;
// The strip's top edge sits this many logical pixels above the monitor's bottom edge.
inline constexpr int kLift = 172;

// The one message window, kept hidden between messages.
inline constexpr std::string_view kLabel = "hud";

// Counts the messages; the newest one's timer alone hides the window.
extern std::atomic<uint64_t> hud_counter;

// Shows an already translated text for 1.45 s; returns at once. Any thread.
void show_hud_message(const app::App& app, std::string text);
// "Copied. Press Ctrl V to paste" and "Copied, clears in 60 s. Press Ctrl V to paste", translated.
void say_copied(const app::App& app);
void say_copied_clears(const app::App& app);

// White-space runs collapsed to single spaces, trimmed, then the first 24 characters.
std::string clip_preview_text(std::string_view text);
// Letters and digits as they are, every other byte as %XX (upper-case hex).
std::string percent_encode(std::string_view text);
// "hud.html", "?solid" without a compositor, "#" and the encoded text.
std::string hud_page(std::string_view text, bool composited);

struct Point {
  int x = 0;
  int y = 0;
};
// Where the window goes on a monitor, all in physical pixels.
Point hud_origin(double monitor_x, double monitor_y, double width, double height, double scale);

}  // namespace qm::hud
