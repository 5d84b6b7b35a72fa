// File thumbnails: which copies start a job, pictures made by ImageMagick and by hand, a thumbnail
// cache under a temporary XDG_CACHE_HOME, and the real host setting the clip's thumb flag.
#include "clipboard/thumbnails.h"

#include <glib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "clipboard/capture.h"
#include "clipboard/pictures.h"
#include "desktop_support.h"
#include "hosted_app.h"

namespace qm::thumbnails {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The temporary stream is flushed and closed at the end of the statement.
void write_file(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Only an exit status of 0 counts as success.
bool run(const std::vector<std::string>& argv) { return test::run_program(argv).status == 0; }

void write_png(const std::string& path, uint32_t width, uint32_t height) {
  // Multiplying as size_t keeps width * height * 4 from wrapping at 32 bits. Every channel byte is
  // 90.
  write_file(path, *pictures::encode_png(width, height, std::vector<uint8_t>(size_t{width} * height * 4, 90)));
}

std::string size_of(const std::optional<RgbaPicture>& picture) {
  // Gives "WxH" or "none", so a failed comparison prints readably.
  return picture ? std::to_string(picture->width) + "x" + std::to_string(picture->height) : "none";
}

app::App data_app() {
  app::Config config;
  config.identifier = "com.quillmoorapp.desktop";
  // The identifier is part of the app that pictures::items_dir is given to find the items folder.
  return app::App::detached(config);
}

TEST(ThumbnailJob, OnlyAPlainFileWithAPictureExtensionAndNoThumbnailYetStartsOne) {
  test::TempDir dir;
  test::EnvGuard env;
  // The items folder then falls under the temporary folder, which is removed at the end.
  env.set("XDG_DATA_HOME", dir.path.c_str());
  auto app = data_app();
  const std::string items = *pictures::items_dir(app);
  fs::create_directories(items);
  fs::create_directories(dir.path + "/photos.d");
  // Each file holds only "x". These rows test the decision by kind and name, not decoding.
  for (const char* name : {"photo.JPG", "CLIP.MP4", "clip.mov", "README", ".hidden"}) write_file(dir.path + "/" + name, "x");
  // With this file in place, the id "done" counts as already having a thumbnail.
  write_file(items + "/done.png", "PNG");
  fs::create_symlink(dir.path + "/photo.JPG", dir.path + "/link.jpg");

  struct Row {
    const char* name;
    Json answer;
    std::string file;
    bool starts;
  } rows[] = {
      {"a picture", {{"id", "c-1"}}, "photo.JPG", true},
      {"a link to a picture", {{"id", "c-1"}}, "link.jpg", true},
      {"an upper-case video", {{"id", "c-1"}}, "CLIP.MP4", false},
      {"a video", {{"id", "c-1"}}, "clip.mov", false},
      {"no extension", {{"id", "c-1"}}, "README", false},
      {"only a leading dot", {{"id", "c-1"}}, ".hidden", false},
      {"a folder", {{"id", "c-1"}}, "photos.d", false},
      {"a missing file", {{"id", "c-1"}}, "gone.png", false},
      {"a thumbnail already there", {{"id", "done"}}, "photo.JPG", false},
      {"an id that is no file name", {{"id", "../c"}}, "photo.JPG", false},
      {"an id of 65 characters", {{"id", std::string(65, 'a')}}, "photo.JPG", false},
      {"no id", Json::object(), "photo.JPG", false},
      {"no answer", Json(nullptr), "photo.JPG", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A started job writes to <items>/<id>.png, checked below for id "c-1".
    auto job = thumbnail_job(app, row.answer, dir.path + "/" + row.file);
    ASSERT_EQ(job.has_value(), row.starts);
    if (job) {
      EXPECT_EQ(job->output, items + "/c-1.png");
    }
  }
}

TEST(FileThumbnail, ACopiedPhotoGetsAThumbnailAndTheClipItsFlag) {
  test::HostedApp hosted;
  // The host is real, so the thumb flag reaches the clip list as in use.
  ASSERT_TRUE(hosted.started());
  test::TempDir dir;
  const std::string photo = dir.path + "/holiday photo.jpg";
  ASSERT_TRUE(run({"convert", "-size", "3000x2000", "gradient:red-blue", photo}));
  capture::record_copy(hosted.app(), capture::Files{{photo}}, std::nullopt);

  Json clip;
  // Polls the first page until exactly one clip exists and it carries the thumb flag. The last
  // clip read is kept for the messages below.
  auto flagged = [&] {
    auto page = hosted.call("page", {{"query", ""}, {"limit", 10}});
    if (page.size() != 1) return false;
    clip = page[0];
    return clip.value("thumb", false);
  };
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!flagged() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(clip.value("thumb", false)) << clip.dump();
  auto thumbnail = pictures::decode_png_rgba(hosted.data() + "/items/" + clip.value("id", "") + ".png");
  // 640/3000 of 2000 is 426.7, which shows as 427.
  EXPECT_EQ(size_of(thumbnail), "640x427");
}

// The shell ending in the middle of a thumbnail (here: killed by the file size limit) leaves no
// broken file under the thumbnail's name, so the next copy of that file still gets one.
TEST(FileThumbnail, AnEndMidWriteLeavesNoThumbnailToSkip) {
  test::TempDir dir;
  const std::string output = dir.path + "/abc.png";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    // 4096 bytes is far below the 64 KiB written, so the process ends part-way through.
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)write_thumbnail(output, std::string(64 * 1024, 'p'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the write was meant to end the process part-way";
  // The message reads the size only if something was left under the name.
  EXPECT_FALSE(fs::exists(output)) << "a broken thumbnail of " << fs::file_size(output) << " bytes was left";

  // A normal write to the same name afterwards still succeeds and holds exactly its bytes.
  ASSERT_TRUE(write_thumbnail(output, "whole"));
  std::ifstream written(output);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "whole");
}

// A thumbnail cache under a temporary XDG_CACHE_HOME, as a file manager leaves it.
class ThumbnailCache {
 public:
  // env_ is declared after dir_, so it is destroyed first: XDG_CACHE_HOME is restored before the
  // folder is removed.
  ThumbnailCache() { env_.set("XDG_CACHE_HOME", (dir_.path + "/cache").c_str()); }
  // Writes a picture of that size as the `size` folder's entry for `file`; returns its path.
  std::string put(const std::string& file, const char* size, uint32_t width, uint32_t height) {
    // The cache names an entry by the MD5 of the file's URI, as in the freedesktop thumbnail
    // layout.
    Owned<char, g_free> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    Owned<char, g_free> md5(g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.get(), -1));
    std::string folder = dir_.path + "/cache/thumbnails/" + size;
    fs::create_directories(folder);
    std::string path = folder + "/" + md5.get() + ".png";
    write_png(path, width, height);
    return path;
  }
  std::string file(const char* name) const { return dir_.path + "/" + name; }

 private:
  test::TempDir dir_;
  test::EnvGuard env_;
};

TEST(LoadThumbnail, AFileNoLoaderReadsComesFromTheCacheLargestFirst) {
  ThumbnailCache cache;
  const std::string pdf = cache.file("paper.pdf");
  write_file(pdf, "%PDF-1.4\nnot a picture gdk-pixbuf can read\n");
  // With no cache entry yet and a file the loader cannot read, there is no picture at all.
  EXPECT_EQ(size_of(load_thumbnail(pdf)), "none");
  cache.put(pdf, "normal", 128, 90);
  const std::string large = cache.put(pdf, "large", 256, 181);
  const std::string x_large = cache.put(pdf, "x-large", 512, 362);
  // Removing the larger entries one by one shows the order: x-large, then large, then normal.
  EXPECT_EQ(size_of(load_thumbnail(pdf)), "512x362");
  fs::remove(x_large);
  EXPECT_EQ(size_of(load_thumbnail(pdf)), "256x181");
  fs::remove(large);
  EXPECT_EQ(size_of(load_thumbnail(pdf)), "128x90");
}

TEST(LoadThumbnail, APictureAboveTheCapIsNotDecoded) {
  struct Row {
    const char* name;
    int width, height;
    uint64_t bytes;
    bool decoded;
  } rows[] = {
      {"at the pixel cap", 10'000, 10'000, 1000, true},
      {"one column more", 10'001, 10'000, 1000, false},
      {"a wide strip", 1'000'000, 101, 1000, false},
      {"at the byte cap", 100, 100, kMaxDecodeBytes, true},
      {"one byte more", 100, 100, kMaxDecodeBytes + 1, false},
      {"size unknown, small", 0, 0, 1000, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // 10,000 x 10,000 is 100,000,000 pixels and passes; 10,001 columns or 1,000,000 x 101
    // (101,000,000) go over. The byte cap is inclusive. An unknown size of 0 x 0 with few bytes is
    // decoded.
    EXPECT_EQ(may_decode(row.width, row.height, row.bytes), row.decoded);
  }

  // A valid 1-bit PNG of 10001 x 10000 in 20 kB: decoding it would take 300 MB and seconds.
  ThumbnailCache cache;
  const std::string huge = cache.file("huge.png");
  // The script writes the PNG to the path given as its first argument.
  ASSERT_TRUE(run({"/usr/bin/python3", "-c", R"(
import struct, sys, zlib
w, h = 10001, 10000
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = zlib.compress(bytes(1 + (w + 7) // 8) * h, 9)
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 1, 0, 0, 0, 0))
    + chunk(b"IDAT", rows) + chunk(b"IEND", b""))
)",
                   huge}));
  cache.put(huge, "large", 200, 100);
  // The huge file is not decoded; the cached 200 x 100 entry is used instead.
  EXPECT_EQ(size_of(load_thumbnail(huge)), "200x100");
}

}  // namespace
}  // namespace qm::thumbnails
