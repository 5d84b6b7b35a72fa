// The start-up settings, in turn on the actions' strand (link/turns.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::actions {

// What the stored settings ask of the start, decided from the `settings` answer alone.
struct StartupPlan {
  std::optional<std::string> slot_mode;  // the slot keys are registered in every case
  bool expansion = false;
  bool content_protected = false;
  bool glass = false;
  std::optional<Json> height;  // the `drawerHeightFraction` value, only when a JSON number
  bool quick_palette = false;
};
// A failed `settings` call plans as an empty settings object.
StartupPlan plan_startup(const Result<Json>& settings);

// Worker body: asks for the shortcuts' set-up (on its own strand, not waited for), then applies the
// settings in the order of the plan.
void apply_startup_settings(const app::App& app);
// Queues apply_startup_settings on a strand of its own: a host slow to answer `settings` holds no paste.
void start_startup_settings(const app::App& app);

}  // namespace qm::actions
