/*
 * Checks the login autostart entry end to end: where it lives given XDG_CONFIG_HOME and HOME, how
 * Exec escapes the program path, and that GLib's parser, desktop-file-validate and systemd's XDG
 * autostart generator each get back exactly that path. Further cases cover turning it on and off,
 * which entry texts read as off, the system's error texts on failure, and the config line and
 * command word offered for window managers that run no autostart entries. The AutostartTest
 * fixture points HOME, XDG_CONFIG_HOME and APPIMAGE into a temporary folder, and the helpers run
 * outside programs and undo each reader's escaping.
 */
#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "desktop/autostart.h"
#include "test_support.h"

namespace qm::autostart {
namespace {

namespace fs = std::filesystem;

// status stays -1 when the program could not be spawned; otherwise it is the wait status
// g_spawn_sync reports, 0 for a clean exit.
struct Ran {
  int status = -1;
  std::string output;
};

// words is taken by value so its strings can lend mutable char pointers to argv;
// G_SPAWN_SEARCH_PATH lets a bare name be found on PATH, and stdout then stderr end up in output.
Ran run(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char* out = nullptr;
  char* err = nullptr;
  Ran ran;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &ran.status,
                    nullptr)) {
    ran.output = "cannot start " + words[0];
    return ran;
  }
  ran.output = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  return ran;
}

// Reads the whole file; a missing file yields an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Looks in the two usual systemd locations and answers empty when neither holds the generator.
std::string generator_path() {
  for (const char* path : {"/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator",
                           "/lib/systemd/user-generators/systemd-xdg-autostart-generator"}) {
    if (fs::exists(path)) return path;
  }
  return {};
}

// A unit file's ExecStart value back to its first word: the ':' prefix off, quotes and backslashes
// undone, '%%' and '$$' made single again.
std::string unit_program(std::string_view value) {
  // Example: :"/x/with space/quillmoor" --arg loses the colon, keeps the space inside the quotes
  // and stops at the first space outside them, giving /x/with space/quillmoor; 100%% becomes 100%.
  if (value.starts_with(':')) value.remove_prefix(1);
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if ((c == '%' || c == '$') && i + 1 < value.size() && value[i + 1] == c) {
      out += value[++i];
    } else if (c == ' ' && !quoted) {
      break;
    } else {
      out += c;
    }
  }
  return out;
}

// How GLib-based session starters read Exec: the string unescaped, split like a shell, '%%' undone.
std::string glib_program(const fs::path& entry) {
  // Answers empty when the file does not load, has no Exec, or Exec does not parse;
  // g_key_file_get_string has already undone the key file's own escapes before the shell-style
  // split.
  GKeyFile* file = g_key_file_new();
  std::string program;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    int argc = 0;
    char** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) {
      for (const char* c = argv[0]; *c; ++c) {
        program += *c;
        // Only argv[0] is kept, with each %% reduced to one %.
        if (c[0] == '%' && c[1] == '%') ++c;
      }
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return program;
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything the module writes lands under the temporary folder, and APPIMAGE gives the
    // program path that entry_text comparisons expect.
    env_.set("HOME", dir_.path).set("XDG_CONFIG_HOME", dir_.path + "/config").set("APPIMAGE", "/opt/q/quillmoor");
  }
  fs::path entry() const { return fs::path(dir_.path) / "config/autostart/quillmoor.desktop"; }

  test::TempDir dir_;
  test::EnvGuard env_;
};

