// A minimal PNG encoder for palette images: the image data goes into zlib
// stored (uncompressed) deflate blocks, so no compression library is needed;
// small bit depths keep the files small.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace modhost {

class PngWriter {
 public:
  using Colour = std::array<uint8_t, 3>;  // red, green, blue

  // `pixels` holds one palette index per pixel, row by row; `bitDepth` is
  // 1, 2, 4 or 8 and must hold every index.
  static std::vector<uint8_t> Encode(int32_t width, int32_t height, int32_t bitDepth,
                                     const std::vector<Colour>& palette,
                                     const std::vector<uint8_t>& pixels);
  // Encodes and writes; false when the file cannot be written.
  static bool Write(const std::string& path, int32_t width, int32_t height, int32_t bitDepth,
                    const std::vector<Colour>& palette, const std::vector<uint8_t>& pixels);
  static uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
  static uint32_t Adler32(const uint8_t* data, size_t size);
};

}  // namespace modhost
