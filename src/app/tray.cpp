// Tray icon and menus on GTK 3.
//
// Each item carries its id and its click callback as object data, freed with the widget, so clearing
// a menu needs no bookkeeping. The indicator library exports the GtkMenu over D-Bus to whatever
// panel hosts status items; it is opened with dlopen in a fixed order of names.
#include "tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cctype>

namespace qm::app {

namespace {

constexpr const char* kIdKey = "qm-menu-id";
constexpr const char* kClickKey = "qm-menu-click";
constexpr const char* kAccelKey = "qm-menu-accel";
constexpr const char* kAccelGroupKey = "qm-menu-accel-group";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void on_item_activate(GtkMenuItem* item, gpointer) noexcept {
  auto* click = static_cast<MenuClick*>(g_object_get_data(G_OBJECT(item), kClickKey));
  auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (click == nullptr || id == nullptr || !*click) return;
  try {
    (*click)(id);
  } catch (...) {
    log_line("[app] ", "a menu handler threw");
  }
}

void delete_click(gpointer data) noexcept { delete static_cast<MenuClick*>(data); }

GtkWidget* make_widget(const MenuEntry& entry) {
  switch (entry.kind) {
    case MenuEntry::Kind::separator:
      return gtk_separator_menu_item_new();
    case MenuEntry::Kind::check: {
      GtkWidget* w = gtk_check_menu_item_new_with_label(entry.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), entry.checked);
      return w;
    }
    default:
      return gtk_menu_item_new_with_label(entry.text.c_str());
  }
}

// The indicator library's entry points, resolved once.
struct Indicator {
  using New = void* (*)(const char*, const char*, int);
  using SetStatus = void (*)(void*, int);
  using SetMenu = void (*)(void*, GtkMenu*);
  using SetTitle = void (*)(void*, const char*);
  using SetThemePath = void (*)(void*, const char*);
  using GetType = GType (*)();
  New make = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetTitle set_title = nullptr;
  SetThemePath set_theme_path = nullptr;
  GetType get_type = nullptr;
};

std::optional<Indicator> open_indicator() {
  static const char* kNames[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                                 "libayatana-appindicator3.so", "libappindicator3.so"};
  for (const char* name : kNames) {
    void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) continue;
    Indicator ind;
    ind.make = reinterpret_cast<Indicator::New>(dlsym(lib, "app_indicator_new"));
    ind.set_status = reinterpret_cast<Indicator::SetStatus>(dlsym(lib, "app_indicator_set_status"));
    ind.set_menu = reinterpret_cast<Indicator::SetMenu>(dlsym(lib, "app_indicator_set_menu"));
    ind.set_title = reinterpret_cast<Indicator::SetTitle>(dlsym(lib, "app_indicator_set_title"));
    ind.set_theme_path = reinterpret_cast<Indicator::SetThemePath>(dlsym(lib, "app_indicator_set_icon_theme_path"));
    ind.get_type = reinterpret_cast<Indicator::GetType>(dlsym(lib, "app_indicator_get_type"));
    // Kept open for the life of the process: the icon and its menu export depend on it.
    if (ind.make && ind.set_status && ind.set_menu) return ind;
    dlclose(lib);
  }
  return std::nullopt;
}

// The start of the indicator's class as the library's public header lays it out: seven signal
// handlers and a reserved slot after the GObject class, then the hook that makes the fallback icon.
struct IndicatorClassHead {
  GObjectClass parent;
  void (*handlers[8])();
  void* fallback;
};

// With no panel to host the item the library falls back to a GtkStatusIcon, which needs an X11 tray:
// on Wayland it never gets a widget and only warns (gtk_widget_get_scale_factor on nothing). The item
// still appears once a panel starts.
void drop_fallback_on_wayland(const Indicator& indicator) {
  GdkDisplay* display = gdk_display_get_default();
  if (indicator.get_type == nullptr || display == nullptr) return;
  if (!std::string_view(G_OBJECT_TYPE_NAME(display)).starts_with("GdkWayland")) return;
  // The class stays referenced for the life of the process.
  static_cast<IndicatorClassHead*>(g_type_class_ref(indicator.get_type()))->fallback = nullptr;
}

// The older X11 tray (the indicator's fallback where no status item watcher runs) embeds GTK's icon
// window and maps it itself; GDK then thaws drawing it never froze, and says so at every start there.
// The icon draws all the same: that one line is dropped, every other message of GDK's goes on.
void on_gdk_critical(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) noexcept {
  constexpr std::string_view kEmbeddedThaw =
      "gdk_window_thaw_toplevel_updates: assertion 'window->update_and_descendants_freeze_count > 0' failed";
  if (message != nullptr && std::string_view(message) == kEmbeddedThaw) return;
  g_log_default_handler(domain, level, message, nullptr);
}

