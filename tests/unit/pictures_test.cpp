/*
 * Checks the picture helpers used by the clipboard: box-average downscaling to a size limit, PNG
 * encoding and decoding to 8-bit RGBA, and the streaming size check. It also covers the time
 * window for ignoring our own picture echo, and two text tests for a bare web link and an item id.
 * Every case is a small table or a fixture from QM_TEST_FIXTURES, with SCOPED_TRACE naming the
 * failing row. Output from encode_png feeds the decode and size tests, so those rely on encoding
 * working.
 */
#include "clipboard/pictures.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace qm::pictures {
namespace {

RgbaPicture solid(uint32_t width, uint32_t height, uint8_t value = 7) {
  // Builds a picture of one repeated byte; the size_t widening keeps width times height times 4
  // from wrapping in 32 bits.
  return {std::vector<uint8_t>(size_t{width} * height * 4, value), width, height};
}

TEST(ScalePictureToFit, LongerSideBecomesTheLimitAndNeitherSideReachesZero) {
  struct Row {
    const char* name;
    uint32_t width, height, want_width, want_height;
  } rows[] = {
      {"wide", 3200, 1000, 1600, 500},
      {"at the limit", 1600, 1200, 1600, 1200},
      {"one row", 4000, 1, 1600, 1},
      {"one column", 1, 4000, 1, 1600},
      {"rounds to nearest", 3000, 2000, 1600, 1067},
      {"one past the limit", 1601, 3, 1600, 3},
      {"empty", 0, 5000, 0, 5000},
  };
  // Worked numbers with the limit of 1600 the rows imply: 3000x2000 scales by 1600/3000, so 2000
  // becomes 1066.7, rounded to 1067. 4000x1 would shrink to 0.4 rows but keeps 1, and a picture
  // with a zero side comes back unchanged. In every row the buffer must be width * height * 4
  // bytes.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto out = scale_picture_to_fit(solid(row.width, row.height), kCompressLimit);
    EXPECT_EQ(out.width, row.want_width);
    EXPECT_EQ(out.height, row.want_height);
    EXPECT_EQ(out.rgba.size(), size_t{out.width} * out.height * 4);
  }
}

TEST(ScalePictureToFit, AveragesEachChannelOverItsBoxRoundingDown) {
  // 4x2 to 2x1: each output pixel is the mean of a 2x2 box; alpha is averaged, not a weight.
  RgbaPicture in{{}, 4, 2};
  // Pixels are laid out row by row, so the left output pixel covers 0, 1, 2, 2 and the right one
  // 10, 20, 30, 41. Their sums 5 and 101 divide by 4 to 1 and 25, and alpha 1015 / 4 gives 253,
  // each rounded down.
  const uint8_t values[8] = {0, 1, 10, 20, 2, 2, 30, 41};
  for (uint8_t v : values) in.rgba.insert(in.rgba.end(), {v, v, v, static_cast<uint8_t>(255 - v)});
  auto out = scale_picture_to_fit(in, 2);
  ASSERT_EQ(out.width, 2u);
  ASSERT_EQ(out.height, 1u);
  EXPECT_EQ(out.rgba[0], (0 + 1 + 2 + 2) / 4);
  EXPECT_EQ(out.rgba[3], (255 * 4 - 5) / 4);
  EXPECT_EQ(out.rgba[4], (10 + 20 + 30 + 41) / 4);
}

TEST(Png, EncodeThenDecodeGivesTheSamePixels) {
  RgbaPicture in{{}, 3, 2};
  // 24 bytes fill 3x2 pixels of four channels, with distinct values so a swapped byte would show.
  for (uint8_t i = 0; i < 24; ++i) in.rgba.push_back(static_cast<uint8_t>(i * 11));
  auto bytes = encode_png(in.width, in.height, in.rgba);
  ASSERT_TRUE(bytes);
  auto out = decode_png_bytes(*bytes);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 3u);
  EXPECT_EQ(out->height, 2u);
  EXPECT_EQ(out->rgba, in.rgba);
  // Both a buffer that does not match the size and an empty picture are refused.
  EXPECT_FALSE(encode_png(3, 3, in.rgba)) << "pixels that do not match the size";
  EXPECT_FALSE(encode_png(0, 0, {}));
}

TEST(Png, DecodesEveryColourTypeToRgba8) {
  struct Row {
    const char* file;
    std::vector<uint8_t> want;  // two pixels
  } rows[] = {
      // 16-bit samples keep their high byte; the tRNS gray value becomes alpha 0.
      {"gray16-trns.png", {0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 0}},
      {"palette-trns.png", {255, 0, 0, 255, 0, 0, 255, 0x80}},
      {"gray-alpha.png", {0x10, 0x10, 0x10, 0x20, 0x30, 0x30, 0x30, 0x40}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    auto out = decode_png_rgba(std::string(QM_TEST_FIXTURES) + "/" + row.file);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 2u);
    EXPECT_EQ(out->height, 1u);
    EXPECT_EQ(out->rgba, row.want);
  }
}

