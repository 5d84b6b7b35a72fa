// Source-application icons: the data folders, the desktop entries and icon files of a temporary
// HOME, XDG_DATA_HOME and XDG_DATA_DIRS, and the command against a host the test plays over pipes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/app_icons.h"
#include "link/commands.h"
#include "link/host.h"
#include "test_support.h"

namespace qm::app_icons {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Dirs = std::vector<std::string>;

// Each row sets HOME, XDG_DATA_HOME and XDG_DATA_DIRS, with null where a variable is to be absent.
// For "/a::/b:/a:rel:/x" with XDG_DATA_HOME=/x the trace is: /x comes first, then /a and /b; the
// empty part, the second /a, "rel" and the repeated /x are dropped; the user's flatpak export
// share follows.
TEST(AppIcons, SearchDirsAndThemeRoots) {
  // Appended after every row's own folders, even in the row without HOME, so these two system
  // export folders always close the list.
  const Dirs tail = {"/var/lib/flatpak/exports/share", "/var/lib/snapd/desktop"};
  const struct {
    const char* name;
    const char* home;
    const char* data_home;
    const char* data_dirs;
    Dirs dirs;
  } rows[] = {
      {"defaults", "/h", nullptr, nullptr,
       {"/h/.local/share", "/usr/local/share", "/usr/share", "/h/.local/share/flatpak/exports/share"}},
      {"empty XDG_DATA_HOME counts as unset", "/h", "", "/d",
       {"/h/.local/share", "/d", "/h/.local/share/flatpak/exports/share"}},
      {"relative XDG_DATA_HOME counts as unset", "/h", "rel", "/d",
       {"/h/.local/share", "/d", "/h/.local/share/flatpak/exports/share"}},
      {"XDG_DATA_HOME first, duplicates and empty or relative parts dropped", "/h", "/x", "/a::/b:/a:rel:/x",
       {"/x", "/a", "/b", "/h/.local/share/flatpak/exports/share"}},
      {"empty XDG_DATA_DIRS", "/h", "/x", "", {"/x", "/usr/local/share", "/usr/share", "/h/.local/share/flatpak/exports/share"}},
      {"invalid text", "/h", "/x", "/a:\xff", {"/x", "/usr/local/share", "/usr/share", "/h/.local/share/flatpak/exports/share"}},
      {"no HOME", nullptr, nullptr, "/d", {"/d"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::EnvGuard env;
    // Each variable is set anew per row; the guard is scoped to the loop body, so each row starts
    // from the environment the guard found.
    env.set("HOME", row.home).set("XDG_DATA_HOME", row.data_home).set("XDG_DATA_DIRS", row.data_dirs);
    Dirs want = row.dirs;
    want.insert(want.end(), tail.begin(), tail.end());
    const Dirs dirs = icon_search_dirs();
    EXPECT_EQ(dirs, want);
    // The expected theme roots are ~/.icons first, and only when HOME is set. Then comes each
    // search folder plus "/icons", in search order.
    Dirs roots;
    if (row.home) roots.push_back(std::string(row.home) + "/.icons");
    for (const auto& dir : dirs) roots.push_back(dir + "/icons");
    EXPECT_EQ(icon_theme_roots(dirs), roots);
  }
}

// A fresh HOME with a data home and two system data folders, and the environment pointing at them.
struct Desktop {
  // Points HOME and XDG_DATA_HOME at fresh folders. XDG_DATA_DIRS lists system before other, so
  // rows can check that folder order decides ties.
  Desktop() {
    home = folder.path + "/home";
    data_home = folder.path + "/data-home";
    system = folder.path + "/system";
    other = folder.path + "/other";
    for (const auto& dir : {home, data_home, system, other}) fs::create_directories(dir);
    env.set("HOME", home.c_str())
        .set("XDG_DATA_HOME", data_home.c_str())
        .set("XDG_DATA_DIRS", (system + ":" + other).c_str());
  }
  // Writes a desktop entry under dir/applications, creating that folder first.
  void entry(const std::string& dir, const std::string& file, const std::string& text) const {
    fs::create_directories(dir + "/applications");
    std::ofstream(dir + "/applications/" + file) << text;
  }
  // A picture file whose bytes name it, so an answer shows which file it came from.
  std::string picture(const std::string& path, size_t size = 0) const {
    // The content starts with the path itself. With a size it is padded with 'x' up to that size,
    // or cut to it if the path is longer. A row's expected data URL therefore differs for every
    // file, so a wrong pick shows up in the compared prefix.
    fs::create_directories(fs::path(path).parent_path());
    std::string bytes = path;
    if (size) bytes.resize(size, 'x');
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string hicolor(const std::string& dir, const std::string& size, const std::string& file) const {
    return picture(dir + "/icons/hicolor/" + size + "/apps/" + file);
  }
  // folder is declared before env, so it is destroyed after it: the environment is put back before
  // the temporary tree is removed.
  test::TempDir folder;
  test::EnvGuard env;
  std::string home, data_home, system, other;
};

// The expected answer form: a data URL with the file's bytes in base64 and the given MIME type,
// PNG unless said otherwise.
std::string url_of(const std::string& path, const char* mime = "image/png") {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // g_base64_encode allocates; Owned releases it with g_free.
  Owned<char, g_free> encoded(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return std::string("data:") + mime + ";base64," + encoded.get();
}

// Each row builds files in a fresh Desktop, returns the expected icon (a data URL or null) and
// names the origin to look up. By default the origin is two names split by a line feed; the rows
// match an entry either by the first name or by the second.
TEST(AppIcons, EntryAndIconResolution) {
  const std::string kApp = "[Desktop Entry]\nType=Application\n";
  const struct {
    const char* name;
    std::function<Json(Desktop&)> make;  // builds the folders, answers the expected result
    Json origin = "qmtestapp\nqmprog";
  } rows[] = {
      {"a stem equal to a name, the hicolor 48x48 PNG",
       [&](Desktop& d) {
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=qmicon\n");
         return url_of(d.hicolor(d.system, "48x48", "qmicon.png"));
       }},
      {"an org.x.Name stem matches Name",
       [&](Desktop& d) {
         d.entry(d.system, "org.example.qmtestapp.desktop", kApp + "Icon=qmicon\n");
         return url_of(d.hicolor(d.system, "64x64", "qmicon.png"));
       }},
      {"a later entry's StartupWMClass wins over a matching stem",
       [&](Desktop& d) {
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=bystem\n");
         // The spaces around the StartupWMClass value still match, and this entry, found later in
         // the "other" folder, beats the stem match in the system folder.
         d.entry(d.other, "zzz.desktop", kApp + "StartupWMClass= qmtestapp \nIcon=own\n");
         d.hicolor(d.system, "48x48", "bystem.png");
         return url_of(d.hicolor(d.system, "48x48", "own.png"));
       }},
      {"the data home before the system folders",
       [&](Desktop& d) {
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=late\n");
         // Both files are named qmprog.desktop; the one in the data home shadows the system one,
         // so "late.png" must go unused although it exists.
         d.entry(d.data_home, "qmprog.desktop", kApp + "Icon=early\n");
         d.hicolor(d.system, "48x48", "late.png");
         return url_of(d.hicolor(d.system, "48x48", "early.png"));
       }},
      {"a [Desktop Action] Icon is not the entry's",
       [&](Desktop& d) {
         // The only Icon key sits in a [Desktop Action] group, so the entry counts as having no
         // icon and the answer is null.
         d.entry(d.system, "qmprog.desktop", kApp + "Name=x\n[Desktop Action new]\nIcon=action\n");
         d.hicolor(d.system, "48x48", "action.png");
         return Json(nullptr);
       }},
      {"sizes in their order: 48x48 before scalable",
       [&](Desktop& d) {
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=qmicon\n");
         d.hicolor(d.system, "scalable", "qmicon.svg");
         // The 48x48 icon is in the later "other" folder yet beats the system folder's scalable
         // SVG: size order outranks folder order.
         return url_of(d.hicolor(d.other, "48x48", "qmicon.png"));
       }},
      {"scalable SVG before 512x512",
       [&](Desktop& d) {
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=qmicon\n");
         d.hicolor(d.system, "512x512", "qmicon.png");
         // SVG answers carry the image/svg+xml MIME type.
         return url_of(d.hicolor(d.system, "scalable", "qmicon.svg"), "image/svg+xml");
       }},
      {"~/.icons is the first theme root",
       [&](Desktop& d) {
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=qmicon\n");
         d.picture(d.system + "/icons/hicolor/48x48/apps/qmicon.png");
         return url_of(d.picture(d.home + "/.icons/hicolor/48x48/apps/qmicon.png"));
       }},
      {"pixmaps last, after the theme's 32x32",
       [&](Desktop& d) {
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=qmicon\n");
         // A pixmap in the earlier system folder loses to a 32x32 theme icon in the later folder.
         d.picture(d.system + "/pixmaps/qmicon.png");
         return url_of(d.hicolor(d.other, "32x32", "qmicon.png"));
       }},
      {"pixmaps when the theme has none",
       [&](Desktop& d) {
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=qmicon\n");
         return url_of(d.picture(d.other + "/pixmaps/qmicon.png"));
       }},
      {"Icon=foo.svg looks foo up in the theme",
       [&](Desktop& d) {
         // The .svg extension is stripped before lookup, so the PNG of the same stem is found.
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=qmicon.svg\n");
         return url_of(d.hicolor(d.system, "48x48", "qmicon.png"));
       }},
      {"an absolute PNG",
       [&](Desktop& d) {
         const std::string path = d.picture(d.folder.path + "/opt/app/icon.png");
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=" + path + "\n");
         return url_of(path);
       }},
      {"an absolute XPM is no supported type",
       [&](Desktop& d) {
         // The file exists and is absolute, but its extension is not accepted, so the answer is
         // null.
         const std::string path = d.picture(d.folder.path + "/opt/app/icon.xpm");
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=" + path + "\n");
         return Json(nullptr);
       }},
      {"a relative ../ value is refused",
       [&](Desktop& d) {
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=../x\n");
         d.hicolor(d.system, "48x48", "other.png");  // the apps folder ".." would step out of
         // These files sit where "../x" could resolve from several bases; every one must stay
         // unused.
         d.picture(d.system + "/icons/hicolor/48x48/x.png");
         d.picture(d.system + "/x.png");
         return Json(nullptr);
       }},
      {"a relative value with a folder is refused",
       [&](Desktop& d) {
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=apps/x\n");
         // The file exists at exactly the relative path given, yet a value holding a folder is
         // refused.
         d.hicolor(d.system, "48x48", "apps/x.png");
         return Json(nullptr);
       }},
      {"a FIFO named like the icon is skipped without waiting",
       [&](Desktop& d) {
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=qmicon\n");
         fs::create_directories(d.system + "/icons/hicolor/48x48/apps");
         // Opening a FIFO for reading blocks until a writer appears, so this row would hang the
         // test if the lookup opened it.
         EXPECT_EQ(::mkfifo((d.system + "/icons/hicolor/48x48/apps/qmicon.png").c_str(), 0600), 0);
         return Json(nullptr);
       }},
      {"an absolute FIFO named x.png",
       [&](Desktop& d) {
         const std::string path = d.folder.path + "/x.png";
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=" + path + "\n");
         return Json(nullptr);
       }},
      {"a desktop entry that is a FIFO is skipped",
       [&](Desktop& d) {
         fs::create_directories(d.system + "/applications");
         // The FIFO entry is passed over for the entry in "other". The icon is then found in the
         // system theme, so the icon search does not depend on which folder held the entry.
         EXPECT_EQ(::mkfifo((d.system + "/applications/qmprog.desktop").c_str(), 0600), 0);
         d.entry(d.other, "qmprog.desktop", kApp + "Icon=qmicon\n");
         return url_of(d.hicolor(d.system, "48x48", "qmicon.png"));
       }},
      {"a PNG over 512 KiB",
       [&](Desktop& d) {
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=qmicon\n");
         // 600000 bytes is above kMaxIconBytes, so the icon is refused rather than cut.
         d.picture(d.system + "/icons/hicolor/48x48/apps/qmicon.png", 600'000);
         return Json(nullptr);
       }},
      {"a PNG of exactly 512 KiB",
       [&](Desktop& d) {
         d.entry(d.system, "qmprog.desktop", kApp + "Icon=qmicon\n");
         // A file of exactly kMaxIconBytes is accepted: the limit is inclusive.
         return url_of(d.picture(d.system + "/icons/hicolor/48x48/apps/qmicon.png", kMaxIconBytes));
       }},
      {"no entry", [&](Desktop&) { return Json(nullptr); }},
      {"an origin without a line feed",
       [&](Desktop& d) {
         // With a single name and no line feed, the answer is null even though qmtestapp.desktop
         // and its icon exist.
         d.entry(d.system, "qmtestapp.desktop", kApp + "Icon=qmicon\n");
         d.hicolor(d.system, "48x48", "qmicon.png");
         return Json(nullptr);
       },
       "qmtestapp"},
      {"an origin that is not a text", [&](Desktop&) { return Json(nullptr); }, Json::array({"qmtestapp", "qmprog"})},
  };
  // A new Desktop per row keeps the files of one row out of the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Desktop desktop;
    const Json want = row.make(desktop);
    const Json got = icon_for_origin(row.origin);
    // Comparing a 60-character prefix first gives a readable failure; the full comparison follows.
    EXPECT_EQ(got.is_string() ? got.get<std::string>().substr(0, 60) : dump_json(got),
              want.is_string() ? want.get<std::string>().substr(0, 60) : dump_json(want));
    EXPECT_EQ(got, want);
  }
}

// The host played by the test: it records the appOrigin names and answers when the test says.
class OriginHost {
 public:
  // Two pipes join the test to the code under test. Requests written to stdin_fd arrive on
  // host_in_. Lines the test writes to host_out_ reach the reader thread, which hands them to
  // host_reader_loop with the shared pending-call state.
  OriginHost() : app_(app::App::detached({})) {
    int to_host[2], from_host[2];
    EXPECT_EQ(::pipe2(to_host, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_host, O_CLOEXEC), 0);
    host_in_ = to_host[0];
    host_out_ = from_host[1];
    state_ = std::make_shared<host::AppState>();
    state_->pending = std::make_shared<host::PendingReplies>();
    state_->stdin_fd = to_host[1];
    app_.manage<host::AppState>(state_);
    reader_ = std::thread([this, fd = from_host[0]] { host::host_reader_loop(fd, *state_, {}); });
  }
  // The write end of the answer pipe is closed first, giving the reader thread end of file before
  // the join waits on it.
  ~OriginHost() {
    ::close(host_out_);
    reader_.join();
    ::close(host_in_);
    ::close(state_->stdin_fd);
  }

  // The next request line, parsed.
  Json next_request() {
    // Reads one byte at a time up to the line feed. On end of file it parses whatever was read.
    std::string line;
    char c;
    while (::read(host_in_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return parse_json(line);
  }
  // Echoes the request's id so the reply settles that pending call.
  void answer(const Json& request, const Json& result) {
    const std::string line = dump_json(Json{{"id", request["id"]}, {"result", result}}) + "\n";
    EXPECT_EQ(::write(host_out_, line.data(), line.size()), ssize_t(line.size()));
  }
  // An "error" field in place of "result" makes the host call fail.
  void fail(const Json& request) {
    const std::string line = dump_json(Json{{"id", request["id"]}, {"error", "no"}}) + "\n";
    EXPECT_EQ(::write(host_out_, line.data(), line.size()), ssize_t(line.size()));
  }

  // Sends app_icon through the command table; the future settles with the answer.
  std::future<Json> app_icon(const std::string& name) {
    // Both outcomes settle the promise, a rejection as an object with "rejected", so a test sees
    // either as a value. A second settling would throw std::future_error.
    struct Settled : app::Reply {
      std::promise<Json> value;
      void resolve(Json v) override { value.set_value(std::move(v)); }
      void reject(std::string e) override { value.set_value(Json{{"rejected", e}}); }
    };
    auto reply = std::make_shared<Settled>();
    auto future = reply->value.get_future();
    // Dispatches as the "picker" source; dispatch must accept the command.
    EXPECT_TRUE(commands::dispatch(app_, {"app_icon", Json{{"name", name}}, "picker", reply}));
    return future;
  }

  const app::App& app() const { return app_; }

 private:
  app::App app_;
  std::shared_ptr<host::AppState> state_;
  int host_in_ = -1, host_out_ = -1;
  std::thread reader_;
};

// Gives up after 30 seconds with a recorded failure, returning "no answer" so the caller's
// comparison fails instead of blocking in get().
Json settled(std::future<Json>& answer) {
  EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
  return answer.wait_for(0s) == std::future_status::ready ? answer.get() : Json("no answer");
}

// One host call per name: its answer (an icon or none) is kept; a failed call is not.
TEST(AppIcons, OneHostCallPerName) {
  Desktop desktop;
  // The entry has no Type line, yet its icon is still found.
  desktop.entry(desktop.system, "qmprog.desktop", "[Desktop Entry]\nIcon=qmicon\n");
  const std::string icon = url_of(desktop.hicolor(desktop.system, "48x48", "qmicon.png"));
  OriginHost host;
  auto first = host.app_icon("Test App");
  Json request = host.next_request();
  EXPECT_EQ(request["method"], "appOrigin");
  EXPECT_EQ(request["params"], (Json{{"name", "Test App"}}));
  // The first name has no entry and the stem qmprog matches, so the answer is the hicolor icon.
  host.answer(request, "qmtestapp\nqmprog");
  EXPECT_EQ(settled(first), icon);

  auto lone = host.app_icon("Lone");
  host.answer(host.next_request(), "qmprog");  // no line feed: none, kept
  EXPECT_EQ(settled(lone), nullptr);

  // The failed host call answers null, like a name without an icon.
  auto failed = host.app_icon("Failing");
  host.fail(host.next_request());
  EXPECT_EQ(settled(failed), nullptr);

  // Only the failed name goes to the host again.
  auto again = host.app_icon("Test App");
  EXPECT_EQ(settled(again), icon);
  auto lone_again = host.app_icon("Lone");
  EXPECT_EQ(settled(lone_again), nullptr);
  auto retried = host.app_icon("Failing");
  request = host.next_request();
  EXPECT_EQ(request["params"], (Json{{"name", "Failing"}}));
  host.answer(request, "qmtestapp\nqmprog");
  EXPECT_EQ(settled(retried), icon);
}

// Icons waiting on a slow host hold no worker: more of them than there are workers, and a known
// icon and other work still answer while the host has not.
TEST(AppIcons, ASlowHostHoldsNoWorker) {
  // The Desktop is empty, so the origin "a\nb" resolves to null, an answer that is kept.
  Desktop desktop;
  OriginHost host;
  auto known = host.app_icon("Known");
  host.answer(host.next_request(), "a\nb");
  EXPECT_EQ(settled(known), nullptr);

  constexpr int kWaiting = 24;
  std::vector<std::future<Json>> waiting;
  std::vector<Json> requests;
  // Each request is read before the next icon is asked for, so all 24 calls are pending at the
  // host at once.
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(host.app_icon("Slow " + std::to_string(i)));
    requests.push_back(host.next_request());
  }
  // Served from the kept answer without a host call, while the 24 are still waiting.
  auto cached = host.app_icon("Known");
  EXPECT_EQ(cached.wait_for(30s), std::future_status::ready) << "a known icon waited for the host";
  std::promise<void> ran;
  // A task spawned on the app's pool must run while the host still holds back every answer.
  host.app().spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready) << "the pool was held";
  // None of the waiting icons may settle before its request is answered.
  for (auto& answer : waiting) EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  // Once answered, each slow name settles with null, since no entry matches "a" or "b".
  for (const auto& request : requests) host.answer(request, "a\nb");
  for (auto& answer : waiting) EXPECT_EQ(settled(answer), nullptr);
}

}  // namespace
}  // namespace qm::app_icons
