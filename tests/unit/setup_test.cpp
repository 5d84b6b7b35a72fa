#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "test_support.h"
#include "shell/setup.h"

namespace qm::setup {
namespace {

namespace fs = std::filesystem;

class LinkEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("qm-link-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    env_.set("HOME", home_.string()).set("XDG_DATA_HOME", std::nullopt).set("APPIMAGE", std::nullopt);
  }
  void TearDown() override { fs::remove_all(home_); }

  LinkEntry install(const std::optional<std::string>& exe = "/opt/q/quillmoor") {
    return install_link_handler(exe, [this] { ++registered_; });
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path entry_in(const fs::path& data_home) { return data_home / "applications/quillmoor-links.desktop"; }

  fs::path home_;
  test::EnvGuard env_;
  int registered_ = 0;
};

TEST_F(LinkEntryTest, WrittenOnceThenLeftAlone) {
  EXPECT_EQ(install(), LinkEntry::written);
  const fs::path file = entry_in(home_ / ".local/share");
  EXPECT_EQ(read(file),
            "[Desktop Entry]\nType=Application\nName=Quillmoor links\nExec=\"/opt/q/quillmoor\" %u\n"
            "NoDisplay=true\nMimeType=x-scheme-handler/quillmoor;\n"
            "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
  EXPECT_EQ(registered_, 1);
  auto stamp = fs::last_write_time(file);
  EXPECT_EQ(install(), LinkEntry::unchanged);
  EXPECT_EQ(registered_, 1) << "an unchanged entry is not registered again";
  EXPECT_EQ(fs::last_write_time(file), stamp);
  // A moved program rewrites it.
  EXPECT_EQ(install("/usr/bin/quillmoor"), LinkEntry::written);
  EXPECT_EQ(registered_, 2);
}

TEST_F(LinkEntryTest, AppImageNamesTheImage) {
  env_.set("APPIMAGE", "/home/u/Apps/Quill moor.AppImage");
  install();
  EXPECT_NE(read(entry_in(home_ / ".local/share")).find("Exec=\"/home/u/Apps/Quill moor.AppImage\" %u\n"),
            std::string::npos);
}

// How GLib's launchers read the entry: its keys, and Exec unescaped and split like a shell, with
// '%%' undone in the program.
TEST_F(LinkEntryTest, ProgramPathsWithSignsOfTheExecGrammarStartThatProgram) {
  for (std::string path : {"/opt/a \"b\"/quillmoor", "/opt/$HOME/`id`/q", "/opt/100%/q", "/opt/a\\b/q",
                           "/opt/a\nHidden=true\nExec=/bin/x/q"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(install(path), LinkEntry::written);
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, entry_in(home_ / ".local/share").c_str(), G_KEY_FILE_NONE, nullptr));
    gsize n = 0;
    char** keys = g_key_file_get_keys(file, "Desktop Entry", &n, nullptr);
    EXPECT_EQ(n, 6u) << "no key added by the path";
    g_strfreev(keys);
    char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) << (exec ? exec : "no Exec");
    std::string program;
    for (const char* c = argv[0]; *c; ++c) {
      program += *c;
      if (c[0] == '%' && c[1] == '%') ++c;
    }
    EXPECT_EQ(program, path);
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[argc - 1], "%u");
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(file);
  }
}

TEST_F(LinkEntryTest, DataHomeRules) {
  struct Row {
    const char* name;
    std::optional<std::string> xdg;
    fs::path expected_data_home;
  };
  const Row rows[] = {
      {"absolute XDG_DATA_HOME", (home_ / "xdg").string(), home_ / "xdg"},
      {"relative XDG_DATA_HOME is ignored", "rel/data", home_ / ".local/share"},
      {"empty XDG_DATA_HOME is ignored", "", home_ / ".local/share"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(home_ / "xdg");
    fs::remove_all(home_ / ".local");
    env_.set("XDG_DATA_HOME", row.xdg);
    EXPECT_EQ(install(), LinkEntry::written);
    EXPECT_TRUE(fs::exists(entry_in(row.expected_data_home)));
  }
}

TEST_F(LinkEntryTest, SkippedWithoutHomeOrProgramPath) {
  env_.set("XDG_DATA_HOME", (home_ / "xdg").string());
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(install(), LinkEntry::skipped);
  EXPECT_FALSE(fs::exists(home_ / "xdg/applications/quillmoor-links.desktop"));
  env_.set("HOME", home_.string());
  EXPECT_EQ(install(std::nullopt), LinkEntry::skipped);
  EXPECT_EQ(registered_, 0);
}

TEST_F(LinkEntryTest, UnwritableFolderSkipsQuietly) {
  fs::create_directories(home_ / ".local");
  std::ofstream(home_ / ".local/share") << "a file where the folder should be";
  EXPECT_EQ(install(), LinkEntry::skipped);
  EXPECT_EQ(registered_, 0);
}

TEST_F(LinkEntryTest, DataFolderIsTheUsersOnly) {
  auto mode = [](const fs::path& p) {
    struct stat info{};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
  };
  // A fresh HOME: the folder and its missing parents appear, the folder itself 0700.
  const fs::path fresh = home_ / ".local/share/com.quillmoorapp.desktop";
  ASSERT_TRUE(make_data_folder(fresh.string()).has_value());
  EXPECT_EQ(mode(fresh), 0700u);

  // An existing world-listable folder is tightened; what is in it stays.
  const fs::path old = home_ / "old";
  fs::create_directories(old);
  ::chmod(old.c_str(), 0755);
  std::ofstream(old / "quillmoor.db") << "kept";
  ASSERT_TRUE(make_data_folder(old.string() + "/").has_value());
  EXPECT_EQ(mode(old), 0700u);
  EXPECT_EQ(read(old / "quillmoor.db"), "kept");

  // A link to a folder is used as it is; neither the link nor its target changes.
  const fs::path target = home_ / "elsewhere";
  fs::create_directories(target);
  ::chmod(target.c_str(), 0755);
  fs::create_directory_symlink(target, home_ / "linked");
  EXPECT_TRUE(make_data_folder((home_ / "linked").string()).has_value());
  EXPECT_EQ(mode(target), 0755u);

  // Someone else's folder is not ours to change.
  if (::geteuid() == 0) {
    const fs::path theirs = home_ / "theirs";
    fs::create_directories(theirs);
    ::chmod(theirs.c_str(), 0755);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(make_data_folder(theirs.string()).has_value());
    EXPECT_EQ(mode(theirs), 0755u);
  }

  // A file where the folder should be fails set-up.
  std::ofstream(home_ / "plain") << "not a folder";
  auto made = make_data_folder((home_ / "plain").string());
  ASSERT_FALSE(made.has_value());
  EXPECT_NE(made.error().text.find("cannot create the data folder"), std::string::npos) << made.error().text;
}

}  // namespace
}  // namespace qm::setup
