// Codes in picture clips and QR codes for texts: reading goes to ZXing, drawing to qrencode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/rgba.h"
#include "link/commands.h"

namespace qm::barcodes {

// A QR code as an SVG path of its dark modules, in module units, top-left module at (0, 0).
struct QrDrawing {
  uint32_t size = 0;  // modules on one side
  std::string path;
};

// Luma laid over white by alpha, one byte per pixel.
std::vector<uint8_t> luminance_plane(const RgbaPicture& picture);

// Every code's text in the picture, each once; none when the PNG cannot be read.
std::optional<std::vector<std::string>> scan_codes_job(const std::string& path);
// The same over decoded pixels.
std::vector<std::string> read_codes(const RgbaPicture& picture);

// Level M, 8-bit UTF-8, no quiet zone; fails for "" and texts no version holds.
Result<QrDrawing> make_qr_drawing(const std::string& text);

// Command scan_codes {id}: the texts, or null for a picture that cannot be read. Blocking.
Result<Json> scan_codes_command(const commands::Context& ctx, const Json& args);
// Command qr_code {text}: {size, path}, or null when the text does not encode.
Result<Json> qr_code_command(const commands::Context& ctx, const Json& args);

}  // namespace qm::barcodes