TEST(Png, RefusesWhatIsNotAWholePng) {
  auto good = encode_png(2, 2, std::vector<uint8_t>(16, 9));
  ASSERT_TRUE(good);
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"empty", ""},
      {"not a png", "GIF89a........"},
      {"cut in the middle", good->substr(0, good->size() / 2)},
      {"header only", good->substr(0, 33)},
  };
  // The first 33 bytes are the 8-byte PNG signature and the whole IHDR chunk, so that row has a
  // size but no pixel data.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(decode_png_bytes(row.bytes));
  }
  EXPECT_FALSE(decode_png_rgba("/nonexistent/picture.png"));
}

TEST(Png, RefusesAPictureBeyondTheMemoryLimit) {
  // Both compress to a few KB; decoded, 2000x2000 needs 20 MB and 5000x5000 over 100 MB.
  const std::string fixtures = QM_TEST_FIXTURES;
  auto fits = decode_png_rgba(fixtures + "/bilevel-2000.png");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->width, 2000u);
  // The first pixel of the bilevel fixture decodes to opaque black.
  EXPECT_EQ(fits->rgba[0], 0);
  EXPECT_EQ(fits->rgba[3], 255);
  EXPECT_FALSE(decode_png_rgba(fixtures + "/bilevel-5000.png"));
}

// The size check reads one row at a time, so it reads what the decoder refuses for its memory, yet
// every row and the chunks after them must be whole.
TEST(Png, CheckedSizeReadsAnySizeAndRefusesABrokenFile) {
  auto good = encode_png(3, 2, std::vector<uint8_t>(24, 9));
  ASSERT_TRUE(good);
  // rfind finds the IEND chunk's type, and stepping back 4 drops its length field too, so the file
  // ends right after the pixel data.
  const std::string without_end = good->substr(0, good->rfind("IEND") - 4);
  ASSERT_TRUE(decode_png_bytes(without_end)) << "the decoder stops after the pixels";
  test::TempDir dir;
  struct Row {
    const char* name;
    std::string path;
    std::optional<std::string> bytes;  // written to path first
    std::optional<std::pair<uint32_t, uint32_t>> size;
  } rows[] = {
      {"a whole picture", dir.path + "/good.png", *good, std::pair{3u, 2u}},
      {"beyond the decoder's memory", std::string(QM_TEST_FIXTURES) + "/bilevel-5000.png", std::nullopt,
       std::pair{5000u, 5000u}},
      {"cut in the middle", dir.path + "/cut.png", good->substr(0, good->size() / 2), std::nullopt},
      {"without its end chunk", dir.path + "/open.png", without_end, std::nullopt},
      {"not a png", dir.path + "/gif.png", std::string("GIF89a........"), std::nullopt},
      {"no such file", dir.path + "/missing.png", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows with bytes write them to their path first; rows without use a fixture or leave the path
    // missing.
    if (row.bytes) std::ofstream(row.path, std::ios::binary) << *row.bytes;
    EXPECT_EQ(checked_png_size(row.path), row.size);
  }
}

TEST(OwnPictureEcho, IgnoresOurOwnPictureForOneAndAHalfSeconds) {
  struct Row {
    const char* name;
    uint64_t now, last_own;
    bool echo;
  } rows[] = {
      {"never put one", 1'000'000, 0, false},
      {"1499 ms later", 10'000 + 1499, 10'000, true},
      {"1500 ms later", 10'000 + 1500, 10'000, false},
      {"clock went back", 9'000, 10'000, true},
  };
  // An echo is a picture seen less than 1500 ms after our own was put: 1499 ms counts, 1500 does
  // not. A last time of 0 means none was ever put, and a clock earlier than the last time still
  // counts as an echo.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_own_picture_echo(row.now, row.last_own), row.echo);
  }
}

TEST(BareWebLink, OneAddressAndNothingElse) {
  struct Row {
    const char* text;
    bool bare;
  } rows[] = {
      {"https://example.org/a.png", true},
      {"  \n https://example.org/a.png\t\n", true},
      {"http://", true},
      {"https:/", false},
      {"https://example.org/a.png more", false},
      {"HTTPS://example.org", false},
      {"ftp://example.org", false},
      {"https://exa\u00a0mple.org", false},  // no-break space is white space too
      {"\u3000https://example.org\u2029", true},
      {"https://a\xC0\xA0" "b", true},  // an overlong space is not a space
      {"https://a\xE2 b", false},         // a broken byte does not hide the space after it
      {"", false},
      {"   ", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(is_bare_web_link(row.text), row.bare);
  }
}

TEST(ItemId, LettersDigitsAndDashUpTo64) {
  struct Row {
    std::string id;
    bool ok;
  } rows[] = {
      {"a1-B2", true},       {std::string(64, 'x'), true}, {std::string(65, 'x'), false}, {"", false},
      {"a_b", false},        {"../x", false},              {"a.b", false},                {"\xc3\xa4", false},
  };
  // Ids are 1 to 64 characters of ASCII letters, digits and dash, so underscores, dots, slashes
  // and non-ASCII bytes are all refused.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(is_item_id(row.id), row.ok);
  }
}

}  // namespace
}  // namespace qm::pictures
