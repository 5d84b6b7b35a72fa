/*
 * Checks QR drawing and code scanning. make_qr_drawing's path is wrapped in an SVG, turned into a
 * PNG by rsvg-convert and read back with scan_codes_job, so each text must survive the round trip
 * unchanged. Pictures from qrencode and zint test the reader alone, and luminance_plane and
 * read_codes are checked on pictures built in memory.
 */
#include "tools/barcodes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "clipboard/pictures.h"
#include "desktop_support.h"

namespace qm::barcodes {
namespace {

std::string write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The drawing as the QR Code panel shows it, at 6 px a module, made a PNG by librsvg.
std::string render_drawing(const QrDrawing& drawing, const std::string& folder) {
  // The viewBox starts at -1 and spans size + 2, leaving one module of margin on each side: a
  // 21-module code gives a 23-unit box drawn at 138 px.
  const auto box = std::to_string(drawing.size + 2);
  const auto pixels = std::to_string((drawing.size + 2) * 6);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-1 -1 " + box + " " + box + "\" width=\"" +
                    pixels + "\" height=\"" + pixels + "\" shape-rendering=\"crispEdges\"><path d=\"" + drawing.path +
                    "\" fill=\"#000\"/></svg>";
  const auto svg_path = write_file(folder + "/qr.svg", svg), png = folder + "/qr.png";
  auto ran = test::run_program({"rsvg-convert", "-o", png, svg_path});
  EXPECT_EQ(ran.status, 0) << "rsvg-convert failed";
  return png;
}

TEST(QrDrawing, RoundTripsThroughSvgAndTheReader) {
  test::TempDir dir;
  std::string long_text;
  // Numbered phrases are appended until the text reaches 1000 characters, then it is cut to
  // exactly 1000.
  for (int i = 0; long_text.size() < 1000; ++i) long_text += "line " + std::to_string(i) + ", ";
  long_text.resize(1000);
  for (const std::string& text : {std::string("https://example.com/a?b=1"), std::string("héllo wörld"), long_text}) {
    SCOPED_TRACE(text.substr(0, 30));
    auto drawing = make_qr_drawing(text);
    ASSERT_TRUE(drawing) << drawing.error().text;
    // The finder pattern's top row leads, and the square holds the whole path.
    EXPECT_TRUE(drawing->path.starts_with("M0 0h7v1h-7z")) << drawing->path.substr(0, 40);
    // Version 1 gives 17 + 4 = 21 modules, hence the lower bound.
    EXPECT_GE(drawing->size, 21u);
    EXPECT_EQ((drawing->size - 17) % 4, 0u) << "a QR side is 17 + 4 x version";
    auto codes = scan_codes_job(render_drawing(*drawing, dir.path));
    ASSERT_TRUE(codes);
    EXPECT_EQ(*codes, std::vector<std::string>{text});
  }
}

TEST(QrDrawing, EmptyTooLongAndNulTextsAreNotEncoded) {
  // Empty text, 4000 bytes of either letter case and text holding a NUL byte are all refused.
  for (const auto& text : {std::string(), std::string(4000, 'a'), std::string(4000, 'A'), std::string("a\0b", 3)}) {
    SCOPED_TRACE(text.size());
    EXPECT_FALSE(make_qr_drawing(text));
  }
}

TEST(LuminancePlane, LumaOverWhiteByAlphaTruncating) {
  // Four pixels: opaque red, transparent black, black at alpha 128, and opaque 10, 20, 30. The
  // expectations match weights 0.299, 0.587, 0.114 with truncation: red gives 76.2, kept as 76;
  // transparency shows the white, 255; alpha 128 blends to 127; 10, 20, 30 gives 18.15, kept as
  // 18.
  RgbaPicture picture{{255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 128, 10, 20, 30, 255}, 4, 1};
  EXPECT_EQ(luminance_plane(picture), (std::vector<uint8_t>{76, 255, 127, 18}));
}

// Writes a QR picture at 6 px a module; extra options go before the text, which stays the last
// argument.
std::string qrencode_png(const std::string& folder, const std::string& name, const std::string& text,
                         std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"qrencode", "-s", "6", "-o", folder + "/" + name};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(text);
  EXPECT_EQ(test::run_program(argv).status, 0) << "qrencode " << name;
  return folder + "/" + name;
}

// The same picture twice, side by side.
RgbaPicture twice(const RgbaPicture& one) {
  RgbaPicture out{{}, one.width * 2, one.height};
  for (uint32_t y = 0; y < one.height; ++y) {
    // Row y starts at byte y × width × 4, computed in size_t before it becomes a signed iterator
    // offset.
    auto row = one.rgba.begin() + std::ptrdiff_t(size_t{y} * one.width * 4);
    for (int copy = 0; copy < 2; ++copy) out.rgba.insert(out.rgba.end(), row, row + one.width * 4);
  }
  return out;
}

TEST(ScanCodes, PicturesMadeByOtherEncoders) {
  test::TempDir dir;
  const auto plain = qrencode_png(dir.path, "plain.png", "plain code");
  ASSERT_TRUE(test::run_program({"zint", "-b", "20", "-d", "QM-128-x", "-o", dir.path + "/c128.png"}).status == 0);
  // Inverted colours and a transparent background must still read, spaces around a text are kept,
  // a code holding only spaces gives no entry, and the Code 128 symbol from zint reads too.
  struct Row {
    const char* name;
    std::string path;
    std::vector<std::string> want;
  } rows[] = {
      {"plain", plain, {"plain code"}},
      {"white on black",
       qrencode_png(dir.path, "negated.png", "negated", {"--foreground=FFFFFF", "--background=000000"}),
       {"negated"}},
      {"black on nothing", qrencode_png(dir.path, "clear.png", "see through", {"--background=FFFFFF00"}),
       {"see through"}},
      {"spaces kept", qrencode_png(dir.path, "spaces.png", "  padded "), {"  padded "}},
      {"only spaces dropped", qrencode_png(dir.path, "blank.png", "   "), {}},
      {"code 128", dir.path + "/c128.png", {"QM-128-x"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto codes = scan_codes_job(row.path);
    ASSERT_TRUE(codes);
    EXPECT_EQ(*codes, row.want);
  }
  auto one = pictures::decode_png_rgba(plain);
  ASSERT_TRUE(one);
  EXPECT_EQ(read_codes(twice(*one)), std::vector<std::string>{"plain code"}) << "the same code twice is one entry";
}

TEST(ScanCodes, BlankEmptyAndUnreadablePictures) {
  test::TempDir dir;
  // An all-white 200 × 100 picture and a zero-width one both give an empty list, while a file that
  // is not a PNG and a missing file give no answer at all.
  EXPECT_EQ(read_codes({std::vector<uint8_t>(200 * 100 * 4, 255), 200, 100}), std::vector<std::string>{});
  EXPECT_EQ(read_codes({{}, 0, 40}), std::vector<std::string>{});
  EXPECT_EQ(scan_codes_job(write_file(dir.path + "/text.png", "just some words\n")), std::nullopt);
  EXPECT_EQ(scan_codes_job(dir.path + "/missing.png"), std::nullopt);
}

}  // namespace
}  // namespace qm::barcodes
