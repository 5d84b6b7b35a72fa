#include "shell/actions.h"

#include "app/strand.h"

#include "windows/drawer.h"
#include "link/host.h"
#include "shell/host_events.h"
#include "keys/hotkeys.h"
#include "keys/expansion.h"
#include "windows/palette.h"
#include "keys/slots.h"

namespace qm::actions {

namespace {

// The start's shortcut and slot-key registration, in that order.
struct StartupKeys {
  static constexpr std::string_view name = "startup-keys";
};

// The start's reading of the settings: a slow host holds only this, never a paste on the actions' strand.
struct StartupSettings {
  static constexpr std::string_view name = "startup-settings";
};

bool is_true(const Json& settings, const char* key) {
  auto it = settings.find(key);
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

StartupPlan plan_startup(const Result<Json>& settings) {
  StartupPlan plan;
  if (!settings || !settings->is_object()) return plan;
  const Json& s = *settings;
  if (auto mode = s.find("slotKeys"); mode != s.end() && mode->is_string()) plan.slot_mode = mode->get<std::string>();
  plan.expansion = is_true(s, "autoExpandEnabled");
  plan.content_protected = is_true(s, "hideWhileScreenSharing");
  plan.glass = is_true(s, "glassMode");
  if (auto height = s.find("drawerHeightFraction"); height != s.end() && height->is_number()) plan.height = *height;
  plan.quick_palette = is_true(s, "quickPalette");
  return plan;
}

void apply_startup_settings(const app::App& app) {
  const uint64_t expansion_pushes = expansion::expansion_pushes_so_far(app);
  const StartupPlan plan = plan_startup(host::host_call(app, "settings", Json::object()));
  // The shortcuts first, then the slot keys, so a shortcut the user chose keeps its keys over a
  // slot's. On a strand of their own: a portal's consent dialog may keep the set-up for many
  // seconds, and a paste or a page's copy made meanwhile must not wait behind it on this one.
  app::strand_of<StartupKeys>(app).post(app, [app, mode = plan.slot_mode] {
    hotkeys::setup_hotkeys(app);
    slots::register_slot_keys(app, mode);
  });
  if (plan.expansion) expansion::start_expansion_listening(app, true, expansion_pushes);
  if (plan.content_protected) drawer::set_drawer_content_protected(app, true);
  if (plan.glass) host::emit_glass_on_main(app, true);
  if (plan.height) drawer::apply_height_setting(app, *plan.height);
  if (plan.quick_palette) palette::show_quick_palette(app, true);
}

void start_startup_settings(const app::App& app) {
  app::strand_of<StartupSettings>(app).post(app, [app] { apply_startup_settings(app); });
}

}  // namespace qm::actions
