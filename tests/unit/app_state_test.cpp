// What the shell keeps belongs to one App: a change made through one App is not seen by another,
// and a new App starts from the defaults.
#include <gtest/gtest.h>

#include <functional>

#include "keys/hotkeys.h"
#include "link/l10n.h"
#include "windows/drawer.h"

namespace qm {
namespace {

// Each row pairs a change made through one App with a check that reports whether a given App shows
// that change.
TEST(AppState, TwoAppsDoNotShareWhatTheShellKeeps) {
  struct Row {
    const char* name;
    std::function<void(const app::App&)> change;
    std::function<bool(const app::App&)> changed;
  };
  // The height check compares against kDefaultHeight, so the 0.4 applied must differ from it;
  // every other check likewise reads false on an App left at its defaults.
  const Row rows[] = {
      {"the drawer's height", [](const app::App& app) { drawer::apply_height_setting(app, 0.4); },
       [](const app::App& app) { return drawer::drawer_height(app) != drawer::kDefaultHeight; }},
      {"the translations", [](const app::App& app) { l10n::set_translations(app, Json{{"Pause", "Pausieren"}}); },
       [](const app::App& app) { return l10n::tr(app, "Pause") == "Pausieren"; }},
      {"the shortcuts' pause", [](const app::App& app) { hotkeys::pause_hotkeys(app, true); },
       [](const app::App& app) { return hotkeys::hotkeys_paused(app); }},
      {"the published shortcuts",
       [](const app::App& app) { hotkeys::publish_hotkeys(app, {{"stackNext", "Ctrl+Alt+N"}}, {}); },
       [](const app::App& app) { return hotkeys::stack_next_accelerator(app) == "Ctrl+Alt+N"; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both Apps are made fresh for each row, so a change from an earlier row cannot carry into
    // this one through the Apps under test.
    const auto first = app::App::detached({});
    const auto second = app::App::detached({});
    row.change(first);
    EXPECT_TRUE(row.changed(first));
    EXPECT_FALSE(row.changed(second)) << "the second app sees the first one's change";
    // A third App made after the change must also read unchanged, which catches state kept outside
    // any App.
    EXPECT_FALSE(row.changed(app::App::detached({}))) << "a new app does not start from the defaults";
  }
}

}  // namespace
}  // namespace qm