void quiet_embedded_icon_thaw() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !std::string_view(G_OBJECT_TYPE_NAME(display)).starts_with("GdkX11")) return;
  g_log_set_handler("Gdk", G_LOG_LEVEL_CRITICAL, on_gdk_critical, nullptr);
}

class IndicatorIcon final : public TrayIcon {
 public:
  IndicatorIcon(void* object, GDBusConnection* bus) : object_(object), bus_(bus) {}
  ~IndicatorIcon() override {
    g_object_unref(object_);
    if (bus_ != nullptr) g_object_unref(bus_);
  }

 private:
  void* object_;
  GDBusConnection* bus_;  // a reference, or null
};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

}  // namespace

std::optional<MenuAccel> parse_menu_accel(std::string_view label) {
  if (label.empty()) return std::nullopt;
  MenuAccel out;
  size_t start = 0;
  while (true) {
    size_t plus = label.find('+', start);
    std::string piece = lower(label.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (piece.empty()) return std::nullopt;
    if (plus == std::string_view::npos) {
      guint keyval = gdk_keyval_from_name(piece.size() > 1 && piece[0] == 'f' ? ("F" + piece.substr(1)).c_str()
                                                                               : piece.c_str());
      if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return std::nullopt;
      out.keyval = keyval;
      return out;
    }
    if (piece == "ctrl" || piece == "control") out.modifiers |= GDK_CONTROL_MASK;
    else if (piece == "alt") out.modifiers |= GDK_MOD1_MASK;
    else if (piece == "shift") out.modifiers |= GDK_SHIFT_MASK;
    else if (piece == "super") out.modifiers |= GDK_SUPER_MASK;
    else return std::nullopt;
    start = plus + 1;
  }
}

MenuRef new_menu() {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);  // owned by its handle holder for the life of the process
  return {menu};
}

MenuItemRef append_entry(MenuRef menu, const MenuEntry& entry, const MenuClick& on_click) {
  return insert_entry(menu, entry, on_click, -1);
}

MenuItemRef insert_entry(MenuRef menu, const MenuEntry& entry, const MenuClick& on_click, int position) {
  GtkWidget* w = make_widget(entry);
  if (entry.kind == MenuEntry::Kind::disabled) gtk_widget_set_sensitive(w, FALSE);
  if (entry.kind == MenuEntry::Kind::submenu && entry.submenu.widget) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), entry.submenu.widget);
  }
  if (entry.kind == MenuEntry::Kind::item || entry.kind == MenuEntry::Kind::check) {
    g_object_set_data_full(G_OBJECT(w), kIdKey, g_strdup(entry.id.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(w), kClickKey, new MenuClick(on_click), delete_click);
    g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), nullptr);
  }
  MenuItemRef item{w};
  if (entry.accel) (void)set_item_accel(item, entry.accel);
  gtk_widget_show(w);
  gtk_menu_shell_insert(GTK_MENU_SHELL(menu.widget), w, position);
  return item;
}

void set_item_label(MenuItemRef item, std::string_view text) {
  gtk_menu_item_set_label(GTK_MENU_ITEM(item.widget), std::string(text).c_str());
}

void set_item_checked(MenuItemRef item, bool checked) {
  auto* check = GTK_CHECK_MENU_ITEM(item.widget);
  g_signal_handlers_block_by_func(check, reinterpret_cast<gpointer>(on_item_activate), nullptr);
  gtk_check_menu_item_set_active(check, checked);
  g_signal_handlers_unblock_by_func(check, reinterpret_cast<gpointer>(on_item_activate), nullptr);
}

namespace {

// The exported menu adds a shortcut when an accelerator appears but never drops one, so a cleared
// accelerator is removed from the exported item by hand (the libraries came with the indicator).
void drop_exported_shortcut(GtkWidget* widget) {
  using CachedItem = void* (*)(GtkWidget*);
  using RemoveProperty = void (*)(void*, const char*);
  static const auto functions = [] {
    void* gtk = dlopen("libdbusmenu-gtk3.so.4", RTLD_NOW | RTLD_NOLOAD);
    void* glib = dlopen("libdbusmenu-glib.so.4", RTLD_NOW | RTLD_NOLOAD);
    return std::pair{gtk ? reinterpret_cast<CachedItem>(dlsym(gtk, "dbusmenu_gtk_parse_get_cached_item")) : nullptr,
                     glib ? reinterpret_cast<RemoveProperty>(dlsym(glib, "dbusmenu_menuitem_property_remove"))
                          : nullptr};
  }();
  if (!functions.first || !functions.second) return;
  if (void* exported = functions.first(widget)) functions.second(exported, "shortcut");
}

}  // namespace

