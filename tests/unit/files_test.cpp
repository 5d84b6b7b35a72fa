// File clips and saved pictures: the file manager on a private bus (a stand-in FileManager1 run by
// dbus-run-session), recording stand-ins for gdbus and xdg-open on PATH, the real host for a clip's
// paths, and saving into a Pictures folder of a temporary home.
#include "tools/files.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <glib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "clipboard/capture.h"
#include "link/commands.h"
#include "desktop_support.h"
#include "hosted_app.h"

namespace qm::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file as raw bytes. A missing file fails to open and yields an empty string, so
// the log checks read a program that never ran as an empty log.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Creates or truncates the file and writes the bytes unchanged; the temporary stream is flushed
// and closed at the end of the statement.
void write_file(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Stand-ins for gdbus and xdg-open first on PATH, each appending its arguments (one per line, then
// an "--" line) to its own log. The gdbus one ends with the status in `gdbus-status`.
class RecordingOpeners {
 public:
  // Each script loops over "$@" and prints every argument on its own line. An argument with spaces
  // stays on one line, and an empty argument gives an empty line, which is why the ShowItems log
  // below has a blank line before "--".
  RecordingOpeners() {
    fs::create_directories(dir_.path + "/bin");
    for (const char* name : {"xdg-open", "gdbus"}) {
      // The log path is written into the script when it is made, so every run appends to the same
      // file whatever its working directory.
      std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >>'" + log_path(name) +
                           "'\necho -- >>'" + log_path(name) + "'\n";
      // Only gdbus reads its exit status from a file, and it does so at each run, so gdbus_exits
      // can switch it between success and failure without rewriting the script.
      if (std::string_view(name) == "gdbus") script += "exit $(cat '" + dir_.path + "/gdbus-status')\n";
      write_file(dir_.path + "/bin/" + name, script);
      // owner_all gives the owner read, write and execute, which lets the shebang script be run.
      fs::permissions(dir_.path + "/bin/" + name, fs::perms::owner_all);
    }
    // The recorder starts with gdbus succeeding, so reveal calls count as handled by the file
    // manager until a test says otherwise.
    gdbus_exits(0);
    // The recording bin comes first, so these scripts shadow the system programs, while /usr/bin
    // and /bin still resolve every other tool.
    env_.set("PATH", dir_.path + "/bin:/usr/bin:/bin");
  }
  void gdbus_exits(int status) { write_file(dir_.path + "/gdbus-status", std::to_string(status)); }
  // Only xdg-open on PATH: the real gdbus answers.
  void real_gdbus() { fs::rename(dir_.path + "/bin/gdbus", dir_.path + "/gdbus-off"); }
  std::string log(const char* name) const { return read_file(log_path(name)); }
  // The leading newline lets the first record's "--" line match the same pattern as the rest. For
  // example, "a\n--\nb\n--\n" becomes "\na\n--\nb\n--\n" and counts 2. An argument that is exactly
  // "--" would also count as a run.
  size_t runs(const char* name) const {
    std::string text = "\n" + log(name);
    size_t count = 0;
    // Searching again from at + 1 lets one newline both end a record and start the next "\n--\n",
    // so back-to-back empty runs are each counted.
    for (auto at = text.find("\n--\n"); at != std::string::npos; at = text.find("\n--\n", at + 1)) ++count;
    return count;
  }
  // Waits for the n-th run of xdg-open (it is not waited for).
  std::string opened(size_t n) const {
    // If the wait times out, the log is returned anyway, and the comparison that follows shows
    // what was recorded.
    test::wait_until(10s, [&] { return runs("xdg-open") >= n; });
    return log("xdg-open");
  }

 private:
  // Logs sit beside bin rather than inside it, so they are never taken for programs on PATH.
  std::string log_path(const char* name) const { return dir_.path + "/" + name + ".log"; }
  test::TempDir dir_;
  test::EnvGuard env_;
};

// Each row pairs a raw path with its expected URI. '/' and the marks - . _ ~ pass through, and
// every other byte is percent-encoded in upper-case hex. A byte that is not valid UTF-8 is first
// replaced by U+FFFD, whose three bytes encode as %EF%BF%BD.
TEST(FileUri, KeepsOnlyUnreservedBytesAndEncodesTheRestAsUpperCaseHex) {
  struct Row {
    const char* name;
    std::string path;
    std::string uri;
  } rows[] = {
      {"space", "/tmp/a b.png", "file:///tmp/a%20b.png"},
      {"two-byte letter", "/tmp/\xC3\xA9t\xC3\xA9", "file:///tmp/%C3%A9t%C3%A9"},
      {"quote that would end the GVariant text", "/tmp/it's']", "file:///tmp/it%27s%27%5D"},
      {"kept marks", "/a-b.c_d~e/", "file:///a-b.c_d~e/"},
      {"invalid byte becomes U+FFFD", "/x\xFFy", "file:///x%EF%BF%BDy"},
      {"percent and backslash", "/50%\\", "file:///50%25%5C"},
  };
  for (const auto& row : rows) {
    // SCOPED_TRACE labels any failure inside this iteration with the row's name.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(file_uri(row.path), row.uri);
  }
}

// ---- the file manager ----

TEST(RevealInFileManager, GdbusGetsExactlyTheShowItemsCallAndAFailureOpensTheParent) {
  // The recorder is built before the call so the recording gdbus is first on PATH when reveal runs
  // it.
  RecordingOpeners openers;
  // The path mixes a space, a two-byte letter and a quote. The log must show the whole method
  // call, with the encoded URI inside a GVariant string list and an empty startup id as the last
  // argument.
  ASSERT_TRUE(reveal_in_file_manager("/srv/a b/r\xC3\xA9sum\xC3\xA9's.pdf"));
  EXPECT_EQ(openers.log("gdbus"),
            "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n/org/freedesktop/FileManager1\n"
            "--method\norg.freedesktop.FileManager1.ShowItems\n"
            "['file:///srv/a%20b/r%C3%A9sum%C3%A9%27s.pdf']\n\n--\n");
  // With gdbus succeeding, xdg-open never runs, so its log file does not exist and reads as empty.
  EXPECT_EQ(openers.log("xdg-open"), "");

  // With gdbus exiting 1, reveal falls back to opening the parent folder with xdg-open and still
  // reports success.
  openers.gdbus_exits(1);
  ASSERT_TRUE(reveal_in_file_manager("/srv/a b/notes.txt"));
  // opened waits, because the code under test starts xdg-open without waiting for it.
  EXPECT_EQ(openers.opened(1), "/srv/a b\n--\n");
}

// A FileManager1 on a private bus started by dbus-run-session; it writes each ShowItems call as a
// JSON line and prints its bus address and pid once it owns the name.
constexpr const char* kFileManagerStandIn = R"(
import json, os, sys
from gi.repository import Gio, GLib
node = Gio.DBusNodeInfo.new_for_xml('''<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>''')
log = open(sys.argv[1], "a")
def call(conn, sender, path, iface, method, params, invocation):
    uris, startup = params.unpack()
    log.write(json.dumps({"uris": uris, "startup": startup}) + "\n")
    log.flush()
    invocation.return_value(None)
def on_bus(conn, name):
    conn.register_object("/org/freedesktop/FileManager1", node.interfaces[0], call, None, None)
def on_name(conn, name):
    print(os.environ["DBUS_SESSION_BUS_ADDRESS"], os.getpid(), flush=True)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", 0, on_bus, on_name, None)
GLib.MainLoop().run()
)";

// Starts dbus-run-session running the Python service and reads its first output line, "address
// pid", to learn the private bus address. If the spawn or the read fails, address stays empty,
// which the test asserts against.
class FileManagerBus {
 public:
  explicit FileManagerBus(const std::string& log) {
    // dbus-run-session gives the command a private session bus and exports its address. With "-c",
    // the log path after the script becomes the script's sys.argv[1].
    const char* argv[] = {"dbus-run-session", "--", "/usr/bin/python3", "-c", kFileManagerStandIn, log.c_str(), nullptr};
    int out = -1;
    // DO_NOT_REAP_CHILD keeps the session process for the destructor's waitpid, and SEARCH_PATH
    // finds dbus-run-session on the current PATH.
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                  &session_, nullptr, &out, nullptr, nullptr))
      return;
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // The loop reads until a newline arrives or 30 s pass. poll's 200 ms timeout lets the deadline
    // be rechecked while the script is still starting.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{out, POLLIN, 0};
      if (::poll(&ready, 1, 200) <= 0) continue;
      char buffer[512];
      ssize_t got = ::read(out, buffer, sizeof buffer);
      // End of file or a read error means the session ended before printing; whatever partial line
      // was read is still parsed.
      if (got <= 0) break;
      line.append(buffer, static_cast<size_t>(got));
    }
    ::close(out);
    auto space = line.find(' ');
    if (space == std::string::npos) return;
    address_ = line.substr(0, space);
    // atoi stops at the trailing newline. The pid is the Python process's, so the destructor
    // signals the service itself.
    stand_in_ = std::atoi(line.c_str() + space + 1);
  }
  ~FileManagerBus() {
    // The session and its bus end with the stand-in.
    if (stand_in_ > 0) ::kill(stand_in_, SIGTERM);
    // Waiting reaps the session process, which the spawn flag left unreaped.
    if (session_ > 0) ::waitpid(session_, nullptr, 0);
  }
  const std::string& address() const { return address_; }

 private:
  // Zero means nothing was spawned or read; both destructor steps check for a value above zero.
  GPid session_ = 0;
  int stand_in_ = 0;
  std::string address_;
};

