// The tray icon, its fixed menu and what a click does.
//
// Clicks arrive on the UI thread and never wait there: anything that talks to the host runs on the
// named actions' strand, so two quick clicks that each read a state and flip it cannot both read
// the old one, and a stack click keeps its place among the stack pastes.
#include "shell/tray.h"

#include <gtk/gtk.h>

#include "keys/actions.h"
#include "link/turns.h"
#include "desktop/desktop.h"
#include "windows/drawer.h"
#include "link/host.h"
#include "windows/hud.h"
#include "link/l10n.h"
#include "keys/slots.h"
#include "windows/notes.h"
#include "windows/palette.h"

namespace qm::tray {

namespace {

// Prefix of every log line this file writes, so tray failures can be told apart in the log.
constexpr std::string_view kTag = "[tray] ";
// Opened by the Help menu's Website item through xdg-open.
constexpr std::string_view kWebsite = "https://quillmoor.app";
// Recipient of the Help menu's two mailto links; each link adds its own percent-encoded subject.
constexpr std::string_view kFeedback = "feedback@quillmoor.app";
// Named after the application id, as the installed icon theme and the desktop entry have it.
constexpr const char* kIconName = "com.quillmoorapp.desktop";
// Resource path of the embedded drawing, copied out by icon_theme_path when the installed theme
// lacks kIconName.
constexpr const char* kEmbeddedIcon = "/ui/assets/quillmoor.svg";

using Entry = app::MenuEntry;
using Kind = app::MenuEntry::Kind;

// Managed state that holds the tray icon once it exists, so the icon lives as long as the app's
// states; it is made only after the language is known.
struct TrayIconState {
  std::unique_ptr<app::TrayIcon> icon;
};

// A failure to open is only logged; the user sees nothing.
void open_link(const std::string& url) {
  if (auto opened = desktop::xdg_open(url); !opened) log_line("[open] ", opened.error().text);
}

// Logs a failed host call under the tray tag, prefixed by the menu id that made it, such as
// "stack:clear: " followed by the error text.
void log_call(std::string_view id, const Error& error) { log_line(kTag, std::string(id) + ": " + error.text); }

// The English is marked with en() where it is written, so the tables hold it.
void say(const app::App& app, std::string_view english) { hud::show_hud_message(app, l10n::tr(app, english)); }

// Flips the paste order from what the host reports. Only an answer whose "order" is "fifo" counts
// as a queue, so a failed or malformed query sets "fifo".
void stack_order(const app::App& app, const std::string& id) {
  auto stack = host::host_call(app, "stack", Json::object());
  const bool fifo = stack && stack->is_object() && stack->value("order", Json()) == "fifo";
  auto set = host::host_call(app, "setSetting", Json{{"key", "pasteStackOrder"}, {"value", fifo ? "lifo" : "fifo"}});
  if (!set) return log_call(id, set.error());
  say(app, en(fifo ? "Paste Stack: Stack (newest pastes first)" : "Paste Stack: Queue (oldest pastes first)"));
}

// Flips collecting the same way: only an explicit true counts as on, so a failed query turns
// collecting on. When it turns on, the message names the Paste Next keys if a shortcut is
// registered, and otherwise a text without keys.
void stack_collect(const app::App& app, const std::string& id) {
  auto stack = host::host_call(app, "stack", Json::object());
  const bool collecting = stack && stack->is_object() && stack->value("collecting", Json()) == true;
  auto set = host::host_call(app, "stackCollect", Json{{"on", !collecting}});
  if (!set) return log_call(id, set.error());
  if (collecting) return say(app, en("Stopped collecting"));
  auto label = hotkeys::stack_next_accelerator(app);
  if (!label) return say(app, en("Collecting: copy a few things, then paste them one by one from the drawer"));
  hud::show_hud_message(app, l10n::tr_args(app, "Collecting: copy a few things, then %@ to paste them newest-first", {*label}));
}

// Clears slots 1 to 9 with one host call each. The first failure is logged and ends the loop, so
// later slots keep their contents and no message shows.
void clear_slots(const app::App& app) {
  for (int slot = 1; slot <= 9; ++slot) {
    auto done = host::host_call(app, "slotClear", Json{{"slot", slot}});
    if (!done) return log_call("slots:clear", done.error());
  }
  say(app, en("Cleared all slots"));
}

// Reads the slots view only for its "keys" mode, which falls back to "off" when the call fails or
// the field is not a string, then saves the clipboard into the slot.
void save_to_slot(const app::App& app, uint64_t slot) {
  auto view = host::host_call(app, "slots", Json::object());
  std::string mode = "off";
  if (view && view->is_object()) {
    if (auto keys = view->find("keys"); keys != view->end() && keys->is_string()) mode = keys->get<std::string>();
  }
  slots::save_slot_from_clipboard(app, static_cast<int>(slot), mode);
}

// Used for calls whose only feedback is a log line on failure.
void simple_call(const app::App& app, const std::string& id, const char* method, Json params) {
  if (auto done = host::host_call(app, method, std::move(params)); !done) log_call(id, done.error());
}

// The theme folder to hand the indicator: none when the installed icon theme has the icon; else a
// copy of the embedded drawing laid out as a theme in the user's runtime folder, so a run from the
// build folder (or any uninstalled copy) shows it too.
std::string icon_theme_path() {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kIconName)) return "";
  GBytes* bytes = g_resources_lookup_data(kEmbeddedIcon, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // A missing resource also gives the empty path, so the indicator looks the icon up by name
  // alone.
  if (bytes == nullptr) return "";
  // The copy is laid out as theme/hicolor/scalable/apps/<icon>.svg, so the theme folder can be
  // searched like an installed theme.
  const std::string theme = std::string(g_get_user_runtime_dir()) + "/quillmoor/icons";
  const std::string folder = theme + "/hicolor/scalable/apps";
  gsize size = 0;
  const auto* data = static_cast<const gchar*>(g_bytes_get_data(bytes, &size));
  GError* error = nullptr;
  const bool written = g_mkdir_with_parents(folder.c_str(), 0700) == 0 &&
                       g_file_set_contents((folder + "/" + kIconName + ".svg").c_str(), data,
                                           static_cast<gssize>(size), &error);
  // The bytes are released on both paths, before the result is checked.
  g_bytes_unref(bytes);
  if (!written) {
    // Without a GError (the folder could not be made), the folder path is logged instead.
    log_line(kTag, std::string("the icon could not be laid out: ") + (error ? error->message : folder.c_str()));
    if (error) g_error_free(error);
    return "";
  }
  return theme;
}

// Builds a menu entry; accel stays empty unless given, and the caller sets submenu when it needs
// one.
Entry entry(Kind kind, std::string id, std::string text, std::optional<std::string> accel = std::nullopt) {
  Entry e;
  e.kind = kind;
  e.id = std::move(id);
  e.text = std::move(text);
  e.accel = std::move(accel);
  return e;
}

}  // namespace

