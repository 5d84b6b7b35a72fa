// Short messages in one window near the bottom centre of the screen; a newer message replaces the older.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::hud {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 76;
// A long text wraps and the window grows upwards to fit it, up to this height (about ten lines).
inline constexpr int kMaxHeight = 240;
// The strip's top edge sits this many logical pixels above the monitor's bottom edge.
inline constexpr int kLift = 172;

// The one message window, kept hidden between messages.
inline constexpr std::string_view kLabel = "hud";

// Counts the messages; the newest one's timer alone hides the window.
extern std::atomic<uint64_t> hud_counter;

// Shows an already translated text for shown_for(text); returns at once. Any thread.
void show_hud_message(const app::App& app, std::string text);
// How long a text stays up, so it can be read: 1 s to notice it plus 250 ms per word (240 words a
// minute), at least 1.45 s and at most 10 s. Words are the white-space separated pieces; a piece
// counts once per started 10 characters (a path reads slower than a word), and a CJK ideograph or
// kana counts as 5 characters (those scripts put no spaces between words).
std::chrono::milliseconds shown_for(std::string_view text);
// The text with each absolute path made short enough to read in a message: the home folder as "~",
// and a path still longer than 60 characters keeps its start ("~" or its first folder) and its last
// two parts around "…". A path runs from a "/" that starts the text or follows white space or "(" or a quote, to the
// next white space; a "." "," ":" or ";" that ends it is not part of it.
std::string readable_paths(std::string_view text, std::string_view home);
// "Copied. Press Ctrl V to paste" and "Copied, clears in 60 s. Press Ctrl V to paste", translated.
void say_copied(const app::App& app);
void say_copied_clears(const app::App& app);

// White-space runs collapsed to single spaces, trimmed, then the first 24 characters.
std::string clip_preview_text(std::string_view text);
// Letters and digits as they are, every other byte as %XX (upper-case hex).
std::string percent_encode(std::string_view text);
// "hud.html", "?solid&" without a compositor or "?", "ms=" and the time it stays (which paces the
// page's fade), "#" and the encoded text.
std::string hud_page(std::string_view text, bool composited, std::chrono::milliseconds shown);

struct Point {
  int x = 0;
  int y = 0;
};
// Where the window goes on a monitor, all in physical pixels. A window taller than kHeight keeps its
// bottom edge where the usual one has it and grows upwards.
Point hud_origin(double monitor_x, double monitor_y, double width, double height, double scale,
                 int window_height = kHeight);
// The window height (logical pixels) for the height the page asks for: kHeight to kMaxHeight.
int window_height_for(double asked);

}  // namespace qm::hud
