// The Notes window `notes`: built hidden on first use, shown once its page has painted (or after a
// fallback delay), raised by later openings; closing it lets the page finish its save, then destroys it.
#pragma once

#include <chrono>
#include <string_view>

#include "app/app.h"

namespace qm::notes {

inline constexpr std::string_view kLabel = "notes";
inline constexpr int kWidth = 1100;
inline constexpr int kHeight = 720;
// A tiling desktop gives the window the width of its column whatever the minimum says, and a larger
// minimum only makes the page wider than the window, cut at its edge; the page folds its sidebar and
// list to fit down to this width.
inline constexpr int kMinWidth = 480;
inline constexpr int kMinHeight = 460;
// A page that never reports ready still gets its window shown this long after the build.
inline constexpr std::chrono::milliseconds kFallbackDelay{3000};
// How long a close waits for the page's last save before the window goes anyway.
inline constexpr std::chrono::milliseconds kFlushDeadline{2000};

// The window's build values.
app::WindowConfig window_config();

// Raises the window when it exists (unminimized, shown, focused), else builds it hidden and starts the
// fallback show. Waits for the UI thread (within its deadline) when called off it. Any thread.
void open_notes_window(const app::App& app);
// open_notes_window on a worker of the pool; returns at once. Any thread.
void open_notes_job(const app::App& app);
// Shows the window, gives it the focus and asks the window manager to activate it. UI thread.
void raise_window(const app::App& app, std::string_view label);
// The fallback: after kFallbackDelay, raises the window of build `build` when it is still hidden.
void show_notes_fallback(const app::App& app, uint64_t build);

// The command `notes_ready` from the window `caller`: only a hidden `notes` window is raised. UI thread.
void notes_ready(const app::App& app, std::string_view caller);
// The window's events: a close asks the page to flush its saves (window.qmFlushNotes), then destroys
// the window, at kFlushDeadline at the latest. UI thread.
bool on_window_event(const app::App& app, const app::WindowEvent& event);

}  // namespace qm::notes