// Runs on the strand. The exact pause ids are tested before the "pause:" prefix so they are not
// read as numbers. For "pause:30", substr(6) gives "30", which means a 30-minute pause; an id that
// is not a number does nothing. Ids that match nothing are ignored.
void handle_tray_action(const app::App& app, const std::string& id) {
  if (id == "pause:resume") return simple_call(app, id, "setSetting", {{"key", "capturePaused"}, {"value", false}});
  if (id == "pause:on") return simple_call(app, id, "setSetting", {{"key", "capturePaused"}, {"value", true}});
  if (id.starts_with("pause:")) {
    if (auto minutes = parse_menu_number(std::string_view(id).substr(6))) {
      simple_call(app, id, "pauseFor", {{"minutes", *minutes}});
    }
    return;
  }
  if (id == "stack:order") return stack_order(app, id);
  if (id == "stack:clear") {
    auto done = host::host_call(app, "stackClear", Json::object());
    if (!done) return log_call(id, done.error());
    return say(app, en("Paste Stack cleared"));
  }
  if (id == "slots:clear") return clear_slots(app);
  if (id == "stack:collect") return stack_collect(app, id);
  if (id.starts_with("slot:")) {
    // For "slot:4", substr(5) gives "4", and the clipboard is saved into slot 4.
    if (auto slot = parse_menu_number(std::string_view(id).substr(5))) save_to_slot(app, *slot);
  }
}

