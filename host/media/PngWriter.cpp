/*
 * Hands an indexed picture to libpng's simplified API, which writes the whole file in one call.
 */
#include "PngWriter.h"

#include <png.h>

namespace modhost {

bool PngWriter::Write(const std::string& path, int32_t width, int32_t height,
                      const std::vector<Colour>& palette, const std::vector<uint8_t>& pixels) {
  // libpng needs the structure zeroed before the version is set.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(palette.size());
  // The row stride is `width`: one byte per pixel, without padding.
  const int ok = png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), width, palette.data());
  png_image_free(&image);
  return ok != 0;
}

}  // namespace modhost
