// PNG reading and writing with libpng, and the box-average shrink.
//
// libpng reports errors by longjmp. Every C++ object lives in the caller's frame, built before
// setjmp, so a jump never skips a destructor; the setjmp frames hold only plain values.
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/png.h"

namespace qm::pictures {

namespace {

// Where the bytes come from: memory, or an open file.
struct Source {
  const unsigned char* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  std::FILE* file = nullptr;
};

void on_png_read(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (source->size - source->at < length) png_error(png, "truncated");
  std::memcpy(out, source->data + source->at, length);
  source->at += length;
}

void on_png_warning(png_structp, png_const_charp) {}
// A broken picture is an answer, not a line on stderr.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Takes the rows as they are decoded: `frame` once the header is read (false stops the read), then
// `row(y)` names the buffer row y goes into, on every pass of an interlaced picture.
class RowSink {
 public:
  virtual bool frame(png_uint_32 width, png_uint_32 height, size_t row_bytes) = 0;
  virtual png_bytep row(png_uint_32 y) = 0;

 protected:
  ~RowSink() = default;
};

// The one PNG reader: palette, low-bit gray and tRNS expanded to 8-bit samples, 16-bit ones stripped.
// `to_end` also reads the chunks after the pixels, so a corrupt tail fails too. Plain values only in
// this frame (see the top of the file): the sink owns every buffer.
bool read_png(Source* source, RowSink* sink, png_uint_32* width, png_uint_32* height, int* color_type,
              bool to_end) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_chunk_malloc_max(png, kDecodeMemoryLimit);
  if (source->file) {
    png_init_io(png, source->file);
  } else {
    png_set_read_fn(png, source, on_png_read);
  }
  png_read_info(png, info);
  const int passes = png_set_interlace_handling(png);
  png_set_expand(png);
  png_set_strip_16(png);
  png_read_update_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  *color_type = png_get_color_type(png, info);
  if (*width == 0 || *height == 0 || !sink->frame(*width, *height, png_get_rowbytes(png, info))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (png_get_bit_depth(png, info) != 8) png_error(png, "unexpected depth");
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < *height; ++y) png_read_row(png, sink->row(y), nullptr);
  if (to_end) png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// The whole frame in memory, within the decoder's limit.
class FrameSink final : public RowSink {
 public:
  bool frame(png_uint_32 width, png_uint_32 height, size_t row_bytes) override {
    // Room for the decoded frame plus its RGBA copy must stay inside the limit.
    const double needed = (static_cast<double>(row_bytes) + 4.0 * width) * height;
    if (needed > static_cast<double>(kDecodeMemoryLimit)) return false;
    row_bytes_ = row_bytes;
    rows.resize(row_bytes * height);
    return true;
  }
  png_bytep row(png_uint_32 y) override { return rows.data() + y * row_bytes_; }

  std::vector<uint8_t> rows;  // the frame after libpng's transformations

 private:
  size_t row_bytes_ = 0;
};

// One row at a time: the picture is only checked.
class CheckSink final : public RowSink {
 public:
  bool frame(png_uint_32, png_uint_32, size_t row_bytes) override {
    row_.resize(row_bytes);
    return true;
  }
  png_bytep row(png_uint_32) override { return row_.data(); }

 private:
  std::vector<png_byte> row_;
};

std::optional<RgbaPicture> to_rgba(const std::vector<uint8_t>& rows, uint32_t width, uint32_t height,
                                   int color_type) {
  size_t channels = 0;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: return std::nullopt;
  }
  const size_t pixels = static_cast<size_t>(width) * height;
  if (rows.size() < pixels * channels) return std::nullopt;
  RgbaPicture out;
  out.width = width;
  out.height = height;
  out.rgba.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* in = rows.data() + i * channels;
    uint8_t* px = out.rgba.data() + i * 4;
    if (channels <= 2) {
      px[0] = px[1] = px[2] = in[0];
      px[3] = channels == 2 ? in[1] : 255;
    } else {
      std::memcpy(px, in, 3);
      px[3] = channels == 4 ? in[3] : 255;
    }
  }
  return out;
}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void on_png_flush(png_structp) {}

bool write_png(std::string* out, png_bytep* rows, png_uint_32 width, png_uint_32 height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, on_png_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, on_png_write, on_png_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::optional<RgbaPicture> decode_png_bytes(std::string_view bytes) {
  Source source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, nullptr};
  if (bytes.size() < 8 || png_sig_cmp(source.data, 0, 8) != 0) return std::nullopt;
  FrameSink frame;
  png_uint_32 width = 0, height = 0;
  int color_type = 0;
  if (!read_png(&source, &frame, &width, &height, &color_type, false)) return std::nullopt;
  return to_rgba(frame.rows, width, height, color_type);
}

std::optional<RgbaPicture> decode_png_rgba(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return decode_png_bytes(bytes.view());
}

std::optional<std::pair<uint32_t, uint32_t>> checked_png_size(const std::string& path) {
  Source source;
  source.file = std::fopen(path.c_str(), "rbe");
  if (!source.file) return std::nullopt;
  CheckSink rows;
  png_uint_32 width = 0, height = 0;
  int color_type = 0;
  const bool ok = read_png(&source, &rows, &width, &height, &color_type, true);
  std::fclose(source.file);
  if (!ok) return std::nullopt;
  return std::pair<uint32_t, uint32_t>(width, height);
}

std::optional<std::string> encode_png(uint64_t width, uint64_t height, const std::vector<uint8_t>& rgba) {
  if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) return std::nullopt;
  if (rgba.size() / 4 / width != height || rgba.size() != width * height * 4) return std::nullopt;
  std::vector<png_bytep> rows(height);
  for (uint64_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(rgba.data() + y * width * 4);
  std::string out;
  if (!write_png(&out, rows.data(), static_cast<png_uint_32>(width), static_cast<png_uint_32>(height))) {
    return std::nullopt;
  }
  return out;
}

RgbaPicture scale_picture_to_fit(const RgbaPicture& picture, uint32_t limit) {
  const uint32_t w = picture.width, h = picture.height;
  if (w == 0 || h == 0 || std::max(w, h) <= limit) return picture;
  const double factor = static_cast<double>(limit) / std::max(w, h);
  const auto nw = static_cast<uint32_t>(std::max(1.0, std::round(w * factor)));
  const auto nh = static_cast<uint32_t>(std::max(1.0, std::round(h * factor)));
  RgbaPicture out;
  out.width = nw;
  out.height = nh;
  out.rgba.resize(static_cast<size_t>(nw) * nh * 4);
  for (uint32_t y = 0; y < nh; ++y) {
    const uint64_t y0 = uint64_t{h} * y / nh;
    const uint64_t y1 = std::max(y0 + 1, uint64_t{h} * (y + 1) / nh);
    for (uint32_t x = 0; x < nw; ++x) {
      const uint64_t x0 = uint64_t{w} * x / nw;
      const uint64_t x1 = std::max(x0 + 1, uint64_t{w} * (x + 1) / nw);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (uint64_t sy = y0; sy < y1; ++sy) {
        const uint8_t* row = picture.rgba.data() + (sy * w + x0) * 4;
        for (uint64_t sx = x0; sx < x1; ++sx, row += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += row[c];
        }
      }
      const uint64_t count = (y1 - y0) * (x1 - x0);
      uint8_t* px = out.rgba.data() + (static_cast<size_t>(y) * nw + x) * 4;
      for (int c = 0; c < 4; ++c) px[c] = static_cast<uint8_t>(sum[c] / count);
    }
  }
  return out;
}

}  // namespace qm::pictures
