// PNG decoding through libpng into 8-bit RGBA. No window calls: also built natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fw {

struct PngPixels {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows top-down, 4 bytes per pixel, straight (not premultiplied) alpha
};

// Decodes every colour type, bit depth and interlace of PNG. False with a reason for data that is
// not a PNG, damaged, truncated, or larger than maxPixels.
bool DecodePng(const void* data, size_t size, PngPixels& out, std::string* error = nullptr,
               uint64_t maxPixels = 64ull * 1024 * 1024);

}  // namespace fw
