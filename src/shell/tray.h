// The tray icon and its menus.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/strand.h"
#include "app/tray.h"
#include "keys/hotkeys.h"

namespace qm::tray {

// Kinds of TrayTexts entries: relabelling sets a plain item, a submenu or a check item; it skips others.
inline constexpr int kKindItem = 0;
inline constexpr int kKindSubmenu = 1;
inline constexpr int kKindCheck = 3;

struct TrayText {
  int kind = kKindItem;
  app::MenuItemRef item;
  std::string english;
};
// Managed state: the 15 translatable entries, in menu order.
struct TrayTexts {
  std::vector<TrayText> entries;
};
// Managed state: the three submenus that follow the host's state.
struct TrayMenus {
  app::MenuRef slots;
  app::MenuRef stack;
  app::MenuRef pause;
};
// Managed state: the GLib timeout that refreshes the Pause submenu while a timed pause runs (0: none;
// UI thread only), and whether the next rebuild on the strand must fill all three submenus (any thread).
struct PauseRefresh {
  unsigned source = 0;
  std::atomic<bool> whole_wanted = false;
};
// Managed state: the top menu, and the notice at its head once there is one. UI thread only.
struct TrayTop {
  app::MenuRef menu;
  app::MenuItemRef notice;
  // The notice's English pattern and values, for each change of language.
  std::string notice_english;
  std::vector<std::string> notice_values;
};
// Managed state: the items whose accelerator labels show a shortcut's keys, by action.
struct HotkeyMenuItems {
  std::vector<std::pair<std::string, app::MenuItemRef>> items;
};

// Set-up steps 10 to 14: the menu, its managed states, the icon, then the first filling of the
// state submenus (queued). UI thread.
void build_tray(const app::App& app);

// The translatable items in the current language (waits for the UI thread), then the submenus rebuilt.
void relabel_tray(const app::App& app);
// A line at the head of the menu that the user must see (the store cannot run); a later notice
// replaces it. Any thread.
void show_notice(const app::App& app, const std::string& english, const std::vector<std::string>& values);

// Tag of the strand the submenus are rebuilt on: a rebuild still waiting gives way to a newer one.
struct MenuRebuilds {
  static constexpr std::string_view name = "tray-menus";
  static constexpr auto keep = app::Strand::Keep::latest;
};
// Queues a rebuild of Pause Capture, Paste Stack and Clipboard Slots from fresh host answers, after
// the one running; it takes the place of one still waiting. Any thread; never waits.
void build_stack_and_slots_menus(const app::App& app);
// Rebuilds Pause Capture from a settings object; null (the call failed) leaves it as it was. Worker thread.
Result<void> build_pause_menu(const app::App& app, const Json& settings);
// When the Pause submenu's resume time next changes: a little after the next whole minute before the
// end of a timed pause; none when no timed pause runs (then no timer exists). The panel gives no
// hover event, so this stands in for the refresh on pointer entry.
std::optional<std::chrono::milliseconds> pause_refresh_delay(const Json& settings, double now_ms);
// Accelerator labels of HotkeyMenuItems from the registered shortcuts; waits for the UI thread.
void apply_hotkey_labels(const app::App& app, const std::vector<hotkeys::HotkeyBinding>& bindings);

// A click on a menu item (UI thread); submenu ids go to handle_tray_action on the tray clicks' strand.
void dispatch_tray_menu_item(const app::App& app, const std::string& id);
// The submenus' items. Blocking (host calls); worker thread.
void handle_tray_action(const app::App& app, const std::string& id);

// The entries of the three submenus, from the host's answers; none when a call failed (null), so
// the submenu keeps what it showed rather than showing a state the host never gave.
std::vector<app::MenuEntry> pause_entries(const app::App& app, const Json& settings, double now_ms);
// `shortcut_label` is the Paste Next keys; with none registered the texts name no key.
std::vector<app::MenuEntry> stack_entries(const app::App& app, const Json& stack, const std::optional<std::string>& shortcut_label);
std::vector<app::MenuEntry> slots_entries(const app::App& app, const Json& slots);
// "in %@m" / "in %@h" / "in %@h %@m", filled and translated, for a pause ending this far ahead.
std::string resume_span(const app::App& app, double remaining_seconds);
// Unsigned decimal with an optional leading "+", within 64 bits; none otherwise.
std::optional<uint64_t> parse_menu_number(std::string_view text);
// White-space runs become one space, then the first n characters.
std::string one_line_preview(std::string_view text, size_t n);

}  // namespace qm::tray
