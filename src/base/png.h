// Pictures as PNG: the one reader and writer both programs use (libpng), and the box-average shrink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base.h"
#include "base/rgba.h"

namespace qm::pictures {

// The decoder refuses pictures that need more memory than this: the RGBA frame of the largest picture
// the history keeps (kMaxPicturePixels).
inline constexpr size_t kDecodeMemoryLimit = 4 * kMaxPicturePixels;

// PNG to RGBA8 (palette, low-bit gray and tRNS expanded, 16-bit samples stripped); first frame only.
std::optional<RgbaPicture> decode_png_bytes(std::string_view bytes);
std::optional<RgbaPicture> decode_png_rgba(const std::string& path);
// The size in a PNG file's header, once every row and the chunks after them decoded (one row in memory
// at a time, so any size reads); none for a file that is no PNG or whose data is corrupt.
std::optional<std::pair<uint32_t, uint32_t>> checked_png_size(const std::string& path);
// RGBA8 PNG with the encoder's defaults; none when the pixels do not match the size.
std::optional<std::string> encode_png(uint64_t width, uint64_t height, const std::vector<uint8_t>& rgba);
// Box-averaged shrink so the longer side is at most `limit`; smaller pictures come back unchanged.
RgbaPicture scale_picture_to_fit(const RgbaPicture& picture, uint32_t limit);

}  // namespace qm::pictures