TEST(RevealInFileManager, TheFileManagerOnTheSessionBusGetsTheEncodedUriAndAnEmptyStartupId) {
  test::TempDir dir;
  RecordingOpeners openers;
  // The real gdbus is needed to reach the private bus, while xdg-open stays recorded so any
  // fallback would be seen.
  openers.real_gdbus();
  FileManagerBus bus(dir.path + "/calls");
  ASSERT_FALSE(bus.address().empty()) << "the stand-in file manager did not start";
  {
    test::EnvGuard env;
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    ASSERT_TRUE(reveal_in_file_manager("/home/u/my files/caf\xC3\xA9 l'an.png"));
  }
  // The JSON line shows that the service received one URI, encoded as file_uri encodes, and an
  // empty startup id.
  EXPECT_EQ(read_file(dir.path + "/calls"),
            "{\"uris\": [\"file:///home/u/my%20files/caf%C3%A9%20l%27an.png\"], \"startup\": \"\"}\n");
  EXPECT_EQ(openers.log("xdg-open"), "");

  // No file manager on the bus: the parent folder opens.
  test::EnvGuard env;
  // A socket path that does not exist makes gdbus fail to connect, so the parent folder is opened
  // instead.
  env.set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.path + "/no-bus").c_str());
  ASSERT_TRUE(reveal_in_file_manager("/home/u/my files/caf\xC3\xA9 l'an.png"));
  EXPECT_EQ(openers.opened(1), "/home/u/my files\n--\n");
}

