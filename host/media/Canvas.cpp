/*
 * Draws into a row-major array of palette indices, clipping at the edges; indices meet their
 * colours only when WritePng passes the palette on.
 */
#include "Canvas.h"

#include <algorithm>

#include "BitmapFont.h"

namespace modhost {

Canvas::Canvas(int32_t columns, int32_t rows, uint8_t background)
    : width(columns), height(rows), pixels(static_cast<size_t>(columns) * rows, background) {}

void Canvas::Set(int32_t x, int32_t y, uint8_t colour) {
  if (x >= 0 && x < width && y >= 0 && y < height) pixels[static_cast<size_t>(y) * width + x] = colour;
}

void Canvas::Fill(int32_t x, int32_t y, int32_t boxWidth, int32_t boxHeight, uint8_t colour) {
  // Clips the box first: x = -3 with width 10 fills columns 0 to 6.
  const int32_t x0 = std::max(x, 0);
  const int32_t x1 = std::min(x + boxWidth, width);
  for (int32_t row = std::max(y, 0); row < std::min(y + boxHeight, height); ++row) {
    if (x1 > x0) std::fill_n(&pixels[static_cast<size_t>(row) * width + x0], x1 - x0, colour);
  }
}

void Canvas::Text(const std::string& text, int32_t x, int32_t y, uint8_t colour, int32_t right) {
  if (right <= 0) right = width;
  std::string shown = text;
  if (x + BitmapFont::Width(shown) > right) {
    // The last character needs no gap after it, hence the + 1. With x = 0 and right = 59, 60 / 6
    // gives 10 cells; two go to the dots, 8 characters stay.
    const int32_t fits = std::max(0, (right - x + 1) / BitmapFont::kAdvance - 2);
    // Cut at a character's first byte, so that UTF-8 stays whole.
    size_t cut = 0;
    for (int32_t kept = 0; cut < shown.size(); ++cut) {
      // Continuation bytes (10xxxxxx) are passed over uncounted.
      if ((static_cast<unsigned char>(shown[cut]) & 0xC0) != 0x80 && kept++ == fits) break;
    }
    shown = shown.substr(0, cut) + "..";
  }
  BitmapFont::Draw(shown, x, y, [&](int32_t px, int32_t py) { Set(px, py, colour); });
}

bool Canvas::WritePng(const std::string& path, const std::vector<PngWriter::Colour>& palette) const {
  return PngWriter::Write(path, width, height, palette, pixels);
}

}  // namespace modhost
