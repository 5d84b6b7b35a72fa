// Window managers may refuse the focus to a window that was just shown; a _NET_ACTIVE_WINDOW
// request with the "pager" source is one they honour. Each step opens its own xcb connection, so
// several workers never share one, and checks the root's property to know it took.
#include "windows/activate.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/window_geometry.h"

namespace qm::activate {

namespace {

constexpr std::string_view kTag = "[activate] ";
constexpr int kAttempts = 10;
constexpr auto kAttemptGap = std::chrono::milliseconds(150);
// Time for the window manager to act on the request before the root's property is read.
constexpr auto kLookAfter = std::chrono::milliseconds(100);

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  Owned<xcb_intern_atom_reply_t, ::free> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A connection of the step's own; none when the display cannot be reached.
struct Root {
  Owned<xcb_connection_t, xcb_disconnect> c;
  xcb_window_t window = XCB_WINDOW_NONE;
  xcb_atom_t active = XCB_ATOM_NONE;
};

std::optional<Root> open_root() {
  Root root{Owned<xcb_connection_t, xcb_disconnect>(xcb_connect(nullptr, nullptr))};
  if (!root.c || xcb_connection_has_error(root.c.get())) return std::nullopt;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(root.c.get()));
  if (screens.rem == 0) return std::nullopt;
  root.window = screens.data->root;
  root.active = intern(root.c.get(), "_NET_ACTIVE_WINDOW");
  if (root.active == XCB_ATOM_NONE) return std::nullopt;
  return root;
}

bool ask(uint32_t id) {
  auto root = open_root();
  if (!root) return false;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = root->active;
  event.data.data32[0] = 2;  // source: pager
  xcb_send_event(root->c.get(), 0, root->window,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(root->c.get());
  return true;
}

// The root's _NET_ACTIVE_WINDOW: 0 for none; nothing when it cannot be read.
std::optional<uint32_t> active_window() {
  auto root = open_root();
  if (!root) return std::nullopt;
  auto cookie = xcb_get_property(root->c.get(), 0, root->window, root->active, XCB_ATOM_WINDOW, 0, 1);
  Owned<xcb_get_property_reply_t, ::free> reply(xcb_get_property_reply(root->c.get(), cookie, nullptr));
  if (!reply) return std::nullopt;
  if (reply->type != XCB_ATOM_WINDOW || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
    return 0;
  uint32_t current = 0;
  std::memcpy(&current, xcb_get_property_value(reply.get()), sizeof current);
  return current;
}

// The window's X11 id; none when it is gone, hidden or not an X11 window.
std::optional<uint32_t> x11_id(const app::App& app, const std::string& label) {
  std::optional<app::NativeHandle> handle;
  bool ran = app.run_on_main_wait([&] {
    GtkWindow* window = app.gtk_window(label);
    if (window != nullptr && app.window_visible(label)) handle = app::native_handle(window);
  });
  if (!ran || !handle) return std::nullopt;
  const auto* x11 = std::get_if<app::X11Handle>(&*handle);
  if (x11 == nullptr || x11->id > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(x11->id);
}

// Attempt `left` of kAttempts: ask, and look a moment later (timers, so no thread waits). `before` is
// the window that was active when the activation began: once a third one is, the user turned to it,
// and asking again would take it from them.
void attempt(app::App app, std::string label, int left, uint32_t before) {
  auto retry = [app, label, left, before] {
    if (left <= 1) return log_line(kTag, "the window manager did not make the window active");
    app.spawn_after(kAttemptGap, [app, label, left, before] { attempt(app, label, left - 1, before); });
  };
  auto id = x11_id(app, label);
  if (!id) return;  // hidden, gone or not X11: nothing to make active
  if (!ask(*id)) return retry();
  app.spawn_after(kLookAfter, [id = *id, before, retry] {
    const auto now = active_window();
    if (now == id) return;
    if (now && *now != 0 && *now != before) return;
    retry();
  });
}

}  // namespace

void spawn_activate_window(const app::App& app, std::string label) {
  app.spawn([app, label = std::move(label)] {
    if (!x11_id(app, label)) return;
    const uint32_t before = active_window().value_or(0);
    app.spawn_after(kAttemptGap, [app, label, before] { attempt(app, label, kAttempts, before); });
  });
}

}  // namespace qm::activate