// Accelerators go through an accel group that no window holds: they show in the label and in the
// exported menu (which reads accel closures), and never act as keys themselves. Each item has its
// own group, which ends with the item.
Result<void> set_item_accel(MenuItemRef item, const std::optional<std::string>& label) {
  auto* group = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(item.widget), kAccelGroupKey));
  if (group == nullptr) {
    group = gtk_accel_group_new();
    g_object_set_data_full(G_OBJECT(item.widget), kAccelGroupKey, group, g_object_unref);
  }
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item.widget));
  if (child == nullptr || !GTK_IS_ACCEL_LABEL(child)) return fail("this menu item shows no accelerator");
  if (auto* old = static_cast<MenuAccel*>(g_object_get_data(G_OBJECT(item.widget), kAccelKey))) {
    gtk_widget_remove_accelerator(item.widget, group, old->keyval, GdkModifierType(old->modifiers));
    g_object_set_data(G_OBJECT(item.widget), kAccelKey, nullptr);
    drop_exported_shortcut(item.widget);
  }
  auto accel = label ? parse_menu_accel(*label) : std::nullopt;
  if (!accel) return {};
  gtk_widget_add_accelerator(item.widget, "activate", group, accel->keyval, GdkModifierType(accel->modifiers),
                             GTK_ACCEL_VISIBLE);
  g_object_set_data_full(G_OBJECT(item.widget), kAccelKey, new MenuAccel(*accel),
                         [](gpointer p) noexcept { delete static_cast<MenuAccel*>(p); });
  return {};
}

Result<void> replace_menu(const App& app, MenuRef menu, std::vector<MenuEntry> entries, MenuClick on_click) {
  if (menu.widget == nullptr) return fail("no such menu");
  bool ran = app.run_on_main_wait([&] {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu.widget));
    for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    for (const auto& e : entries) append_entry(menu, e, on_click);
  });
  if (!ran) return fail("the event loop is not running");
  return {};
}

std::vector<MenuEntry> menu_entries(MenuRef menu) {
  std::vector<MenuEntry> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu.widget));
  for (GList* c = children; c != nullptr; c = c->next) {
    GtkWidget* w = GTK_WIDGET(c->data);
    MenuEntry e;
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      e.kind = MenuEntry::Kind::separator;
      out.push_back(e);
      continue;
    }
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    e.text = label ? label : "";
    if (auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kIdKey))) e.id = id;
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) {
      e.kind = MenuEntry::Kind::submenu;
      e.submenu = {sub};
    } else if (GTK_IS_CHECK_MENU_ITEM(w)) {
      e.kind = MenuEntry::Kind::check;
      e.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
    } else if (!gtk_widget_get_sensitive(w)) {
      e.kind = MenuEntry::Kind::disabled;
    }
    out.push_back(e);
  }
  g_list_free(children);
  return out;
}

Result<std::unique_ptr<TrayIcon>> create_tray_icon(const std::string& id, const std::string& icon_name,
                                                   const std::string& title, MenuRef menu,
                                                   const std::string& icon_theme_path) {
  static const std::optional<Indicator> indicator = open_indicator();
  if (!indicator) return fail("neither libayatana-appindicator3 nor libappindicator3 could be opened");
  drop_fallback_on_wayland(*indicator);
  static const bool quieted = (quiet_embedded_icon_thaw(), true);
  (void)quieted;
  // The indicator asks for the session bus and watches for the tray's watcher at once, and reaches
  // the watcher through the bus it asked for: when the watcher appears first (a panel starting with
  // us) it finds no bus, never registers, and no tray shows. With the bus already made, its answer
  // comes first.
  // Without a bus the indicator falls back to the older X11 tray by itself.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  void* object = indicator->make(id.c_str(), icon_name.c_str(), kCategoryApplicationStatus);
  if (object == nullptr) {
    if (bus != nullptr) g_object_unref(bus);
    return fail("the indicator library made no icon");
  }
  if (!icon_theme_path.empty() && indicator->set_theme_path) indicator->set_theme_path(object, icon_theme_path.c_str());
  indicator->set_status(object, kStatusActive);
  if (indicator->set_title) indicator->set_title(object, title.c_str());
  gtk_widget_show_all(menu.widget);
  indicator->set_menu(object, GTK_MENU(menu.widget));
  return std::make_unique<IndicatorIcon>(object, bus);
}

}  // namespace qm::app
