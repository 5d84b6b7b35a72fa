/*
 * Reads codes from picture clips and draws QR codes for texts. scan_codes_command looks up the
 * clip's picture path and scan_codes_job decodes the PNG. read_codes turns it into one gray byte
 * per pixel and runs ZXing twice, on that plane and on its negative; keep_results merges both
 * passes into one list with no blanks or repeats. make_qr_drawing goes the other way and turns
 * qrencode's module grid into one SVG path of horizontal runs.
 */
#include "tools/barcodes.h"

#include <qrencode.h>

// Texts as UTF-8, the reader's coming default.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "clipboard/pictures.h"
#include "tools/ocr.h"

namespace qm::barcodes {

namespace {

bool is_blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

void keep_results(const ZXing::Results& results, std::vector<std::string>& kept) {
  for (const auto& result : results) {
    if (!result.isValid()) continue;
    std::string text = result.text();
    // The first one seen wins, so a code found in both passes keeps its first-pass position; a
    // text made only of spaces and ASCII control whitespace is dropped.
    if (is_blank(text) || std::ranges::find(kept, text) != kept.end()) continue;
    kept.push_back(std::move(text));
  }
}

std::vector<uint8_t> inverted(std::vector<uint8_t> plane) {
  for (auto& v : plane) v = static_cast<uint8_t>(255 - v);
  return plane;
}

}  // namespace

std::vector<uint8_t> luminance_plane(const RgbaPicture& picture) {
  const size_t pixels = size_t{picture.width} * picture.height;
  std::vector<uint8_t> plane(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t r = picture.rgba[i * 4], g = picture.rgba[i * 4 + 1], b = picture.rgba[i * 4 + 2],
                   a = picture.rgba[i * 4 + 3];
    // Gray is the 299/587/114 weighted sum divided by 1000, then laid over white by alpha: black
    // at a=255 gives 0, anything at a=0 gives 255, and black at a=128 gives (0 + 127*255)/255 =
    // 127.
    plane[i] = static_cast<uint8_t>(((r * 299 + g * 587 + b * 114) / 1000 * a + (255 - a) * 255) / 255);
  }
  return plane;
}

std::vector<std::string> read_codes(const RgbaPicture& picture) {
  std::vector<std::string> kept;
  // A zero-sized picture returns an empty list before any reader call.
  if (picture.width == 0 || picture.height == 0) return kept;
  const auto plane = luminance_plane(picture);
  ZXing::DecodeHints hints;
  hints.setTryHarder(true);
  const int width = static_cast<int>(picture.width), height = static_cast<int>(picture.height);
  try {
    keep_results(ZXing::ReadBarcodes({plane.data(), width, height, ZXing::ImageFormat::Lum}, hints), kept);
    // This reader has no inverted try of its own: light-on-dark codes need the negative.
    const auto negative = inverted(plane);
    keep_results(ZXing::ReadBarcodes({negative.data(), width, height, ZXing::ImageFormat::Lum}, hints), kept);
  } catch (const std::exception&) {
    // A reader failure reads as no codes; what was kept stays.
  }
  return kept;
}

std::optional<std::vector<std::string>> scan_codes_job(const std::string& path) {
  auto picture = pictures::decode_png_rgba(path);
  if (!picture) return std::nullopt;
  return read_codes(*picture);
}

Result<QrDrawing> make_qr_drawing(const std::string& text) {
  // A C string ends at NUL: encoding the part before it would draw another text.
  if (text.empty() || text.find('\0') != std::string::npos) return fail("Nothing to encode");
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  // qrencode reports a text that no version can hold with ERANGE; any other errno becomes its
  // system message.
  if (!code) return fail(errno == ERANGE ? "Too long for a QR code" : std::strerror(errno));
  const int size = code->width;
  // Bit 0 of each module byte marks the module dark.
  auto dark = [&](int x, int y) { return (code->data[size_t(y) * size_t(size) + size_t(x)] & 1) != 0; };
  std::string path;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size;) {
      if (!dark(x, y)) {
        ++x;
        continue;
      }
      int w = 1;
      while (x + w < size && dark(x + w, y)) ++w;
      const auto run = std::to_string(w);
      // Each run of w dark modules becomes one closed rectangle, one module high: a run of 3
      // starting at (4, 2) adds "M4 2h3v1h-3z".
      path += "M" + std::to_string(x) + " " + std::to_string(y) + "h" + run + "v1h-" + run + "z";
      x += w;
    }
  }
  return QrDrawing{static_cast<uint32_t>(size), std::move(path)};
}

Result<Json> scan_codes_command(const commands::Context& ctx, const Json& args) {
  auto path = ocr::clip_picture_path(ctx.app, args["id"].get_ref<const std::string&>());
  if (!path) return std::unexpected(path.error());
  auto codes = scan_codes_job(*path);
  // A PNG that cannot be decoded answers null, which differs from an empty list for a picture with
  // no codes.
  return codes ? Json(*codes) : Json(nullptr);
}

Result<Json> qr_code_command(const commands::Context&, const Json& args) {
  auto drawing = make_qr_drawing(args["text"].get_ref<const std::string&>());
  // Every drawing failure, including empty text, answers null instead of rejecting the command.
  if (!drawing) return Json(nullptr);
  return Json{{"size", drawing->size}, {"path", std::move(drawing->path)}};
}

}  // namespace qm::barcodes
