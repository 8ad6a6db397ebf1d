// Palette PNG files through libpng: one palette index per pixel; libpng
// packs them into as few bits as the palette needs and deflates the rows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace modhost {

class PngWriter {
 public:
  using Colour = std::array<uint8_t, 3>;  // red, green, blue

  // `pixels` holds one palette index per pixel, row by row; the palette has
  // at most 256 colours. False when the file cannot be written.
  static bool Write(const std::string& path, int32_t width, int32_t height,
                    const std::vector<Colour>& palette, const std::vector<uint8_t>& pixels);
};

}  // namespace modhost