// Items that only show a window, open a link or quit are handled here on the UI thread. The
// palette toggle and every remaining id go to the strand, so they keep their order among the other
// named actions.
void dispatch_tray_menu_item(const app::App& app, const std::string& id) {
  if (id == "open") return drawer::toggle_drawer(app);
  if (id == "quit") return app.exit(0);
  if (id == "notes") return notes::open_notes_job(app);
  if (id == "restore") return actions::run_named_action(app, "undo");
  if (id == "palette") return actions::run_in_turn(app, [app] { palette::set_palette_mode(app); });
  if (id == "settings") return drawer::show_drawer_view(app, "settings");
  if (id == "help:about") return drawer::show_drawer_view(app, "settings:about");
  if (id == "help:shortcuts") return drawer::show_drawer_view(app, "settings:shortcuts");
  if (id == "help:website") return open_link(std::string(kWebsite));
  if (id == "help:feature") return open_link("mailto:" + std::string(kFeedback) + "?subject=Quillmoor%3A%20Feature%20Request");
  if (id == "help:bug") return open_link("mailto:" + std::string(kFeedback) + "?subject=Quillmoor%3A%20Bug%20Report");
  actions::run_in_turn(app, [app, id] { handle_tray_action(app, id); });
}

// For each item, the first binding with its action gives the label; with no binding the item is
// given none. Each item waits for its own turn on the UI thread.
void apply_hotkey_labels(const app::App& app, const std::vector<hotkeys::HotkeyBinding>& bindings) {
  auto items = app.state<HotkeyMenuItems>();
  if (!items) return;
  for (const auto& [action, item] : items->items) {
    std::optional<std::string> label;
    for (const auto& b : bindings) {
      if (b.action == action) {
        label = b.label;
        break;
      }
    }
    app.run_on_main_wait([item, label] { (void)app::set_item_accel(item, label); });
  }
}

void relabel_tray(const app::App& app) {
  if (auto texts = app.state<TrayTexts>()) {
    // Captures by reference, since run_on_main_wait returns only after the lambda has run. Only
    // items, submenus and check items are relabelled.
    app.run_on_main_wait([&app, &texts] {
      for (const auto& entry : texts->entries) {
        bool relabelled = entry.kind == kKindItem || entry.kind == kKindSubmenu || entry.kind == kKindCheck;
        if (relabelled) app::set_item_label(entry.item, l10n::tr(app, entry.english));
      }
    });
  }
  // The notice is translated again from its stored English pattern and values, so it follows a
  // language change like the fixed items.
  app.run_on_main_wait([&app] {
    auto top = app.state<TrayTop>();
    if (top && top->notice.widget != nullptr) {
      app::set_item_label(top->notice, l10n::tr_args(app, top->notice_english, top->notice_values));
    }
  });
  // The submenus ask the host for their lines: never on the caller's thread.
  build_stack_and_slots_menus(app);
}

void show_notice(const app::App& app, const std::string& english, const std::vector<std::string>& values) {
  // Captures copies, since run_on_main does not wait. The first notice inserts a disabled line at
  // index 0 and a separator at 1; later notices only relabel that line.
  app.run_on_main([app, english, values] {
    auto top = app.state<TrayTop>();
    if (!top) return;
    top->notice_english = english;
    top->notice_values = values;
    const std::string text = l10n::tr_args(app, english, values);
    if (top->notice.widget != nullptr) {
      app::set_item_label(top->notice, text);
      return;
    }
    top->notice = app::insert_entry(top->menu, entry(Kind::disabled, "", text), {}, 0);
    app::insert_entry(top->menu, entry(Kind::separator, "", ""), {}, 1);
  });
}

