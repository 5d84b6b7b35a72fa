/*
 * Reports when some other window becomes active, by one of two watchers installed once per app. On
 * Wayland, the compositor's foreign-toplevel manager is bound from the registry. Each toplevel
 * handle then gets a heap `Toplevel` that remembers whether it was activated, and the shared
 * callback fires on its rising edge. On X11, a filter on the root window rereads
 * `_NET_ACTIVE_WINDOW` on every property change and reports ids that changed and that GDK does not
 * own. `x11_active_window` reads the last id that filter stored.
 */
#include "windows/other_windows.h"

#include <X11/Xatom.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstring>

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace qm::other_windows {

namespace {

// Lives for the process: GTK's event source dispatches its events on the UI thread.
struct Watch {
  std::function<void()> on_activated;
  // Null until the registry offers the manager; only the first offer is bound.
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
};

// One per toplevel handle, made in `on_toplevel` and freed in `on_closed`; all of them share one
// `Watch`.
struct Toplevel {
  Watch* watch;
  // The activated state seen last, so repeated state events that still list ACTIVATED do not fire
  // again.
  bool active = false;
};

// These slots must be filled in the listener; their events are ignored.
void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) noexcept {}
void on_app_id(void*, zwlr_foreign_toplevel_handle_v1*, const char*) noexcept {}
void on_output_enter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) noexcept {}
void on_output_leave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) noexcept {}
void on_done(void*, zwlr_foreign_toplevel_handle_v1*) noexcept {}
void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) noexcept {}

// Acted on at once, not at `done`: sway activates the newly focused window and deactivates it again
// within one batch while a layer surface keeps the keyboard.
void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) noexcept {
  auto* toplevel = static_cast<Toplevel*>(data);
  bool active = false;
  const auto* state = static_cast<const uint32_t*>(states->data);
  // `size` counts bytes: an 8-byte array holds two states.
  for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
    if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) active = true;
  }
  // Only a change from inactive to active fires; true followed by true does not.
  const bool became_active = active && !toplevel->active;
  toplevel->active = active;
  if (became_active) toplevel->watch->on_activated();
}

void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) noexcept {
  // After `closed` the handle sends nothing more, so its data can go with it.
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
  delete static_cast<Toplevel*>(data);
}

const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {
    on_title, on_app_id, on_output_enter, on_output_leave, on_state, on_done, on_closed, on_parent};

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) noexcept {
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, new Toplevel{static_cast<Watch*>(data)});
}

void on_finished(void*, zwlr_foreign_toplevel_manager_v1*) noexcept {}

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {on_toplevel, on_finished};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) noexcept {
  auto* watch = static_cast<Watch*>(data);
  // Skips any other interface, and any later offer of the manager once one is bound.
  if (watch->manager != nullptr || std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) != 0) return;
  // The bound version is capped at 3: an offer of 5 binds 3, an offer of 2 binds 2.
  const uint32_t bound = version < 3 ? version : 3;
  watch->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, bound));
  zwlr_foreign_toplevel_manager_v1_add_listener(watch->manager, &kManagerListener, watch);
}

void on_global_remove(void*, wl_registry*, uint32_t) noexcept {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// Whether the app watches already; UI thread only.
struct Watching {
  bool on = false;
};

}  // namespace

void watch_activations(const app::App& app, GtkWindow* window, std::function<void()> on_activated) {
  auto watching = app.state_or_make<Watching>();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // The flag is set only past these checks, so a call on another display does not stop a later
  // Wayland call from watching.
  if (watching->on || display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return;
  watching->on = true;
  // The list arrives through GTK's own dispatch; a compositor without it simply never offers it.
  wl_registry* registry = wl_display_get_registry(gdk_wayland_display_get_wl_display(display));
  // The `Watch` and the registry are never freed: the listeners use them for the life of the
  // process.
  wl_registry_add_listener(registry, &kRegistryListener, new Watch{std::move(on_activated)});
}

namespace {

// Lives for the process, like the Wayland watch.
struct X11Watch {
  std::function<void(unsigned long)> on_active;
  GdkDisplay* display = nullptr;
  Atom active_atom = None;
  // The id seen last; 0 means no active window.
  unsigned long last = 0;
};

struct X11Watching {
  X11Watch* watch = nullptr;
};

unsigned long read_active(const X11Watch& watch) {
  Display* dpy = gdk_x11_display_get_xdisplay(watch.display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Any X error is swallowed; the read then yields 0.
  gdk_x11_display_error_trap_push(watch.display);
  const int status = XGetWindowProperty(dpy, DefaultRootWindow(dpy), watch.active_atom, 0, 1, False, XA_WINDOW,
                                        &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(watch.display);
  unsigned long id = 0;
  // Xlib hands 32-bit items as longs.
  if (status == Success && type == XA_WINDOW && format == 32 && count == 1) id = reinterpret_cast<unsigned long*>(data)[0];
  if (data != nullptr) XFree(data);
  return id;
}

GdkFilterReturn on_root_property(GdkXEvent* xevent, GdkEvent*, gpointer data) noexcept {
  auto* ev = static_cast<XEvent*>(xevent);
  auto* watch = static_cast<X11Watch*>(data);
  if (ev->type != PropertyNotify || ev->xproperty.atom != watch->active_atom) return GDK_FILTER_CONTINUE;
  const unsigned long id = read_active(*watch);
  // Only a change is handled, so the same id twice reports once.
  if (id == watch->last) return GDK_FILTER_CONTINUE;
  watch->last = id;
  // A change to 0 updates `last` without reporting. So does a window GDK knows on this display,
  // which is one of this program's own.
  if (id != 0 && gdk_x11_window_lookup_for_display(watch->display, id) == nullptr) watch->on_active(id);
  // Always continues, so GDK still handles the event itself.
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void watch_x11_activations(const app::App& app, GtkWindow* window, std::function<void(unsigned long)> on_active) {
  auto watching = app.state_or_make<X11Watching>();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (watching->watch != nullptr || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  auto* watch = new X11Watch{std::move(on_active), display};
  watch->active_atom = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  // Without the property-change mask the root sends no PropertyNotify; any events already selected
  // are kept.
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, on_root_property, watch);
  // Read at the start so the window already active is not reported as a change.
  watch->last = read_active(*watch);
  watching->watch = watch;
}

unsigned long x11_active_window(const app::App& app) {
  auto watching = app.state<X11Watching>();
  // 0 when no watch exists yet or none was installed.
  return watching && watching->watch != nullptr ? watching->watch->last : 0;
}

}  // namespace qm::other_windows
