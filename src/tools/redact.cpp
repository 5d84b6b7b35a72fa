/*
 * Makes a redacted copy of a picture clip and puts it on the clipboard. redact_picture_command
 * checks the areas list and resolves the id through ocr::clip_picture_path. redact_picture_job
 * then decodes the PNG to RGBA, and paint_areas fills each box, grown by redaction_pad and cut at
 * the edges, with opaque black. The painted copy goes to pictures::put_picture_on_clipboard, and
 * the stored PNG is only read.
 */
#include "tools/redact.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "clipboard/pictures.h"

namespace qm::redact {

namespace {

// Truncating and saturating, NaN to 0, as a float-to-integer cast should be.
int64_t to_whole(float value) {
  if (std::isnan(value)) return 0;
  // The ±9.2e18 bounds sit just inside the int64 range, so the cast below never sees an
  // out-of-range value; infinities saturate too.
  if (value >= 9.2e18f) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2e18f) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// [floor(start - pad), ceil(end + pad)) within [0, limit).
std::pair<int64_t, int64_t> span(float start, float length, float pad, uint32_t limit) {
  // For start 10.5, length 20 and pad 2: floor(8.5) is 8 and ceil(32.5) is 33, giving rows [8,
  // 33). Only high is clamped to limit, so a box wholly past the edge gives low >= high and is
  // skipped.
  const int64_t low = std::max<int64_t>(to_whole(std::floor(start - pad)), 0);
  const int64_t high = std::clamp<int64_t>(to_whole(std::ceil(start + length + pad)), 0, limit);
  return {low, high};
}

}  // namespace

float redaction_pad(uint32_t width, uint32_t height) {
  // The pad is 0.4% of the shorter side, at least 2 pixels: 1920x1080 gives 4.32, and 400x300
  // gives 2.
  return std::max(0.004f * static_cast<float>(std::min(width, height)), 2.0f);
}

void paint_areas(RgbaPicture& picture, const std::vector<Area>& areas) {
  const float pad = redaction_pad(picture.width, picture.height);
  for (const auto& area : areas) {
    const auto [top, bottom] = span(area.y, area.h, pad, picture.height);
    const auto [left, right] = span(area.x, area.w, pad, picture.width);
    if (top >= bottom || left >= right) continue;
    for (int64_t row = top; row < bottom; ++row) {
      // Row-major RGBA at 4 bytes a pixel: the offset is (row * width + left) * 4, and span keeps
      // row and column inside the picture.
      uint8_t* pixel = picture.rgba.data() + (size_t(row) * picture.width + size_t(left)) * 4;
      for (int64_t column = left; column < right; ++column, pixel += 4) {
        pixel[0] = pixel[1] = pixel[2] = 0;
        // Alpha 255 keeps the box opaque even where the original pixel was transparent.
        pixel[3] = 255;
      }
    }
  }
}

Result<void> redact_picture_job(const app::App& app, const std::string& path, const std::vector<Area>& areas) {
  auto picture = pictures::decode_png_rgba(path);
  if (!picture) return fail("The picture could not be read");
  paint_areas(*picture, areas);
  return pictures::put_picture_on_clipboard(app, std::move(*picture));
}

Result<Json> redact_picture_command(const commands::Context& ctx, const Json& args) {
  std::vector<Area> areas;
  const Json& list = args["areas"];
  auto is_area = [](const Json& v) {
    return v.is_object() && std::ranges::all_of(std::array{"x", "y", "w", "h"}, [&](const char* key) {
             return v.contains(key) && v[key].is_number();
           });
  };
  // Every element must be an object with numeric x, y, w and h. One bad element rejects the whole
  // command before any picture is read.
  if (!list.is_array() || !std::ranges::all_of(list, is_area))
    return fail("command redact_picture: the argument areas must be a list of boxes with x, y, w and h");
  for (const auto& v : list)
    areas.push_back({v["x"].get<float>(), v["y"].get<float>(), v["w"].get<float>(), v["h"].get<float>()});
  auto path = ocr::clip_picture_path(ctx.app, args["id"].get_ref<const std::string&>());
  if (!path) return std::unexpected(path.error());
  if (auto done = redact_picture_job(ctx.app, *path, areas); !done) return std::unexpected(done.error());
  return Json(nullptr);
}

}  // namespace qm::redact
