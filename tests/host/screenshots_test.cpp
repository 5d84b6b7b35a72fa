// Screenshot folders: while capture is on, screenshots and recordings that appear in the chosen folders
// become clips; nothing else there, nothing from before, nothing while it is off.
#include <fstream>
#include <sstream>
#include <thread>

#include "host_process.h"
#include "screenshots.h"

namespace qm::host_test {
namespace {

namespace fs = std::filesystem;
using host_side::screenshots::Kind;
using host_side::screenshots::kind_of;

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, std::string_view bytes, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(path, std::ios::binary | mode) << bytes;
}

const std::string kPng = read_file(fs::path(QM_TEST_FIXTURES) / "gray-alpha.png");  // 2x1

// A host on its own data folder with HOME pointing at a folder of the test. With `held_clock` the host's
// timers stand still until advance() moves them on.
struct Desk {
  TempDir root;
  fs::path home = root.path() / "home";
  fs::path data = root.path() / "data";
  std::unique_ptr<HostProcess> host;
  int early_clips_changed = 0;  // pushes that came before an answer to advance()

  explicit Desk(bool held_clock = false) {
    fs::create_directories(home);
    std::vector<std::string> env{"HOME=" + home.string()};
    if (held_clock) env.push_back("QUILLMOOR_HOST_CLOCK=held");
    host = std::make_unique<HostProcess>(HostProcess::data_dir_args(data), env);
  }
  // Moves the held clock on; the host has run the timed work that fell due (looked at its folders) when
  // it answers.
  void advance(std::chrono::milliseconds by) {
    auto reply = host->call("advanceClock", {{"ms", by.count()}});
    EXPECT_TRUE(reply.message.contains("result")) << reply.message;
    early_clips_changed += static_cast<int>(std::ranges::count(push_names(reply.before), "clipsChanged"));
  }
  fs::path folder(const std::string& below_home) {
    fs::create_directories(home / below_home);
    return fs::canonical(home / below_home);
  }
  void watch(const Json& folders) {
    host->result("setSetting", {{"key", "screenshotCaptureEnabled"}, {"value", true}});
    EXPECT_EQ(host->result("setScreenshotFolders", {{"folders", folders}}), Json({{"missing", Json::array()}}));
  }
  // Waits for `count` clipsChanged pushes; nothing else is asked meanwhile, so every line is a push.
  void await_clips_changed(int count) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (int seen = std::exchange(early_clips_changed, 0); seen < count;) {
      auto line = host->read_line(deadline);
      if (!line) {
        ADD_FAILURE() << "only " << seen << " of " << count << " clipsChanged pushes came";
        return;
      }
      if (line->value("event", "") == "clipsChanged") ++seen;
    }
  }
  Json rows() { return host->result("page", {{"query", ""}}); }
};

TEST(HostScreenshots, NamesThatCount) {
  struct Case {
    const char* name;
    const char* folder;
    const char* file;
    Kind kind;
  };
  const Case cases[] = {
      {"GNOME screenshot", "Pictures", "Screenshot from 2026-12-14 09-30-00.png", Kind::picture},
      {"GNOME screenshot, newer wording", "Pictures", "Screenshot From 2026-12-14 09-30-00.png", Kind::picture},
      {"GNOME screencast", "Videos", "Screencast from 2026-12-14 09-30-00.webm", Kind::recording},
      {"Spectacle", "Pictures", "Screenshot_20261214_093000.png", Kind::picture},
      {"Spectacle recording", "Videos", "Screencast_20261214_093000.mp4", Kind::recording},
      {"flameshot", "Pictures", "2026-12-14_09-30.png", Kind::picture},
      {"OBS", "Videos", "2026-12-14 09-30-00.mkv", Kind::recording},
      {"grim", "Pictures", "20261214_09h30m00s_grim.png", Kind::picture},
      {"scrot", "Pictures", "2026-12-14-093000_1920x1080_scrot.png", Kind::picture},
      {"a JPEG in a Screenshots folder", "Screenshots", "holiday.jpg", Kind::picture},
      {"a recording in a Screencasts folder", "screencasts", "talk.webm", Kind::recording},
      {"an ordinary picture elsewhere", "Pictures", "holiday.png", Kind::none},
      {"a date without a time", "Pictures", "2026-12-14.png", Kind::none},
      {"a screenshot name that is no picture", "Pictures", "Screenshot notes.txt", Kind::none},
      {"a document in a Screenshots folder", "Screenshots", "report.pdf", Kind::none},
      {"a hidden file being written", "Screenshots", ".Screenshot_20261214.png", Kind::none},
      {"no extension", "Screenshots", "Screenshot", Kind::none},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(kind_of(row.folder, row.file), row.kind);
  }
}

