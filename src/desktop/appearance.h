// The desktop's appearance wishes (more contrast, less motion, its accent colour, dark or light) from
// the Settings portal, which WebKitGTK does not pass on to the pages.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/app.h"
#include "base/base.h"

typedef struct _GVariant GVariant;

namespace qm::appearance {

// How long one portal read is awaited. A portal that is there answers a Read in a few milliseconds;
// one that hangs must not leave the page's look undecided for GDBus's default 25 s.
inline constexpr std::chrono::milliseconds kPortalTimeout{1000};
// A command answers its fallback by then even when the bus itself never answers.
inline constexpr std::chrono::milliseconds kAnswerDeadline = kPortalTimeout + std::chrono::milliseconds(500);

using Answer = std::move_only_function<void(Json)>;

// {moreContrast, reducedMotion}: the portal's "contrast" and "reduced-motion" each exactly 1; motion
// is also reduced when GTK's gtk-enable-animations is off (read on the UI thread). Never fails: false
// for what cannot be read. `done` runs once, on the UI thread or a pool worker; nothing waits.
void system_prefs(const app::App& app, Answer done);
// "#rrggbb" from the portal's "accent-color", or null. Never fails; `done` runs once.
void system_accent(const app::App& app, Answer done);

// Read's answer with its variants unwrapped (Read wraps the value in one more than ReadOne), as a new
// reference; nullptr stays nullptr.
GVariant* unwrap(GVariant* value);
// The setting is the whole number 1.
bool is_one(GVariant* value);
// Three real numbers within 0 to 1 as "#rrggbb", else nullopt.
std::optional<std::string> accent_text(GVariant* value);

// UI thread, once at start: reads the portal's "color-scheme" now and on every SettingChanged and
// sets GTK's prefer-dark setting, which WebKitGTK answers the pages' prefers-color-scheme from (it
// does not ask the portal itself). No preference leaves GTK's own setting.
void follow_color_scheme();

}  // namespace qm::appearance
