// A picture being drawn: one palette index per pixel, with clipped dots,
// rectangles and text in BitmapFont, written as a palette PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PngWriter.h"

namespace modhost {

class Canvas {
 public:
  Canvas(int32_t columns, int32_t rows, uint8_t background);
  int32_t Width() const { return width; }
  int32_t Height() const { return height; }

  // Pixels outside the canvas are left out.
  void Set(int32_t x, int32_t y, uint8_t colour);
  void Fill(int32_t x, int32_t y, int32_t boxWidth, int32_t boxHeight, uint8_t colour);
  // `text` with its top-left corner at (x, y), cut short with ".." where it
  // would reach past `right` (a column; 0: the canvas' width).
  void Text(const std::string& text, int32_t x, int32_t y, uint8_t colour, int32_t right = 0);
  // False when the file cannot be written.
  bool WritePng(const std::string& path, const std::vector<PngWriter::Colour>& palette) const;

 private:
  int32_t width;
  int32_t height;
  std::vector<uint8_t> pixels;  // row by row
};

}  // namespace modhost
