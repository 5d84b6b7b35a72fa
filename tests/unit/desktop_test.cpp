#include "desktop/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::TempDir;
using namespace std::chrono_literals;

using Env = std::optional<std::string>;
// Marks a variable to remove, as distinct from setting it to an empty text; the rows treat the two
// cases differently.
constexpr std::nullopt_t kUnset = std::nullopt;

TEST(DesktopDetection, SessionAndDesktopFromTheEnvironment) {
  struct Row {
    Env current_desktop, session_type, wayland_display;
    bool gnome, wayland_session, wayland_without_gnome;
  };
  // The desktop name matches GNOME case-insensitively as one of its colon-separated parts:
  // "ubuntu:GNOME", "gnome" and ":GNOME:" match, but "GNOME-Classic" does not. The session type
  // also matches case-insensitively ("WAYLAND"), even with WAYLAND_DISPLAY unset.
  const Row rows[] = {
      {"ubuntu:GNOME", "wayland", "wayland-0", true, true, false},
      {"gnome", "WAYLAND", kUnset, true, true, false},
      {"GNOME-Classic", "x11", "", false, false, true},
      {"KDE", "wayland", "wayland-1", false, true, true},
      {":GNOME:", "tty", kUnset, true, false, false},
      {kUnset, kUnset, kUnset, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.current_desktop.value_or("(unset)"));
    EnvGuard guard;
    guard.set("XDG_CURRENT_DESKTOP", row.current_desktop);
    guard.set("XDG_SESSION_TYPE", row.session_type);
    guard.set("WAYLAND_DISPLAY", row.wayland_display);
    EXPECT_EQ(desktop::desktop_is_gnome(), row.gnome);
    EXPECT_EQ(desktop::is_wayland_session(), row.wayland_session);
    EXPECT_EQ(desktop::is_wayland_without_gnome(), row.wayland_without_gnome);
  }
}

TEST(DesktopDetection, DataFolder) {
  struct Row {
    Env data_home, home;
    Env expected;
  };
  // XDG_DATA_HOME counts only when it is an absolute path. Otherwise the folder is HOME plus
  // /.local/share, and the app identifier is appended in both cases. With no absolute data home
  // and no non-empty HOME, there is no folder.
  const Row rows[] = {
      {"/data", "/home/u", "/data/com.quillmoorapp.desktop"},
      {"relative/data", "/home/u", "/home/u/.local/share/com.quillmoorapp.desktop"},
      {"", "/home/u", "/home/u/.local/share/com.quillmoorapp.desktop"},
      {kUnset, "/home/u", "/home/u/.local/share/com.quillmoorapp.desktop"},
      {"/data", kUnset, "/data/com.quillmoorapp.desktop"},
      {kUnset, kUnset, kUnset},
      {"relative/data", kUnset, kUnset},
      {kUnset, "", kUnset},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.data_home.value_or("(unset)") + " " + row.home.value_or("(unset)"));
    EnvGuard guard;
    guard.set("XDG_DATA_HOME", row.data_home);
    guard.set("HOME", row.home);
    EXPECT_EQ(desktop::app_data_dir_path(), row.expected);
  }
}