void build_tray(const app::App& app) {
  // All items share this one click handler, which routes by id; it holds a copy of app so it
  // outlives this call.
  const app::MenuClick click = [app](const std::string& id) { dispatch_tray_menu_item(app, id); };
  auto top = app::new_menu();
  auto add = [&](app::MenuRef menu, Entry e) { return app::append_entry(menu, e, click); };
  // 10. The two items whose labels show shortcuts.
  auto open = add(top, entry(Kind::item, "open", "Open Clipboard", "Ctrl+Alt+V"));
  auto restore = add(top, entry(Kind::item, "restore", "Restore Previous Clipboard", "Ctrl+Alt+Z"));
  // The pairs name actions as the hotkey bindings do, so apply_hotkey_labels can match them; the
  // restore item is keyed as undo.
  app.manage(std::make_shared<HotkeyMenuItems>(HotkeyMenuItems{{{"open", open}, {"undo", restore}}}));
  auto notes = add(top, entry(Kind::item, "notes", "Notes"));
  add(top, entry(Kind::separator, "", ""));
  // 11. The Quick Palette check item.
  auto palette = add(top, entry(Kind::check, "palette", "Quick Palette"));
  // Kept as managed state so the palette module can reach its check item.
  app.manage(std::make_shared<qm::palette::PaletteMenuItem>(qm::palette::PaletteMenuItem{palette}));
  add(top, entry(Kind::separator, "", ""));
  // 12. The state submenus, Settings, Help and Quit.
  TrayMenus menus{app::new_menu(), app::new_menu(), app::new_menu()};
  auto submenu = [&](std::string id, std::string text, app::MenuRef sub) {
    Entry e = entry(Kind::submenu, std::move(id), std::move(text));
    e.submenu = sub;
    return add(top, e);
  };
  auto slots = submenu("slots", "Clipboard Slots", menus.slots);
  auto stack = submenu("stack", "Paste Stack", menus.stack);
  auto pause = submenu("pause", "Pause Capture", menus.pause);
  add(top, entry(Kind::separator, "", ""));
  auto settings = add(top, entry(Kind::item, "settings", "Settings"));
  auto help_menu = app::new_menu();
  auto shortcuts = add(help_menu, entry(Kind::item, "help:shortcuts", "Shortcuts"));
  auto website = add(help_menu, entry(Kind::item, "help:website", "Website"));
  add(help_menu, entry(Kind::separator, "", ""));
  auto feature = add(help_menu, entry(Kind::item, "help:feature", "Suggest a Feature"));
  auto bug = add(help_menu, entry(Kind::item, "help:bug", "Report a Bug"));
  add(help_menu, entry(Kind::separator, "", ""));
  auto about = add(help_menu, entry(Kind::item, "help:about", "About Quillmoor"));
  auto help = submenu("help", "Help", help_menu);
  add(top, entry(Kind::separator, "", ""));
  auto quit = add(top, entry(Kind::item, "quit", "Quit Quillmoor"));
  // The English source of each translatable entry, read by relabel_tray; separators and the notice
  // are not listed.
  app.manage(std::make_shared<TrayTexts>(TrayTexts{{
      {kKindItem, open, en("Open Clipboard")}, {kKindItem, restore, en("Restore Previous Clipboard")},
      {kKindCheck, palette, en("Quick Palette")}, {kKindSubmenu, slots, en("Clipboard Slots")},
      {kKindSubmenu, stack, en("Paste Stack")}, {kKindSubmenu, pause, en("Pause Capture")}, {kKindItem, notes, en("Notes")},
      {kKindItem, settings, en("Settings")}, {kKindSubmenu, help, en("Help")}, {kKindItem, shortcuts, en("Shortcuts")},
      {kKindItem, website, en("Website")}, {kKindItem, feature, en("Suggest a Feature")}, {kKindItem, bug, en("Report a Bug")},
      {kKindItem, about, en("About Quillmoor")}, {kKindItem, quit, en("Quit Quillmoor")},
  }}));
  // 13. The state submenus' handles and the icon.
  app.manage(std::make_shared<TrayMenus>(menus));
  app.manage(std::make_shared<TrayTop>(TrayTop{.menu = top}));
  app.manage(std::make_shared<PauseRefresh>());
  const std::string theme = icon_theme_path();
  // Every window, the message windows among them, shows the tray's icon.
  if (!theme.empty()) gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), theme.c_str());
  // Set after the search path is added, so the name also resolves to the copied drawing.
  gtk_window_set_default_icon_name(kIconName);
  // The icon comes once the menu reads in the user's language: the drawer page hands it over a few
  // seconds after start, and the menu is relabelled before this runs.
  l10n::when_language_known(app, [app, top, theme] {
    // Creation is moved onto the UI thread; a failure only logs and leaves the app without a tray
    // icon.
    app.run_on_main([app, top, theme] {
      if (auto icon = app::create_tray_icon("main", kIconName, "Quillmoor", top, theme)) {
        app.manage(std::make_shared<TrayIconState>(TrayIconState{std::move(*icon)}));
      } else {
        log_line(kTag, icon.error().text);
      }
    });
  });
  // 14. The first filling.
  build_stack_and_slots_menus(app);
}

}  // namespace qm::tray