TEST(HostScreenshots, AScreenshotSavedAfterTurningOnBecomesAPictureClip) {
  Desk desk(true);
  const fs::path shots = desk.folder("Pictures/Shots");
  write_file(shots / "Screenshot from 2026-12-14 09-00-00.png", kPng);  // there before the watch
  desk.watch({"~/Pictures/Shots"});

  // A picture with an ordinary name is ignored; saved first, it would have been taken before the screenshot.
  write_file(shots / "holiday.png", kPng);
  // Written in two steps, the second after the host saw the first and waited less than its wait for
  // quiet (1.5 s): only the whole picture may be taken.
  const fs::path screenshot = shots / "Screenshot from 2026-12-14 09-30-00.png";
  write_file(screenshot, std::string_view(kPng).substr(0, 40));
  desk.advance(std::chrono::milliseconds(250));
  desk.advance(std::chrono::milliseconds(1000));
  write_file(screenshot, std::string_view(kPng).substr(40), std::ios::app);
  desk.advance(std::chrono::milliseconds(250));
  desk.advance(std::chrono::milliseconds(1500));
  desk.await_clips_changed(1);

  Json rows = desk.rows();
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0]["type"], "image");
  EXPECT_EQ(rows[0]["preview"], "[Image] 2x1");
  EXPECT_EQ(rows[0]["source"], "");
  const fs::path item = desk.data / "items" / (rows[0]["id"].get<std::string>() + ".png");
  EXPECT_EQ(read_file(item), kPng);
  EXPECT_EQ(fs::status(item).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(desk.host->result("picturesToRead", {{"limit", 1}}), Json({rows[0]["id"]}));
  EXPECT_EQ(desk.host->finish().status, 0);
}

// A still folder wakes nobody; a chosen folder that does not exist yet is looked for again now and then.
TEST(HostScreenshots, AFolderMadeAfterChoosingItIsWatchedFromTheNextLook) {
  Desk desk(true);
  desk.host->result("setSetting", {{"key", "screenshotCaptureEnabled"}, {"value", true}});
  EXPECT_EQ(desk.host->result("setScreenshotFolders", {{"folders", {"~/Shots/Screenshots"}}}),
            Json({{"missing", {"~/Shots/Screenshots"}}}));
  const fs::path shots = desk.folder("Shots/Screenshots");
  desk.advance(std::chrono::seconds(10));

  write_file(shots / "Screenshot_20261214_120000.png", kPng);
  desk.advance(std::chrono::milliseconds(250));
  desk.advance(std::chrono::milliseconds(1500));
  desk.await_clips_changed(1);
  EXPECT_EQ(desk.rows().size(), 1u);
  EXPECT_EQ(desk.host->finish().status, 0);
}

