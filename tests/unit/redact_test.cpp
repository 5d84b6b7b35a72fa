/*
 * Tests for covering areas of a picture with opaque black. They check that the padding grows with
 * the picture and that boxes are padded, rounded outward and cut at the edges. On a real X display
 * they also check that the covered copy is put on the clipboard. painted fills a picture with one
 * half-transparent colour, paint_areas or redact_picture_job changes it, and expect_only_covered
 * checks every pixel against one rectangle.
 */
#include "tools/redact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "clipboard/pictures.h"
#include "desktop/desktop.h"
#include "desktop_support.h"

namespace qm::redact {
namespace {

constexpr uint8_t kPaint[4] = {200, 120, 40, 90};  // half see-through, so black must also set alpha

RgbaPicture painted(uint32_t width, uint32_t height) {
  // Fills every pixel with kPaint, so any pixel paint_areas leaves alone still equals it.
  RgbaPicture picture{{}, width, height};
  for (size_t i = 0; i < size_t{width} * height; ++i) picture.rgba.insert(picture.rgba.end(), kPaint, kPaint + 4);
  return picture;
}

struct Rect {
  uint32_t left, top, right, bottom;  // right and bottom excluded
};

// Every pixel inside is opaque black and every other one as painted.
void expect_only_covered(const RgbaPicture& picture, std::optional<Rect> covered) {
  // Every wrong pixel is counted but only the first is described, keeping a failure to one
  // message.
  size_t wrong = 0;
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.rgba.data() + (size_t{y} * picture.width + x) * 4;
      const bool inside = covered && x >= covered->left && x < covered->right && y >= covered->top && y < covered->bottom;
      const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255;
      const bool untouched = std::equal(p, p + 4, kPaint);
      if (inside ? !black : !untouched) {
        if (wrong++ == 0) ADD_FAILURE() << "pixel " << x << "," << y << (inside ? " not covered" : " covered");
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(RedactionPad, FourThousandthsOfTheShorterSideAtLeastTwo) {
  // Four thousandths of the shorter side: 1000 gives 4, while 50 gives 0.2 and a zero size gives
  // 0, both raised to the floor of 2.
  EXPECT_EQ(redaction_pad(100, 50), 2.0f);
  EXPECT_EQ(redaction_pad(2000, 1000), 4.0f);
  EXPECT_EQ(redaction_pad(0, 0), 2.0f);
}

TEST(PaintAreas, BoxesGrowByThePadAndAreCutAtTheEdges) {
  const float nan = std::nanf("");
  struct Row {
    const char* name;
    uint32_t width, height;
    Area area;
    std::optional<Rect> covered;
  } rows[] = {
      {"inside: 8 to 16 both ways", 100, 100, {10, 10, 5, 5}, Rect{8, 8, 17, 17}},
      {"pad 4 on a large picture", 2000, 1000, {100.5f, 200, 10, 10}, Rect{96, 196, 115, 214}},
      {"past the right and bottom edges", 100, 50, {95, 45, 20, 20}, Rect{93, 43, 100, 50}},
      {"reaching in from the left", 100, 100, {-10, 20, 9, 5}, Rect{0, 18, 1, 27}},
      {"wholly left of the picture", 100, 100, {-30, 10, 5, 5}, std::nullopt},
      {"wholly above the picture", 100, 100, {10, -30, 5, 5}, std::nullopt},
      {"below the picture", 100, 100, {10, 103, 5, 5}, std::nullopt},
      {"negative size", 100, 100, {50, 50, -10, -10}, std::nullopt},
      {"NaN", 100, 100, {nan, 10, 5, 5}, std::nullopt},
      {"huge", 100, 100, {-1e30f, -1e30f, 3e30f, 3e30f}, Rect{0, 0, 100, 100}},
  };
  // Worked from the rows: with pad 2, the box at 10 of size 5 covers 10 - 2 = 8 up to 10 + 5 + 2 =
  // 17, excluded. With pad 4, 100.5 - 4 = 96.5 and 100.5 + 10 + 4 = 114.5 give 96 and 115, so a
  // partly touched pixel is covered. A box reaching from -12 to 1 keeps only column 0. Boxes
  // ending left of or above 0, or starting past the edge, cover nothing, as do negative sizes and
  // NaN, while huge values are cut to the whole picture.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto picture = painted(row.width, row.height);
    paint_areas(picture, {row.area});
    expect_only_covered(picture, row.covered);
  }
}

// --- on a real X display (tests/desktop/redact_test.sh) -------------------------------------------

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(RedactX11, TheCoveredCopyGoesOnTheClipboardAsOursAndTheFileStays) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir dir;
  const std::string path = dir.path + "/pic.png";
  auto picture = painted(100, 100);
  // The file on disk holds the untouched picture; the job must cover only its clipboard copy.
  auto png = pictures::encode_png(100, 100, picture.rgba);
  ASSERT_TRUE(png);
  std::ofstream(path, std::ios::binary) << *png;
  test::run_with_app_loop([&](app::App app) {
    // Taken before the job, so the own-picture stamp can be checked as set during it.
    const uint64_t before = desktop::now_ms();
    auto done = redact_picture_job(app, path, {{10, 10, 5, 5}});
    ASSERT_TRUE(done) << done.error().text;
    // Marked as our own, so the capture does not keep it as a new clip.
    EXPECT_GE(pictures::last_own_picture_ms.load(), before);
    // The clipboard is read back through xclip as image/png, outside the app, so the check sees
    // what other programs would paste.
    auto out = test::run_program({"xclip", "-selection", "clipboard", "-o", "-t", "image/png"});
    ASSERT_EQ(out.status, 0);
    auto read = pictures::decode_png_bytes(out.out);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->width, 100u);
    expect_only_covered(*read, Rect{8, 8, 17, 17});
    EXPECT_EQ(read_file(path), *png) << "the clip's own file is never written";

    // Nothing to cover still copies the picture; an unreadable file copies nothing.
    ASSERT_TRUE(redact_picture_job(app, path, {}));
    out = test::run_program({"xclip", "-selection", "clipboard", "-o", "-t", "image/png"});
    read = pictures::decode_png_bytes(out.out);
    ASSERT_TRUE(read);
    expect_only_covered(*read, std::nullopt);
    // A missing file must fail with this exact text.
    auto missing = redact_picture_job(app, dir.path + "/gone.png", {{1, 1, 1, 1}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "The picture could not be read");
  });
}

}  // namespace
}  // namespace qm::redact
