// The tray facility: a status icon with a GTK menu (items, check items, submenus, disabled items,
// separators, accelerator labels). The icon goes through libayatana-appindicator3 or
// libappindicator3, opened at run time so the program starts without either.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"

typedef struct _GtkWidget GtkWidget;

namespace qm::app {

// Widget handles; the widgets themselves are only touched on the UI thread.
struct MenuRef {
  GtkWidget* widget = nullptr;
};
struct MenuItemRef {
  GtkWidget* widget = nullptr;
};

// Called on the UI thread with the id of the clicked item; must not wait.
using MenuClick = std::function<void(const std::string& id)>;

struct MenuEntry {
  enum class Kind { item, disabled, separator, check, submenu };
  Kind kind = Kind::item;
  std::string id;
  std::string text;
  std::optional<std::string> accel;  // label form, "Ctrl+Alt+V"
  bool checked = false;
  MenuRef submenu;  // for Kind::submenu
  bool operator==(const MenuEntry& o) const {
    return kind == o.kind && id == o.id && text == o.text && accel == o.accel && checked == o.checked;
  }
};

// "Ctrl+Alt+V", "Ctrl+Shift+F12", "Space": GDK keyval and modifier mask; none when it does not read.
struct MenuAccel {
  unsigned keyval = 0;
  unsigned modifiers = 0;
};
std::optional<MenuAccel> parse_menu_accel(std::string_view label);

// UI thread.
MenuRef new_menu();
MenuItemRef append_entry(MenuRef menu, const MenuEntry& entry, const MenuClick& on_click);
// As append_entry, at a position (0 first; -1 last).
MenuItemRef insert_entry(MenuRef menu, const MenuEntry& entry, const MenuClick& on_click, int position);
void set_item_label(MenuItemRef item, std::string_view text);
// Sets the check mark without reporting a click.
void set_item_checked(MenuItemRef item, bool checked);
// A label that does not read as an accelerator clears it, as does none.
Result<void> set_item_accel(MenuItemRef item, const std::optional<std::string>& label);

// Any thread: clears the menu and appends the entries in one step on the UI thread and waits for it,
// so two rebuilds can never interleave their items.
Result<void> replace_menu(const App& app, MenuRef menu, std::vector<MenuEntry> entries, MenuClick on_click);

// The entries a menu shows now, submenus as Kind::submenu (tests and logs). UI thread.
std::vector<MenuEntry> menu_entries(MenuRef menu);

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};
// UI thread. Fails when neither indicator library can be opened. The icon is looked up by name in
// the icon theme, and first in icon_theme_path (a theme folder such as "<prefix>/share/icons") when given.
Result<std::unique_ptr<TrayIcon>> create_tray_icon(const std::string& id, const std::string& icon_name,
                                                   const std::string& title, MenuRef menu,
                                                   const std::string& icon_theme_path = "");

}  // namespace qm::app