// A PNG past the pixel bound is kept as its path, like a picture the host cannot read: the drawer would
// otherwise draw 20000 x 20000 pixels from a file of a few bytes.
TEST(HostScreenshots, RecordingsAndOtherPicturesBecomeFileClipsAndLinksAreNotFollowed) {
  Desk desk;
  const fs::path pictures = desk.folder("Pictures/Screenshots");
  const fs::path videos = desk.folder("Videos/Screencasts");
  desk.watch({"~/Pictures/Screenshots", videos.string()});

  // A link moved into the folder under a screenshot's name, pointing at a PNG outside it.
  write_file(desk.home / "private.png", kPng);
  fs::create_symlink(desk.home / "private.png", desk.home / "Screenshot_link.png");
  fs::rename(desk.home / "Screenshot_link.png", pictures / "Screenshot_link.png");
  write_file(pictures / "notes.txt", "not a screenshot");
  write_file(pictures / "photo.jpg", "\xFF\xD8\xFF\xE0 a JPEG the host cannot turn into PNG");
  desk.await_clips_changed(1);
  write_file(videos / "talk.webm", "\x1A\x45\xDF\xA3 a recording");
  desk.await_clips_changed(1);
  write_file(pictures / "Screenshot_bomb.png", png_header(20000, 20000) + "deflated zeros");
  desk.await_clips_changed(1);

  Json rows = desk.rows();
  ASSERT_EQ(rows.size(), 3u) << rows;
  EXPECT_EQ(rows[0]["type"], "file");
  EXPECT_EQ(rows[0]["files"], Json({(pictures / "Screenshot_bomb.png").string()}));
  EXPECT_EQ(rows[1]["type"], "file");
  EXPECT_EQ(rows[1]["files"], Json({(videos / "talk.webm").string()}));
  EXPECT_EQ(rows[2]["type"], "file");
  EXPECT_EQ(rows[2]["files"], Json({(pictures / "photo.jpg").string()}));
  EXPECT_FALSE(fs::exists(desk.data / "items") && !fs::is_empty(desk.data / "items"));
  EXPECT_EQ(desk.host->finish().status, 0);
}

TEST(HostScreenshots, NothingIsTakenWhileTurnedOffNorFromBeforeTurningOn) {
  Desk desk;
  const fs::path shots = desk.folder("Pictures/Screenshots");
  desk.watch({shots.string()});
  desk.host->result("setSetting", {{"key", "screenshotCaptureEnabled"}, {"value", false}});
  write_file(shots / "Screenshot_20261214_100000.png", kPng);  // while off

  // Turned on again, only what is saved from then on counts.
  desk.host->result("setSetting", {{"key", "screenshotCaptureEnabled"}, {"value", true}});
  write_file(shots / "Screenshot_20261214_100500.png", kPng + "later");
  desk.await_clips_changed(1);
  Json rows = desk.rows();
  ASSERT_EQ(rows.size(), 1u) << rows;
  const fs::path item = desk.data / "items" / (rows[0]["id"].get<std::string>() + ".png");
  EXPECT_EQ(read_file(item), kPng + "later");

  // Rewriting a file already taken does not take it twice.
  write_file(shots / "Screenshot_20261214_100500.png", kPng + "edited");
  write_file(shots / "Screenshot_20261214_101000.png", kPng + "third");
  desk.await_clips_changed(1);
  EXPECT_EQ(desk.rows().size(), 2u);
  EXPECT_EQ(desk.host->finish().status, 0);
}

// An import holds no request up. The test keeps the database's write lock while a screenshot is taken, so
// the import stops at its insert, after it wrote the picture's file; a copy sent then is answered, and
// the import completes once the lock is let go.
TEST(HostScreenshots, ACopyIsAnsweredWhileAScreenshotImports) {
  Desk desk;
  const fs::path shots = desk.folder("Pictures/Screenshots");
  desk.watch({shots.string()});
  DatabaseWriteLock lock(desk.data);

  write_file(shots / "Screenshot_20261214_110000.png", kPng);
  auto picture_written = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(desk.data / "items", error))
      if (entry.file_size(error) == kPng.size()) return true;
    return false;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!picture_written() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(picture_written()) << "the screenshot was not taken";
  // A concealed copy needs no write lock, so only the worker being busy could hold up its answer.
  EXPECT_EQ(desk.host->result("copied", {{"text", ""}, {"concealed", true}}), Json::object());

  lock.release();
  desk.await_clips_changed(1);
  Json rows = desk.rows();
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0]["type"], "image");
  EXPECT_EQ(desk.host->finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