// ---- a file clip's files ----

TEST(OpenClipFile, OnlyAnExistingFileTheClipHoldsOpens) {
  test::HostedApp hosted;
  ASSERT_TRUE(hosted.started());
  test::TempDir dir;
  const std::string held = dir.path + "/report final.txt";
  const std::string deleted = dir.path + "/gone.txt";
  const std::string other = dir.path + "/other.txt";
  for (const auto& path : {held, deleted, other}) write_file(path, "x");
  // The clip holds two absolute paths and one relative name. The second file is removed only after
  // recording, so the clip still lists it.
  capture::record_copy(hosted.app(), capture::Files{{held, deleted, "notes.txt"}}, std::nullopt);
  fs::remove(deleted);
  // With an empty query, the page holds only the clip just recorded, and its id is used by the
  // rows.
  auto page = hosted.call("page", {{"query", ""}, {"limit", 10}});
  ASSERT_EQ(page.size(), 1u) << page.dump();
  const std::string id = page[0].value("id", "");

  // The recorder is built after recording, so it only sees the open calls below.
  RecordingOpeners openers;
  // Any path that is not exactly one of this clip's held absolute paths gets the same error,
  // whether or not it exists. Only a held path that is gone reports "missing".
  struct Row {
    const char* name;
    std::string id;
    std::string path;
    std::optional<std::string> error;
  } rows[] = {
      {"held by another clip id", "no-such-clip", held, "Not a file of this clip"},
      {"existing but not held", id, other, "Not a file of this clip"},
      {"held but relative", id, "notes.txt", "Not a file of this clip"},
      {"a part of a held path", id, dir.path, "Not a file of this clip"},
      {"empty", id, "", "Not a file of this clip"},
      {"held and deleted", id, deleted, "missing"},
      {"held", id, held, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto opened = open_clip_file(hosted.app(), row.id, row.path, false);
    // Success maps to nullopt and failure to its error text, so one column covers both outcomes.
    EXPECT_EQ(opened ? std::nullopt : std::optional(opened.error().text), row.error);
  }
  // Only the last row opened anything, so xdg-open ran once with the held path.
  EXPECT_EQ(openers.opened(1), held + "\n--\n");

  // With the last argument true, the file is revealed instead of opened. gdbus failing sends the
  // parent folder to xdg-open as its second run.
  openers.gdbus_exits(1);
  ASSERT_TRUE(open_clip_file(hosted.app(), id, held, true));
  EXPECT_EQ(openers.opened(2), held + "\n--\n" + dir.path + "\n--\n");
  // gdbus still received the encoded URI of the held file before it failed.
  EXPECT_NE(openers.log("gdbus").find("['file://" + dir.path + "/report%20final.txt']"), std::string::npos);
}

// ---- saved pictures ----

TEST(SavePicture, TakesTheNextFreeNameAndNeverWritesThroughALink) {
  test::TempDir dir;
  const std::string picture = dir.path + "/item.png";
  write_file(picture, "PNG bytes");
  const std::string pictures = dir.path + "/Pictures/new";
  // Each save into the same folder takes the first free name: the plain name, then " 2", then "
  // 3". The Pictures/new folder does not exist before the first save.
  for (const char* name : {"Clip-x.png", "Clip-x 2.png", "Clip-x 3.png"}) {
    SCOPED_TRACE(name);
    auto saved = save_picture_into(picture, pictures, "x");
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(*saved, pictures + "/" + name);
    EXPECT_EQ(read_file(*saved), "PNG bytes");
  }

  // A dangling link counts as a taken name, so the save moves on to " 2" and the link's target is
  // never created.
  fs::create_symlink(dir.path + "/elsewhere.png", pictures + "/Clip-y.png");
  auto saved = save_picture_into(picture, pictures, "y");
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, pictures + "/Clip-y 2.png");
  EXPECT_FALSE(fs::exists(dir.path + "/elsewhere.png")) << "the dangling link was followed";

  // A missing source yields the system's error text and leaves no file under the name it would
  // have taken.
  auto missing = save_picture_into(dir.path + "/no-item.png", pictures, "z");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory");
  EXPECT_FALSE(fs::exists(pictures + "/Clip-z.png"));
}

