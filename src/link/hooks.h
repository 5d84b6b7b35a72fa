// Calls from the layers below up to the wiring that knows every area (src/shell), so no lower folder
// includes a higher one. Set-up registers them once as the App's managed state; without them (tests,
// tools) a call does nothing.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"

namespace qm::hooks {

struct Hooks {
  // A host push, on the host reader thread (the reaction, then the relay to the pages).
  std::function<void(const app::App&, const Json& push)> host_push;
  // The host cannot be kept running; the reason, to show the user.
  std::function<void(const app::App&, const std::string& reason)> host_gave_up;
  // A line the user must see at the head of the tray menu: an English pattern and its values, shown
  // in the current language and again at each change of it.
  std::function<void(const app::App&, const std::string& english, const std::vector<std::string>& values)> notice;
  // The tray's state submenus are stale (slots, stack, pause).
  std::function<void(const app::App&)> menus_changed;
  // The translation table changed: the tray relabels its items.
  std::function<void(const app::App&)> language_changed;
  // The registered shortcuts changed: the tray shows their keys.
  std::function<void(const app::App&)> hotkeys_changed;
  // The drawer was hidden or its page reloads: what the page had paused resumes.
  std::function<void(const app::App&)> drawer_page_gone;
};

// Runs the hook `member` when it is registered. Any thread.
template <auto Member, class... Args>
void call(const app::App& app, Args&&... args) {
  const auto hooks = app.state<Hooks>();
  if (hooks && (*hooks).*Member) ((*hooks).*Member)(app, std::forward<Args>(args)...);
}

}  // namespace qm::hooks
