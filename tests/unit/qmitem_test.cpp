#include "clipboard/qmitem.h"

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "test_support.h"

namespace qm::qmitem {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(const fs::path& path, std::string_view bytes) {
  // Creates any missing parent folders, so each fixture file can be placed with one call.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Asks the handler as the window shell would and waits for its one answer.
app::SchemeResponse ask(const app::App& app, const std::string& path) {
  // The promise is shared because the callback may outlive this frame when no answer comes. After
  // 10 seconds ask returns status -1 with the text "no answer", which matches no row's expected
  // status.
  auto answered = std::make_shared<std::promise<app::SchemeResponse>>();
  auto future = answered->get_future();
  handle_request(app, {"qmitem://localhost/" + path, path, "picker"},
                 [answered](app::SchemeResponse response) { answered->set_value(std::move(response)); });
  if (future.wait_for(10s) != std::future_status::ready) return {-1, "", "no answer", {}};
  return future.get();
}

// Returns an empty string when the header is absent, which is what rows without a cache policy
// expect.
std::string header(const app::SchemeResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "";
}

TEST(Qmitem, ServesClipAndNotePicturesAndNothingElse) {
  test::TempDir home;
  test::EnvGuard env;
  env.set("XDG_DATA_HOME", home.path.c_str());
  app::Config config;
  config.identifier = "com.quillmoorapp.desktop";
  auto app = app::App::detached(config);
  // Files are written where the 200 rows read them back: the app identifier's folder under
  // XDG_DATA_HOME.
  const fs::path data = fs::path(home.path) / config.identifier;
  const std::string long_note(200, 'n');
  write_file(data / "items" / "clip-1.png", "clip picture");
  write_file(data / "items" / "a_b.png", "underscore");
  write_file(data / "items" / (std::string(65, 'c') + ".png"), "too long");
  write_file(data / "backup-kept" / "NoteImages" / "photo.JPG", "jpeg");
  write_file(data / "backup-kept" / "NoteImages" / "raw", "no dot");
  write_file(data / "backup-kept" / "NoteImages" / "shot.png", "note png");
  write_file(data / "backup-kept" / "NoteImages" / "x.webp", "webp");
  write_file(data / "backup-kept" / "NoteImages" / ".hidden", "hidden");
  write_file(data / "backup-kept" / "NoteImages" / long_note, "long name");
  write_file(data / "backup-kept" / "NoteImages" / (long_note + "n"), "too long name");
  write_file(data / "secret.png", "outside");
  write_file(data / "items" / "notepic-shot.png", "looked up as a clip");
  fs::create_directories(data / "items" / "folder.png");
  // Only PNG headers declaring a size are written; 4096x4096 is served while 20000x20000 is
  // refused, so the handler refuses by the declared size.
  write_file(data / "items" / "bomb.png", test::png_header(20000, 20000));
  write_file(data / "items" / "bound.png", test::png_header(4096, 4096));

  struct Row {
    const char* name;
    std::string path;
    int status;
    std::string body, mime, cache;
  } rows[] = {
      {"clip picture", "clip-1.png", 200, "clip picture", "image/png", "max-age=31536000, immutable"},
      {"leading slashes and a query", "//clip-1.png?v=3", 200, "clip picture", "image/png",
       "max-age=31536000, immutable"},
      {"note jpeg in capitals", "notepic-photo.JPG", 200, "jpeg", "image/jpeg", ""},
      {"note without a dot", "notepic-raw", 200, "no dot", "image/png", ""},
      {"note webp", "notepic-x.webp", 200, "webp", "image/webp", ""},
      {"note name of 200", "notepic-" + long_note, 200, "long name", "image/png", ""},
      {"notepic .png is a note", "notepic-shot.png", 200, "note png", "image/png", ""},
      {"note name of 201", "notepic-" + long_note + "n", 404, "", "", ""},
      {"note name starting with a dot", "notepic-.hidden", 404, "", "", ""},
      {"note name with a slash", "notepic-a/shot.png", 404, "", "", ""},
      {"note escape", "notepic-../../secret.png", 404, "", "", ""},
      {"prefix alone", "notepic-", 404, "", "", ""},
      {"clip id with underscore", "a_b.png", 404, "", "", ""},
      {"clip id of 65", std::string(65, 'c') + ".png", 404, "", "", ""},
      {"empty clip id", ".png", 404, "", "", ""},
      {"parent escape", "../secret.png", 404, "", "", ""},
      {"encoded escape", "%2e%2e%2fsecret.png", 404, "", "", ""},
      {"absolute path", "/etc/passwd", 404, "", "", ""},
      {"missing clip", "gone.png", 404, "", "", ""},
      {"a folder named like a clip", "folder.png", 404, "", "", ""},
      {"neither form", "clip-1.jpg", 404, "", "", ""},
      {"a picture at the pixel bound", "bound.png", 200, test::png_header(4096, 4096), "image/png",
       "max-age=31536000, immutable"},
      {"a picture past the pixel bound", "bomb.png", 404, "", "", ""},
  };
  // From the rows: leading slashes and a query are dropped, and clips get a cache of 31536000
  // seconds, 365 days, marked immutable, while notes get none. Note MIME comes from the extension
  // in either case, and a name without a dot is served as PNG. Note names run to 200 characters
  // and may not start with a dot or hold a slash. The notepic- prefix is matched before clip ids,
  // so notepic-shot.png reads the note even though an items file of that name exists.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto response = ask(app, row.path);
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.body, row.body);
    if (row.status == 200) {
      EXPECT_EQ(response.mime, row.mime);
      EXPECT_EQ(header(response, "Cache-Control"), row.cache);
    } else {
      // A refusal is a bare 404 with an empty body and no headers.
      EXPECT_TRUE(response.headers.empty());
    }
  }
}

// A link planted in the data folder leads nowhere, wherever it points and wherever it sits on the way.
TEST(Qmitem, FollowsNoLink) {
  test::TempDir home;
  test::EnvGuard env;
  env.set("XDG_DATA_HOME", home.path.c_str());
  app::Config config;
  config.identifier = "com.quillmoorapp.desktop";
  auto app = app::App::detached(config);
  const fs::path data = fs::path(home.path) / config.identifier;
  const fs::path outside = fs::path(home.path) / "outside";
  write_file(data / "items" / "clip-1.png", "clip picture");
  write_file(outside / "secret.png", "outside");
  write_file(outside / "NoteImages" / "shot.png", "note outside");
  // Three links: a clip link pointing outside, a clip link to a real clip next to it, and
  // backup-kept itself pointing at an outside folder that holds NoteImages.
  fs::create_symlink(outside / "secret.png", data / "items" / "linked.png");
  fs::create_symlink("clip-1.png", data / "items" / "inner.png");
  fs::create_symlink(outside, data / "backup-kept");

  struct Row {
    const char* name;
    std::string path;
    int status;
  } rows[] = {
      {"the clip itself", "clip-1.png", 200},
      {"a link out of items", "linked.png", 404},
      {"a link to a clip beside it", "inner.png", 404},
      {"a linked folder on the way", "notepic-shot.png", 404},
  };
  // Even the link to a clip inside items is refused, so no link is followed whatever its target.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ask(app, row.path).status, row.status);
  }
}

}  // namespace
}  // namespace qm::qmitem
