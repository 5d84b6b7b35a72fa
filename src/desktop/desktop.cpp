/*
 * Answers questions about the running desktop from environment variables and, for compositing on
 * X11, from one short X connection. It also tracks the time of the GNOME extension's last hello
 * and starts xdg-open. The hello time lives in a shared atomic: the command channel stores into it
 * and connector_alive reads it against the clock from now_ms, so the two must use the same
 * millisecond scale.
 */
#include "desktop/desktop.h"

#include <glib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ranges>

namespace qm::desktop {

std::atomic<uint64_t> last_gnome_hello_ms{0};

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // std::ranges::equal checks the lengths first, and g_ascii_tolower changes only ASCII letters,
  // so the locale never changes the answer.
  return std::ranges::equal(a, b, [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

// Drops a trailing separator, so "/run/user/1000/" and "/run/user/1000" compare equal.
std::filesystem::path normal_path(const std::string& text) {
  auto path = std::filesystem::path(text).lexically_normal();
  // lexically_normal keeps "/run/user/1000/" with an empty filename, so parent_path drops that
  // last separator; the root "/" has no relative path and stays as it is.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

}  // namespace

bool desktop_is_gnome() {
  auto value = env("XDG_CURRENT_DESKTOP");
  if (!value) return false;
  for (auto part : std::views::split(std::string_view(*value), ':')) {
    // Each entry is tested alone, so "ubuntu:GNOME" counts as GNOME but "GNOME-Flashback" does
    // not.
    if (equals_ignoring_ascii_case(std::string_view(part.begin(), part.end()), "GNOME")) return true;
  }
  return false;
}

bool is_wayland_session() {
  auto value = env("XDG_SESSION_TYPE");
  return value && equals_ignoring_ascii_case(*value, "wayland");
}

// Only presence counts: an empty WAYLAND_DISPLAY still counts as set.
bool is_wayland_without_gnome() { return env("WAYLAND_DISPLAY").has_value() && !desktop_is_gnome(); }

bool connector_alive(uint64_t now) {
  if (!is_wayland_session()) return false;
  uint64_t hello = last_gnome_hello_ms.load();
  if (hello == 0) return false;
  // A hello stamped after `now`, for example after the wall clock was set back, gets age 0 and
  // counts as fresh.
  uint64_t age = now > hello ? now - hello : 0;
  // With a hello at 1,000,000 it is alive at 1,089,999 (age 89,999) and not at 1,090,000.
  return age < kConnectorFreshMs;
}

bool connector_alive() { return connector_alive(now_ms()); }

uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

bool parent_is_folder(const std::string& path, const std::string& folder) {
  // For "/a/b/c" the parent is "/a/b", which equals the folder "/a/b/".
  return normal_path(path).parent_path() == normal_path(folder);
}

bool is_composited() {
  // Any Wayland display counts as composited, without asking X.
  if (env("WAYLAND_DISPLAY")) return true;
  int screen = 0;
  using Connection = Owned<xcb_connection_t, xcb_disconnect>;
  Connection connection(xcb_connect(nullptr, &screen));
  // xcb_connect never returns null; a failed connection is an error object that still needs freeing.
  if (!connection || xcb_connection_has_error(connection.get())) return true;
  // A compositing manager owns the _NET_WM_CM_S<screen> selection (EWMH); the screen number comes
  // from xcb_connect.
  std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  auto atom_cookie = xcb_intern_atom(connection.get(), 0, static_cast<uint16_t>(name.size()), name.c_str());
  Owned<xcb_intern_atom_reply_t, ::free> atom(xcb_intern_atom_reply(connection.get(), atom_cookie, nullptr));
  // A failed reply counts as composited, as an unknown answer does.
  if (!atom) return true;
  auto owner_cookie = xcb_get_selection_owner(connection.get(), atom->atom);
  Owned<xcb_get_selection_owner_reply_t, ::free> owner(
      xcb_get_selection_owner_reply(connection.get(), owner_cookie, nullptr));
  if (!owner) return true;
  return owner->owner != XCB_NONE;
}

Result<void> xdg_open(const std::string& target) {
  // The target is one argument with no shell in between, so its spaces and quotes are passed as
  // they are.
  const char* argv[] = {"xdg-open", target.c_str(), nullptr};
  GError* raw_error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself, so nothing is left behind.
  bool started = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                               GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_CLOEXEC_PIPES), nullptr, nullptr, nullptr,
                               &raw_error);
  // Taking ownership before the check frees the GError on both paths; it is null when the start
  // worked.
  Owned<GError, g_error_free> error(raw_error);
  if (!started) return fail(error ? error->message : "xdg-open could not be started");
  return {};
}

bool is_mail_address_text(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    // all_of on an empty text is true.
    return g_ascii_isalnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-' || c == '@';
  });
}

}  // namespace qm::desktop