TEST_F(AutostartTest, EntryPathFromTheEnvironment) {
  struct Row {
    const char* name;
    std::optional<std::string> config;
    std::optional<std::string> home;
    std::optional<std::string> path;
  };
  // A relative XDG_CONFIG_HOME is ignored like an unset or empty one, falling back to
  // HOME/.config; without a usable HOME there is no path.
  const Row rows[] = {
      {"config home wins", "/c", "/h", "/c/autostart/quillmoor.desktop"},
      {"empty config home", "", "/h", "/h/.config/autostart/quillmoor.desktop"},
      {"unset config home", std::nullopt, "/h", "/h/.config/autostart/quillmoor.desktop"},
      {"relative config home", "c", "/h", "/h/.config/autostart/quillmoor.desktop"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"empty home", "", "", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    env_.set("XDG_CONFIG_HOME", row.config).set("HOME", row.home);
    EXPECT_EQ(autostart_entry_path(), row.path);
  }
  // This runs in the last row's environment, empty config home and empty HOME, so turning on fails
  // with that message.
  EXPECT_EQ(set_launch_at_login(true).error().text, "No home folder to keep the autostart entry in");
}

TEST_F(AutostartTest, EntryTextAndExecEscaping) {
  EXPECT_EQ(entry_text("/opt/q/quillmoor"),
            "[Desktop Entry]\nType=Application\nName=Quillmoor\nComment=Clipboard history\n"
            "Exec=\"/opt/q/quillmoor\"\nIcon=quillmoor\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  struct Row {
    const char* program;
    const char* exec;
  };
  const Row rows[] = {
      {"/a b/q", R"("/a b/q")"},
      {"/a$b/q", R"("/a\\$b/q")"},
      {"/a\"b/q", R"("/a\\"b/q")"},
      {"/a`b/q", R"("/a\\`b/q")"},
      {"/a\\b/q", R"("/a\\\\b/q")"},
      {"/a%b/q", R"("/a%%b/q")"},
      {"/a\nb/q", R"("/a\nb/q")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program);
    EXPECT_EQ(exec_value(row.program), row.exec);
  }
}

// Each entry is valid, GLib starters run exactly the program, and so does systemd's generator.
TEST_F(AutostartTest, EntryStartsTheExactProgram) {
  const std::string generator = generator_path();
  ASSERT_FALSE(generator.empty()) << "systemd-xdg-autostart-generator not found";
  struct Row {
    const char* folder;
    // systemd 252 looks the program up before it undoes '%%', and unescapes backslashes once more than
    // the desktop-entry rules do: no Exec value satisfies both it and the standard there.
    bool systemd_reads_it;
  };
  const Row rows[] = {
      {"with space", true}, {"cost $HOME", true}, {"say \"hi\"", true}, {"back`tick`", true},
      {"all $ \" ` of them", true}, {"100%", false}, {"back\\slash", false},
  };
  // Each row puts an executable script in a folder whose name needs escaping and points APPIMAGE
  // at it, so Exec must carry that exact path.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.folder);
    const fs::path program = fs::path(dir_.path) / "bin" / row.folder / "quillmoor";
    write(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);
    env_.set("APPIMAGE", program.string());

    auto on = set_launch_at_login(true);
    ASSERT_TRUE(on.has_value()) << on.error().text;
    EXPECT_TRUE(*on);
    EXPECT_EQ(read(entry()), entry_text(program.string()));
    EXPECT_EQ(glib_program(entry()), program.string());

    Ran valid = run({"desktop-file-validate", entry().string()});
    EXPECT_EQ(valid.status, 0) << valid.output;
    // An empty output means desktop-file-validate raised no warnings either, not just no errors.
    EXPECT_EQ(valid.output, "");

    if (!row.systemd_reads_it) continue;
    const fs::path units = fs::path(dir_.path) / "units";
    // Emptied per row so the unit read below is this row's.
    fs::remove_all(units);
    fs::create_directories(units);
    test::EnvGuard only_ours;
    // XDG_CONFIG_DIRS names a folder that does not exist, so the generator reads autostart entries
    // only from XDG_CONFIG_HOME in the temporary folder.
    only_ours.set("XDG_CONFIG_DIRS", dir_.path + "/no-such-folder");
    // The generator takes the normal, early and late output folders; one folder serves for all
    // three.
    Ran made = run({generator, units.string(), units.string(), units.string()});
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string unit = read(units / "app-quillmoor@autostart.service");
    auto at = unit.find("\nExecStart=");
    ASSERT_NE(at, std::string::npos) << made.output << unit;
    at += std::string_view("\nExecStart=").size();
    // Takes the ExecStart value up to its line end and reduces it to the program path.
    EXPECT_EQ(unit_program(std::string_view(unit).substr(at, unit.find('\n', at) - at)), program.string()) << unit;
  }
}

TEST_F(AutostartTest, OffTwiceAnswersFalse) {
  ASSERT_EQ(set_launch_at_login(true), true);
  EXPECT_TRUE(launch_at_login_enabled());
  EXPECT_EQ(set_launch_at_login(false), false);
  EXPECT_FALSE(fs::exists(entry()));
  // With the entry already gone, a second off is not an error and still answers false.
  EXPECT_EQ(set_launch_at_login(false), false);
  EXPECT_FALSE(launch_at_login_enabled());
}

// Whatever the session would not start reads as off.
TEST_F(AutostartTest, EntriesThatStartNothingReadOff) {
  const std::string full = entry_text("/opt/q/quillmoor");
  struct Row {
    const char* name;
    std::string text;
    bool on;
  };
  // Hidden and X-GNOME-Autostart-enabled are matched with surrounding spaces, CRLF endings, no
  // final newline and the spellings yes and 0; Hidden in any group, text that is not UTF-8, or no
  // Exec in the Desktop Entry group all read as off.
  const Row rows[] = {
      {"our entry", full, true},
      {"CRLF lines", "[Desktop Entry]\r\nType=Application\r\nExec=q\r\n", true},
      {"Hidden=false", full + "Hidden=false\n", true},
      {"hidden with spaces", full + " Hidden=true \n", false},
      {"hidden, CRLF", full + "Hidden=true\r\n", false},
      {"hidden spelt yes", full + "Hidden = yes\n", false},
      {"hidden as the last line", full + "Hidden=true", false},
      {"turned off by GNOME", full + "\tX-GNOME-Autostart-enabled=false\n", false},
      {"turned off spelt 0", full + "X-GNOME-Autostart-enabled = 0\n", false},
      {"hidden in another group still counts", full + "[Desktop Action x]\nHidden=true\n", false},
      {"not UTF-8", full + "Comment[xx]=\xff\xfe\n", false},
      {"empty", "", false},
      {"no Exec", "[Desktop Entry]\nType=Application\nName=Quillmoor\n", false},
      {"Exec outside the entry group", "[Other]\nExec=q\n", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write(entry(), row.text);
    EXPECT_EQ(launch_at_login_enabled(), row.on);
  }
  // Turning on again puts the whole entry back.
  write(entry(), full + " Hidden=true \n");
  // The hidden entry reads as off, so turning on rewrites it to exactly entry_text again.
  EXPECT_EQ(set_launch_at_login(true), true);
  EXPECT_EQ(read(entry()), full);
}

TEST_F(AutostartTest, FailuresAnswerTheSystemsText) {
  // A file where the autostart folder belongs.
  write(fs::path(dir_.path) / "config/autostart", "x");
  // Creating the autostart folder fails because a path component is a file, answered with the
  // system's message for ENOTDIR.
  EXPECT_EQ(set_launch_at_login(true).error().text, std::error_code(ENOTDIR, std::generic_category()).message());
  EXPECT_FALSE(launch_at_login_enabled());
  // A folder where the entry belongs is not an entry, and cannot be removed as one.
  fs::remove(fs::path(dir_.path) / "config/autostart");
  // entry() becomes a non-empty folder, so removing it as the entry fails with ENOTEMPTY.
  fs::create_directories(entry() / "inside");
  EXPECT_FALSE(launch_at_login_enabled());
  auto off = set_launch_at_login(false);
  ASSERT_FALSE(off.has_value());
  EXPECT_EQ(off.error().text, std::error_code(ENOTEMPTY, std::generic_category()).message());
  // A folder it may not write in; root writes anyway.
  if (::geteuid() == 0) return;
  fs::remove_all(entry());
  const fs::path folder = fs::path(dir_.path) / "config/autostart";
  ::chmod(folder.c_str(), 0500);
  auto refused = set_launch_at_login(true);
  ::chmod(folder.c_str(), 0700);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, std::error_code(EACCES, std::generic_category()).message());
  // An empty directory_iterator equals the end iterator, so the folder must hold no partial file.
  EXPECT_EQ(fs::directory_iterator(folder), fs::directory_iterator()) << "nothing left behind";
}

// Where the desktop runs no autostart entries, the line for its own configuration; elsewhere none,
// so the switch and its suggestion stay as they are.
TEST(LoginLine, DesktopsThatRunNoAutostartEntries) {
  using Env = std::map<std::string, std::string>;
  struct Row {
    const char* name;
    Env env;
    bool target_active;
    std::optional<LoginLine> line;
  };
  const LoginLine sway{"sway", "~/.config/sway/config", "exec env QUILLMOOR_LAYER_SHELL=1 quillmoor"};
  const LoginLine i3{"i3", "~/.config/i3/config", "exec quillmoor"};
  const LoginLine hyprland{"Hyprland", "~/.config/hypr/hyprland.conf", "exec-once = env QUILLMOOR_LAYER_SHELL=1 quillmoor"};
  // The rows show that SWAYSOCK wins over I3SOCK, a named desktop wins over an inherited socket,
  // names match in any case, an active autostart target means no line, and XDG_CONFIG_HOME under
  // HOME is shown with ~ even when HOME ends in a slash, while a relative one is ignored.
  const Row rows[] = {
      {"sway named", {{"XDG_CURRENT_DESKTOP", "sway"}, {"HOME", "/home/u"}}, false, sway},
      {"sway started by hand: only its sockets", {{"SWAYSOCK", "/run/s.sock"}, {"I3SOCK", "/run/s.sock"}}, false, sway},
      {"i3 named, any case", {{"XDG_CURRENT_DESKTOP", "I3"}}, false, i3},
      {"i3 by its socket", {{"I3SOCK", "/run/i3/ipc"}}, false, i3},
      {"Hyprland named", {{"XDG_CURRENT_DESKTOP", "Hyprland"}}, false, hyprland},
      {"Hyprland by its instance", {{"HYPRLAND_INSTANCE_SIGNATURE", "abc"}}, false, hyprland},
      {"Hyprland under a session manager that runs the entries", {{"XDG_CURRENT_DESKTOP", "Hyprland"}}, true,
       std::nullopt},
      {"sway under systemd's autostart target", {{"SWAYSOCK", "/run/s.sock"}}, true, std::nullopt},
      {"GNOME, with a nested sway's socket inherited", {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"SWAYSOCK", "/s"}},
       false, std::nullopt},
      {"KDE", {{"XDG_CURRENT_DESKTOP", "KDE"}}, false, std::nullopt},
      {"XFCE", {{"XDG_CURRENT_DESKTOP", "XFCE"}}, false, std::nullopt},
      {"nothing known", {}, false, std::nullopt},
      {"a configuration folder of its own under home",
       {{"XDG_CURRENT_DESKTOP", "sway"}, {"HOME", "/home/u/"}, {"XDG_CONFIG_HOME", "/home/u/cfg"}}, false,
       LoginLine{"sway", "~/cfg/sway/config", sway.line}},
      {"a configuration folder elsewhere", {{"XDG_CURRENT_DESKTOP", "i3"}, {"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/etc/u"}},
       false, LoginLine{"i3", "/etc/u/i3/config", i3.line}},
      {"a relative configuration folder counts as none", {{"XDG_CURRENT_DESKTOP", "i3"}, {"XDG_CONFIG_HOME", "cfg"}},
       false, i3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Looks names up only in the row's map, so the real environment never reaches login_line.
    const EnvLookup lookup = [&](const char* name) -> std::optional<std::string> {
      auto found = row.env.find(name);
      if (found == row.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(login_line(lookup, row.target_active, "quillmoor"), row.line);
  }
}

// The line starts the running program: by its name where the PATH finds this very file first, else
// by its path, quoted for the shell the desktop hands the line to.
TEST(LoginLine, CommandWordIsTheRunningProgram) {
  test::TempDir dir;
  const fs::path bin = fs::path(dir.path) / "bin";
  const fs::path other = fs::path(dir.path) / "other";
  const fs::path spaced = fs::path(dir.path) / "my apps";
  for (const auto& folder : {bin, other, spaced}) {
    write(folder / "quillmoor", "#!/bin/sh\n");
  }
  const std::string program = (bin / "quillmoor").string();
  // PATH entries are searched in order and a relative one is skipped; when another folder's
  // quillmoor comes first, or there is no PATH, the full path is used.
  EXPECT_EQ(command_word(program, bin.string()), "quillmoor");
  EXPECT_EQ(command_word(program, "relative:" + bin.string()), "quillmoor");
  EXPECT_EQ(command_word(program, other.string() + ":" + bin.string()), program) << "another quillmoor comes first";
  EXPECT_EQ(command_word(program, std::nullopt), program);
  // A path with a space is single-quoted, and an apostrophe is written as '\'' : close the quote,
  // an escaped quote, reopen.
  EXPECT_EQ(command_word((spaced / "quillmoor").string(), other.string()), "'" + (spaced / "quillmoor").string() + "'");
  EXPECT_EQ(command_word("/opt/it's/quillmoor", std::nullopt), "'/opt/it'\\''s/quillmoor'");
}

}  // namespace
}  // namespace qm::autostart