TEST(DesktopDetection, ConnectorFreshFor90Seconds) {
  struct Row {
    const char* name;
    Env session_type;
    uint64_t hello, now;
    bool alive;
  };
  constexpr uint64_t kHello = 1'700'000'000'000;
  // Alive means the last hello came less than 90,000 ms before now: 89,999 passes and 90,000 does
  // not. A now earlier than the hello counts as alive, a hello of 0 means never, and outside a
  // Wayland session the connector is never alive.
  const Row rows[] = {
      {"89,999 ms ago", "wayland", kHello, kHello + 89'999, true},
      {"90,000 ms ago", "wayland", kHello, kHello + 90'000, false},
      {"clock went back", "wayland", kHello, kHello - 5'000, true},
      {"never", "wayland", 0, kHello, false},
      {"x11 session", "x11", kHello, kHello + 1, false},
      {"no session type", kUnset, kHello, kHello + 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EnvGuard guard;
    guard.set("XDG_SESSION_TYPE", row.session_type);
    desktop::last_gnome_hello_ms = row.hello;
    EXPECT_EQ(desktop::connector_alive(row.now), row.alive);
  }
  // The global hello time is shared, so it is reset to 0 for later tests.
  desktop::last_gnome_hello_ms = 0;
}

TEST(DesktopDetection, ParentIsFolder) {
  struct Row {
    std::string path, folder;
    bool expected;
  };
  // The path's parent is compared after normalizing both sides: a trailing slash, "." and "//"
  // make no difference. A subfolder does not count, and neither does a ".." that leads to a
  // sibling folder.
  const Row rows[] = {
      {"/run/user/1000/a.png", "/run/user/1000", true},
      {"/run/user/1000/a.png", "/run/user/1000/", true},
      {"/run/user/1000/./a.png", "/run/user//1000", true},
      {"/run/user/1000/sub/a.png", "/run/user/1000", false},
      {"/run/user/1000/../1001/a.png", "/run/user/1000", false},
      {"/run/user/a.png", "/run/user/1000", false},
  };
  for (const auto& row : rows) EXPECT_EQ(desktop::parent_is_folder(row.path, row.folder), row.expected) << row.path;
}

TEST(DesktopMail, OnlyAddressCharacters) {
  struct Row {
    std::string text;
    bool expected;
  };
  // Letters, digits and the characters .+_%-@ pass. Spaces, commas, ?, = and non-ASCII letters
  // fail. An empty text passes, so this check alone does not require an address.
  const Row rows[] = {
      {"ann.lee+tag_1%x@example-mail.org", true},
      {"", true},
      {"ann lee@example.org", false},
      {"ann,lee@example.org", false},
      {"j\u00e9r\u00f4me@example.org", false},
      {"ann@example.org?subject=x", false},
  };
  for (const auto& row : rows) EXPECT_EQ(desktop::is_mail_address_text(row.text), row.expected) << row.text;
}

TEST(DesktopComposited, UnknownCountsAsComposited) {
  struct Row {
    const char* name;
    Env wayland_display, display;
  };
  // When it cannot find out, detection answers composited: under Wayland, with an X display it
  // reaches no server on, and with no display at all.
  const Row rows[] = {
      {"wayland, no X", "wayland-0", ":9876"},
      {"display nowhere", kUnset, ":9876"},
      {"no display", kUnset, kUnset},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EnvGuard guard;
    guard.set("WAYLAND_DISPLAY", row.wayland_display);
    guard.set("DISPLAY", row.display);
    EXPECT_TRUE(desktop::is_composited());
  }
}

// A private X server for one test; skipped when Xvfb is not installed.
class Xvfb {
 public:
  // With -displayfd, Xvfb picks a free display and writes its number and a newline into the given
  // descriptor. If the server cannot be started or does not answer, display stays empty, and the
  // test skips on that.
  Xvfb() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    std::string fd_text = std::to_string(ready[1]);
    // -noreset: the server would otherwise reset, refusing connections, when its last client leaves.
    const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    // Closing the parent's write end first means that if Xvfb exits early, the read below gets end
    // of file and the loop ends instead of waiting out the deadline.
    if (spawned != 0) pid_ = -1;
    // Xvfb writes its display number once it accepts connections.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string number;
    while (pid_ > 0 && !number.ends_with('\n') && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{ready[0], POLLIN, 0};
      // The 100 ms poll lets the loop check the deadline again between waits.
      if (::poll(&readable, 1, 100) <= 0) continue;
      char byte;
      if (::read(ready[0], &byte, 1) != 1) break;
      number.push_back(byte);
    }
    ::close(ready[0]);
    if (number.ends_with('\n')) display = ":" + number.substr(0, number.size() - 1);
  }
  ~Xvfb() {
    // pid_ is -1 when spawning failed, so there is no process to stop.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string display;

 private:
  pid_t pid_ = -1;
};

TEST(DesktopComposited, FollowsTheCompositorSelectionOnX11) {
  Xvfb server;
  if (server.display.empty()) GTEST_SKIP() << "Xvfb is not available";
  EnvGuard guard;
  guard.set("WAYLAND_DISPLAY", kUnset);
  guard.set("DISPLAY", server.display);
  // A fresh Xvfb has no owner of the compositor selection, so it is not composited.
  EXPECT_FALSE(desktop::is_composited());

  // Stand in for a compositing manager: own _NET_WM_CM_S<screen> with a window of our own.
  int screen_number = 0;
  Owned<xcb_connection_t, xcb_disconnect> connection(xcb_connect(server.display.c_str(), &screen_number));
  ASSERT_FALSE(xcb_connection_has_error(connection.get()));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
  xcb_window_t window = xcb_generate_id(connection.get());
  xcb_create_window(connection.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  std::string name = "_NET_WM_CM_S" + std::to_string(screen_number);
  // The atom name depends on the screen number that xcb_connect reported, for example
  // _NET_WM_CM_S0 for screen 0.
  Owned<xcb_intern_atom_reply_t, ::free> atom(xcb_intern_atom_reply(
      connection.get(), xcb_intern_atom(connection.get(), 0, static_cast<uint16_t>(name.size()), name.c_str()),
      nullptr));
  ASSERT_TRUE(atom);
  xcb_set_selection_owner(connection.get(), window, atom->atom, XCB_CURRENT_TIME);
  // A round trip, so the server has handled the request before the next client asks.
  Owned<xcb_get_selection_owner_reply_t, ::free> owner(xcb_get_selection_owner_reply(
      connection.get(), xcb_get_selection_owner(connection.get(), atom->atom), nullptr));
  ASSERT_TRUE(owner);
  // The selection must belong to this window before detection is asked, or a false result would
  // prove nothing.
  ASSERT_EQ(owner->owner, window);
  EXPECT_TRUE(desktop::is_composited());
}

TEST(DesktopOpen, StartsXdgOpenWithTheTargetAsOneArgument) {
  TempDir bin;
  // The stand-in reports its arguments through a FIFO, so the test can wait for them.
  const std::string seen = bin.path + "/seen";
  ASSERT_EQ(::mkfifo(seen.c_str(), 0600), 0);
  {
    std::ofstream script(bin.path + "/xdg-open");
    // The script writes its argument count and its first argument as "count|first", so "1|target"
    // shows that exactly one argument arrived unchanged.
    script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << seen << "'\n";
  }
  ::chmod((bin.path + "/xdg-open").c_str(), 0755);
  // A non-blocking read open on a FIFO returns without a writer, and holding it open lets the
  // script's write open proceed.
  int reader = ::open(seen.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EnvGuard guard;
  guard.set("PATH", bin.path);

  // The target holds a space, a ;, a $(…) command and both kinds of quote, which a shell would
  // split or run.
  const std::string target = "https://example.org/a b;$(touch pwned)'\"";
  ASSERT_TRUE(desktop::xdg_open(target));
  std::string content;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (true) {
    // Rounding up keeps a remainder under a millisecond from becoming 0 and ending the wait early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{reader, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    ssize_t got = ::read(reader, buffer, sizeof buffer);
    // EAGAIN means poll woke but no bytes were ready yet, so the loop polls again.
    if (got < 0 && errno == EAGAIN) continue;
    if (got <= 0) break;  // the writer is done
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(reader);
  EXPECT_EQ(content, "1|" + target);
  // The file would exist only if a shell had interpreted the target.
  EXPECT_FALSE(fs::exists(bin.path + "/pwned"));
}

// With an empty folder as PATH there is no xdg-open to start, and the error must carry a non-empty
// text.
TEST(DesktopOpen, MissingCommandIsAnError) {
  TempDir empty;
  EnvGuard guard;
  guard.set("PATH", empty.path);
  auto opened = desktop::xdg_open("https://example.org");
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().text.empty());
}

}  // namespace
}  // namespace qm
