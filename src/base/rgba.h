// A decoded picture: RGBA bytes row after row with nothing between rows.
#pragma once

#include <cstdint>
#include <vector>

namespace qm {

struct RgbaPicture {
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
  uint32_t width = 0;
  uint32_t height = 0;
};

}  // namespace qm
