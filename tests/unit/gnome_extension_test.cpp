/*
 * Exercises the GNOME Shell extension support: where its folder comes from in the environment,
 * when it counts as installed or connected, and the gnome_extension and install_gnome_extension
 * commands run through commands::dispatch on a detached app. A fake gnome-extensions script on
 * PATH records its arguments and can be held open by a file, which shows the install waits off the
 * calling thread. The last test compiles a one-key schema and uses the keyfile settings backend,
 * which the define before the include makes available. It checks that the uuid is appended to
 * enabled-extensions only once.
 */
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "desktop/desktop.h"
#include "desktop/gnome_extension.h"
#include "link/commands.h"
#include "desktop_support.h"
#include "test_support.h"

namespace qm::gnome_extension {
namespace {

namespace fs = std::filesystem;

// Installed files are compared byte for byte against these sources, found relative to the fixtures
// folder.
const std::string kSourceDir = std::string(QM_TEST_FIXTURES) + "/../../extension";

// A missing file yields an empty string, since nothing is streamed from a stream that failed to
// open.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Turns the command's asynchronous reply into a future. set_value throws if called twice, so each
// command must settle exactly once.
struct Outcome : app::Reply {
  std::promise<std::pair<bool, Json>> settled;  // resolved?, the value or the rejection text
  void resolve(Json v) override { settled.set_value({true, std::move(v)}); }
  void reject(std::string e) override { settled.set_value({false, Json(std::move(e))}); }
};

// The reply is shared so it outlives this function while the command runs. The future is taken
// before dispatch, so an answer given during dispatch is still caught.
std::future<std::pair<bool, Json>> start(const app::App& app, const std::string& name) {
  auto reply = std::make_shared<Outcome>();
  auto settled = reply->settled.get_future();
  EXPECT_TRUE(commands::dispatch(app, {name, Json::object(), "picker", reply}));
  return settled;
}

std::pair<bool, Json> run(const app::App& app, const std::string& name) {
  auto settled = start(app, name);
  // A command that gives no answer within 60 s becomes a rejection reading "no answer", so the
  // comparison fails instead of the test hanging.
  if (settled.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, Json("no answer")};
  return settled.get();
}

// A `gnome-extensions` on PATH that writes its arguments to `log`, waits while `hold` exists (at most
// 30 s) and exits with `code`.
void put_stub(const std::string& bin, int code, const std::string& log, const std::string& hold = "") {
  const std::string path = bin + "/gnome-extensions";
  // $* joins all arguments with spaces, so each run logs one line such as "enable" followed by the
  // uuid.
  std::string script = "#!/bin/sh\necho \"$*\" >>'" + log + "'\n";
  // The hold file is checked every 0.1 s at most 300 times, about 30 s, so a test that never
  // removes it still ends.
  if (!hold.empty()) script += "n=0; while [ -e '" + hold + "' ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done\n";
  script += "exit " + std::to_string(code) + "\n";
  write_text(path, script);
  ::chmod(path.c_str(), 0755);
}

TEST(GnomeExtension, FolderFromTheEnvironment) {
  struct Row {
    const char* name;
    const char* data_home;
    const char* home;
    std::optional<std::string> dir;
  };
  // Rows: XDG_DATA_HOME wins even when relative, HOME/.local/share is used without it, and with
  // neither set there is no folder.
  const std::string tail = "/gnome-shell/extensions/" + std::string(kUuid);
  const Row rows[] = {
      {"data home wins", "/d/share", "/h", "/d/share" + tail},
      {"a relative data home is taken as it is", "rel", "/h", "rel" + tail},
      {"home alone", nullptr, "/h", "/h/.local/share" + tail},
      {"neither", nullptr, nullptr, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::EnvGuard env;
    // Passing nullptr unsets the variable for this row.
    env.set("XDG_DATA_HOME", row.data_home).set("HOME", row.home);
    EXPECT_EQ(gnome_extension_dir(), row.dir);
  }
}

// Installed means a regular file named metadata.json in any listed folder. A missing folder is
// passed over, other files do not count, and neither does a directory of that name.
TEST(GnomeExtension, InstalledWhenAnyFolderHoldsMetadata) {
  test::TempDir tmp;
  const std::string user = tmp.path + "/user", system = tmp.path + "/system";
  fs::create_directories(user);
  fs::create_directories(system);
  const std::vector<std::string> dirs = {user, system, tmp.path + "/missing"};
  EXPECT_FALSE(installed_in(dirs));
  write_text(user + "/extension.js", "x");
  EXPECT_FALSE(installed_in(dirs)) << "only metadata.json counts";
  write_text(system + "/metadata.json", "{}");
  EXPECT_TRUE(installed_in(dirs)) << "a system-wide copy counts";
  fs::remove(system + "/metadata.json");
  fs::create_directories(user + "/metadata.json");
  EXPECT_FALSE(installed_in(dirs)) << "a folder named metadata.json";
}

// The user's folder, the system's, and the prefix this program runs from (bin/ beside share/), so a
// `make install` under another prefix counts too.
TEST(GnomeExtension, FoldersLookedIn) {
  test::EnvGuard env;
  env.set("XDG_DATA_HOME", "/d");
  const std::string tail = "/gnome-shell/extensions/" + std::string(kUuid);
  // The prefix is two levels above the running test binary, read through /proc/self/exe, so the
  // third folder depends on where the tests run from.
  const auto prefix = fs::read_symlink("/proc/self/exe").parent_path().parent_path().string();
  EXPECT_EQ(extension_dirs(), (std::vector<std::string>{"/d" + tail, "/usr/share" + tail, prefix + "/share" + tail}));
}

TEST(GnomeExtension, ConnectedForNinetySecondsAfterAHello) {
  const uint64_t hello = 1'700'000'000'000;
  struct Row {
    uint64_t now, last;
    bool connected;
  } rows[] = {
      {hello, 0, false},
      {hello, hello, true},
      {hello + desktop::kConnectorFreshMs - 1, hello, true},
      {hello + desktop::kConnectorFreshMs, hello, false},
      {hello - 5000, hello, true},  // a clock set back counts as age 0
  };
  // The streamed difference is unsigned, so a failure on the clock-set-back row prints a wrapped
  // large number.
  for (const auto& row : rows) EXPECT_EQ(connected_at(row.now, row.last), row.connected) << row.now - row.last;
}

// The command as the page reads it: gnome and wayland from the environment, installed from the user's
// folder, connected from the last hello whatever the session.
TEST(GnomeExtension, StateCommand) {
  test::TempDir tmp;
  test::EnvGuard env;
  // The extension folder sits under the temporary data home, so installed reflects only what each
  // row writes.
  env.set("XDG_DATA_HOME", tmp.path.c_str());
  auto app = app::App::detached({});
  struct Row {
    const char* desktop;
    const char* session;
    bool installed;
    uint64_t last_hello;
    Json answer;
  } rows[] = {
      {"ubuntu:GNOME", "wayland", false, 0,
       {{"connected", false}, {"gnome", true}, {"installed", false}, {"wayland", true}}},
      {"KDE", "x11", true, desktop::now_ms(),
       {{"connected", true}, {"gnome", false}, {"installed", true}, {"wayland", false}}},
      {nullptr, nullptr, false, desktop::now_ms() - desktop::kConnectorFreshMs - 1000,
       {{"connected", false}, {"gnome", false}, {"installed", false}, {"wayland", false}}},
  };
  // The folder is found once, since XDG_DATA_HOME stays the same across the rows.
  const std::string dir = *gnome_extension_dir();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer.dump());
    // "ubuntu:GNOME" must give gnome true, so the desktop value is checked as a colon-separated
    // list, not compared whole.
    env.set("XDG_CURRENT_DESKTOP", row.desktop).set("XDG_SESSION_TYPE", row.session);
    fs::remove_all(dir);
    if (row.installed) {
      fs::create_directories(dir);
      write_text(dir + "/metadata.json", "{}");
    }
    // The hello time is a global atomic. It is reset to 0 after the loop so later tests see no
    // connector.
    desktop::last_gnome_hello_ms.store(row.last_hello);
    EXPECT_EQ(run(app, "gnome_extension"), std::make_pair(true, row.answer));
  }
  desktop::last_gnome_hello_ms.store(0);
}

// The three files land as built in, whatever `gnome-extensions` does; `enabled` says whether it
// worked. No schema of GNOME Shell is installed here, so nothing else enables it.
TEST(GnomeExtension, InstallWritesTheFilesAndEnables) {
  test::TempDir tmp;
  test::EnvGuard env;
  const std::string bin = tmp.path + "/bin", log = tmp.path + "/calls";
  fs::create_directories(bin);
  env.set("XDG_DATA_HOME", (tmp.path + "/data").c_str()).set("PATH", (bin + ":/usr/bin:/bin").c_str());
  // Schema and data folders point at the empty temporary folder, so no GNOME Shell schema is found
  // and only gnome-extensions can enable.
  env.set("GSETTINGS_SCHEMA_DIR", tmp.path.c_str()).set("XDG_DATA_DIRS", tmp.path.c_str());
  auto app = app::App::detached({});
  struct Row {
    const char* name;
    std::optional<int> exit;  // none: no such program
    bool enabled;
  } rows[] = {{"enable succeeds", 0, true}, {"enable fails", 1, false}, {"no gnome-extensions", std::nullopt, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(tmp.path + "/data");
    // The stub and log are removed for each row, so the third row runs with no gnome-extensions on
    // PATH at all.
    fs::remove(bin + "/gnome-extensions");
    fs::remove(log);
    if (row.exit) put_stub(bin, *row.exit, log);
    EXPECT_EQ(run(app, "install_gnome_extension"),
              std::make_pair(true, Json{{"enabled", row.enabled}, {"installed", true}}));
    for (std::string_view name : kFiles) {
      const std::string file(name);
      EXPECT_EQ(read_file(*gnome_extension_dir() + "/" + file), read_file(kSourceDir + "/" + file)) << file;
    }
    if (row.exit) {
      // The stub received exactly "enable" and the uuid, in a single run.
      EXPECT_EQ(read_file(log), "enable " + std::string(kUuid) + "\n");
    }
    // What GNOME would find: the folder is the uuid the metadata names.
    EXPECT_NE(read_file(*gnome_extension_dir() + "/metadata.json").find("\"uuid\": \"" + std::string(kUuid) + "\""),
              std::string::npos);
  }
}

TEST(GnomeExtension, InstallErrors) {
  test::TempDir tmp;
  test::EnvGuard env;
  // PATH holds only the empty temporary folder, so no gnome-extensions is found in these cases.
  env.set("PATH", tmp.path.c_str());
  auto app = app::App::detached({});

  env.set("XDG_DATA_HOME", nullptr).set("HOME", nullptr);
  // With neither a data home nor HOME, the install is rejected with kNoHome.
  EXPECT_EQ(run(app, "install_gnome_extension"), std::make_pair(false, Json(std::string(kNoHome))));

  // Root writes anywhere: a file where a folder must go fails for every user.
  write_text(tmp.path + "/blocked", "");
  env.set("XDG_DATA_HOME", (tmp.path + "/blocked").c_str());
  auto [resolved, error] = run(app, "install_gnome_extension");
  EXPECT_FALSE(resolved);
  // The rejection text is the path that failed, a colon, and the system's error text.
  EXPECT_EQ(error, Json(tmp.path + "/blocked/gnome-shell/extensions/" + std::string(kUuid) + ": Not a directory"));

  // A file in the place of metadata.json's folder entry: extension.js is written, the next one fails.
  env.set("XDG_DATA_HOME", (tmp.path + "/data").c_str());
  const std::string dir = *gnome_extension_dir();
  // The files are written in order: extension.js succeeds, metadata.json fails on the directory,
  // and writing stops before COPYING.
  fs::create_directories(dir + "/metadata.json");
  auto [written, text] = run(app, "install_gnome_extension");
  EXPECT_FALSE(written);
  EXPECT_EQ(text, Json(dir + "/metadata.json: Is a directory"));
  EXPECT_EQ(read_file(dir + "/extension.js"), read_file(kSourceDir + "/extension.js")) << "the file before stays";
  EXPECT_FALSE(fs::exists(dir + "/COPYING"));
}

// `gnome-extensions` waits for GNOME Shell: while it does, the pages' other commands answer.
TEST(GnomeExtension, InstallWaitsOffTheCallingThread) {
  test::TempDir tmp;
  test::EnvGuard env;
  const std::string hold = tmp.path + "/hold", log = tmp.path + "/calls";
  write_text(hold, "");
  // The stub goes in the temporary folder itself, which is first on PATH.
  put_stub(tmp.path, 0, log, hold);
  env.set("XDG_DATA_HOME", (tmp.path + "/data").c_str()).set("PATH", (tmp.path + ":/usr/bin:/bin").c_str());
  auto app = app::App::detached({});
  auto install = start(app, "install_gnome_extension");
  // The log appears once the stub has started, so from here the install is blocked inside it.
  ASSERT_TRUE(test::wait_until(std::chrono::seconds(30), [&] { return fs::exists(log); }));
  // A zero wait reports that the install has not answered yet.
  EXPECT_EQ(install.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Other commands still answer while the install is held, so its wait does not block dispatch.
  EXPECT_TRUE(run(app, "gnome_extension").first);
  EXPECT_TRUE(run(app, "app_info").first);
  // Removing the hold lets the stub exit 0 within about 0.1 s.
  fs::remove(hold);
  ASSERT_EQ(install.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(install.get(), std::make_pair(true, Json{{"enabled", true}, {"installed", true}}));
}

// When GNOME has not loaded the extension yet its enable fails; the setting GNOME reads at sign-in
// gets the uuid instead, once.
TEST(GnomeExtension, EnabledThroughTheShellsSetting) {
  test::TempDir tmp;
  write_text(tmp.path + "/org.gnome.shell.gschema.xml", R"(<schemalist>
  <schema id="org.gnome.shell" path="/org/gnome/shell/">
    <key name="enabled-extensions" type="as"><default>['other@example.org']</default></key>
  </schema>
</schemalist>
)");
  // The schema is compiled so a schema source can load it from the temporary folder.
  ASSERT_EQ(test::run_program({"glib-compile-schemas", tmp.path}).status, 0);
  GError* error = nullptr;
  Owned<GSettingsSchemaSource, g_settings_schema_source_unref> source(
      g_settings_schema_source_new_from_directory(tmp.path.c_str(), nullptr, TRUE, &error));
  ASSERT_TRUE(source) << (error ? error->message : "");
  const std::string keyfile = tmp.path + "/settings/keyfile";
  // The keyfile backend stores these settings in the given file under the root path, away from the
  // user's own settings.
  Owned<GSettingsBackend, g_object_unref> backend(g_keyfile_settings_backend_new(keyfile.c_str(), "/", nullptr));

  EXPECT_TRUE(enable_in_settings(source.get(), backend.get()));
  // A second call still reports success, but as the list check below shows, it does not add the
  // uuid again.
  EXPECT_TRUE(enable_in_settings(source.get(), backend.get()));
  Owned<GSettingsSchema, g_settings_schema_unref> schema(
      g_settings_schema_source_lookup(source.get(), "org.gnome.shell", FALSE));
  Owned<GSettings, g_object_unref> settings(g_settings_new_full(schema.get(), backend.get(), nullptr));
  Owned<gchar*, g_strfreev> enabled(g_settings_get_strv(settings.get(), "enabled-extensions"));
  // g_strv_length counts up to the null terminator, so got holds every entry of the list.
  std::vector<std::string> got(enabled.get(), enabled.get() + g_strv_length(enabled.get()));
  EXPECT_EQ(got, (std::vector<std::string>{"other@example.org", std::string(kUuid)}));
  EXPECT_NE(read_file(keyfile).find(std::string(kUuid)), std::string::npos) << "not written to the keyfile";

  // Without the schema nothing is written and the install reports not enabled.
  Owned<GSettingsSchemaSource, g_settings_schema_source_unref> empty(
      g_settings_schema_source_new_from_directory((tmp.path + "/settings").c_str(), nullptr, TRUE, nullptr));
  EXPECT_FALSE(enable_in_settings(empty.get(), backend.get()));
}

}  // namespace
}  // namespace qm::gnome_extension