// A home whose user-dirs.dirs names the Pictures folder (or names none), or a home without one.
class PicturesHome {
 public:
  // With a line, writes user-dirs.dirs holding it after a comment; with none, the config folder
  // exists but the file does not. HOME points at the temporary home, and the two XDG variables are
  // set to nullptr so the defaults under HOME apply.
  explicit PicturesHome(std::optional<std::string_view> line) {
    fs::create_directories(home_.path + "/.config");
    if (line) {
      write_file(home_.path + "/.config/user-dirs.dirs",
                 "# written by xdg-user-dirs-update\n" + std::string(*line) + "\n");
    }
    env_.set("HOME", home_.path.c_str()).set("XDG_CONFIG_HOME", nullptr).set("XDG_DATA_HOME", nullptr);
  }
  const std::string& path() const { return home_.path; }

 private:
  test::TempDir home_;
  test::EnvGuard env_;
};

TEST(PicturesFolder, ReadFromUserDirsAtEachCallElseThePicturesFolderOfTheHome) {
  struct Row {
    const char* name;
    std::optional<std::string_view> line;  // none: no user-dirs.dirs at all
    std::string folder;                    // under the home, unless absolute
  } rows[] = {
      {"under the home", "XDG_PICTURES_DIR=\"$HOME/Bilder\"", "/Bilder"},
      {"absolute", "XDG_PICTURES_DIR=\"/srv/shots\"", "/srv/shots"},
      {"the home itself: the folder was removed", "XDG_PICTURES_DIR=\"$HOME\"", ""},
      {"no user-dirs.dirs", std::nullopt, "/Pictures"},
      {"other folders only", "XDG_MUSIC_DIR=\"$HOME/Music\"", "/Pictures"},
      {"relative", "XDG_PICTURES_DIR=\"Pictures\"", "/Pictures"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh home for each row shows that user-dirs.dirs is read at every call.
    PicturesHome home(row.line);
    auto folder = pictures_folder();
    ASSERT_TRUE(folder) << folder.error().text;
    // Rows under /srv are absolute as written, and the others are appended to the home. So the
    // empty folder means the home itself, and a relative value falls back to HOME/Pictures.
    EXPECT_EQ(*folder, (row.folder.starts_with("/srv") ? "" : home.path()) + row.folder);
  }
  test::EnvGuard no_home;
  no_home.set("HOME", nullptr);
  // With HOME unset there is no folder to fall back to, and the call fails.
  EXPECT_FALSE(pictures_folder());
}

TEST(SavePicture, AClipPictureGoesToPicturesAndOnlyItsSavedCopiesCanBeShown) {
  PicturesHome home("XDG_PICTURES_DIR=\"$HOME/Pictures\"");
  app::Config config;
  config.identifier = "com.quillmoorapp.desktop";
  auto app = app::App::detached(config);
  // Clip pictures live in an items folder named by config.identifier under the data home, which is
  // HOME/.local/share once XDG_DATA_HOME is cleared.
  const std::string items = home.path() + "/.local/share/com.quillmoorapp.desktop/items";
  fs::create_directories(items);
  write_file(items + "/a-1.png", "PNG");
  // An empty id, one that climbs with "..", one with a dot, and a non-ASCII one all get the same
  // refusal.
  for (const char* id : {"", "../a-1", "a.1", "\xC3\xA9"}) {
    SCOPED_TRACE(id);
    auto refused = save_picture(app, id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "No such picture");
  }
  auto saved = save_picture(app, "a-1");
  ASSERT_TRUE(saved) << saved.error().text;
  const std::string pictures = home.path() + "/Pictures";
  // The saved copy is named "Clip-", then the id, then ".png", directly in the Pictures folder.
  EXPECT_EQ(*saved, pictures + "/Clip-a-1.png");

  fs::create_directories(pictures + "/sub");
  write_file(pictures + "/sub/Clip-a-1.png", "PNG");
  write_file(pictures + "/holiday.png", "PNG");
  write_file(pictures + "/Clip-\xFF.png", "PNG");
  struct Row {
    const char* name;
    std::string path;
    bool shown;
  } rows[] = {
      {"a saved picture", *saved, true},
      {"the same through a trailing dot", pictures + "/./Clip-a-1.png", true},
      {"in a subfolder of Pictures", pictures + "/sub/Clip-a-1.png", false},
      {"named otherwise", pictures + "/holiday.png", false},
      {"a name that is no UTF-8", pictures + "/Clip-\xFF.png", false},
      {"deleted", pictures + "/Clip-a-1 2.png", false},
      {"outside", items + "/a-1.png", false},
  };
  RecordingOpeners openers;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto shown = show_saved_picture(row.path);
    EXPECT_EQ(shown.has_value(), row.shown);
    if (!shown) {
      EXPECT_EQ(shown.error().text, "Not a saved picture");
    }
  }
  // The two rows that are shown each run gdbus once, and no refused row reaches it.
  EXPECT_EQ(openers.runs("gdbus"), 2u) << openers.log("gdbus");

  // gdbus waits for the file manager, which may hang: never on the UI thread.
  auto table = commands::command_table();
  // find uses the name member as its projection, so the table is searched by command name.
  auto show = std::ranges::find(table, std::string_view("show_saved_picture"), &commands::Command::name);
  ASSERT_NE(show, table.end());
  EXPECT_TRUE(show->async);
}

TEST(SavePicture, AHomeWithoutUserDirsGetsItsPicturesFolderMade) {
  // Without user-dirs.dirs, the folder is HOME/Pictures, which does not exist until the save makes
  // it.
  PicturesHome home(std::nullopt);
  app::Config config;
  config.identifier = "com.quillmoorapp.desktop";
  auto app = app::App::detached(config);
  const std::string items = home.path() + "/.local/share/com.quillmoorapp.desktop/items";
  fs::create_directories(items);
  write_file(items + "/a-1.png", "PNG");
  auto saved = save_picture(app, "a-1");
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, home.path() + "/Pictures/Clip-a-1.png");
  EXPECT_EQ(read_file(*saved), "PNG");
  // The recorder catches the gdbus run, so showing the fresh copy passes the saved-picture check
  // without a real file manager.
  RecordingOpeners openers;
  EXPECT_TRUE(show_saved_picture(*saved));
}

}  // namespace
}  // namespace qm::files
