// Window managers may refuse the focus to a window that was just shown; a _NET_ACTIVE_WINDOW
// request with the "pager" source is one they honour. Each attempt opens its own xcb connection, so
// several threads never share one, and checks the root's property to know it took.
#include "windows/activate.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/window_geometry.h"

namespace qm::activate {

namespace {

constexpr std::string_view kTag = "[activate] ";
constexpr int kAttempts = 10;

enum class Attempt { done, failed, not_x11 };

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  Owned<xcb_intern_atom_reply_t, ::free> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool ask_and_check(uint32_t id) {
  Owned<xcb_connection_t, xcb_disconnect> c(xcb_connect(nullptr, nullptr));
  if (!c || xcb_connection_has_error(c.get())) return false;
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  if (screens.rem == 0) return false;
  xcb_window_t root = screens.data->root;
  xcb_atom_t active = intern(c.get(), "_NET_ACTIVE_WINDOW");
  if (active == XCB_ATOM_NONE) return false;

  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = active;
  event.data.data32[0] = 2;  // source: pager
  xcb_send_event(c.get(), 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c.get());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  auto cookie = xcb_get_property(c.get(), 0, root, active, XCB_ATOM_WINDOW, 0, 1);
  Owned<xcb_get_property_reply_t, ::free> reply(xcb_get_property_reply(c.get(), cookie, nullptr));
  if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
    return false;
  uint32_t current = 0;
  std::memcpy(&current, xcb_get_property_value(reply.get()), sizeof current);
  return current == id;
}

Attempt attempt(const app::App& app, const std::string& label) {
  std::optional<app::NativeHandle> handle;
  bool ran = app.run_on_main_wait([&] {
    if (GtkWindow* window = app.gtk_window(label)) handle = app::native_handle(window);
  });
  if (!ran || !handle) return Attempt::failed;
  const auto* x11 = std::get_if<app::X11Handle>(&*handle);
  if (x11 == nullptr || x11->id > UINT32_MAX) return Attempt::not_x11;
  return ask_and_check(static_cast<uint32_t>(x11->id)) ? Attempt::done : Attempt::failed;
}

}  // namespace

void spawn_activate_window(const app::App& app, std::string label) {
  std::thread([app, label = std::move(label)] {
    for (int i = 0; i < kAttempts; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      Attempt result = attempt(app, label);
      if (result != Attempt::failed) return;
    }
    log_line(kTag, "the window manager did not make the window active");
  }).detach();
}

}  // namespace qm::activate
