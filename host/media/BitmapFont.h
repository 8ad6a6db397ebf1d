// A small bitmap font for the pictures' titles, rulers and labels: the
// printable ASCII characters, 5 pixels wide, 7 high above the baseline and
// 2 below it (descenders); text needs no font installed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace modhost {

class BitmapFont {
 public:
  static constexpr int32_t kAdvance = 6;     // pixels from one character to the next
  static constexpr int32_t kCapHeight = 7;   // rows above the baseline
  static constexpr int32_t kCellHeight = 9;  // with the descenders

  // The width in pixels of `text` drawn on one line; each UTF-8 character
  // counts once (those beyond ASCII are drawn as '?').
  static int32_t Width(const std::string& text);
  // Calls `dot(x, y)` for every pixel of `text` whose top-left corner is at
  // (x, y): the cap height is rows y to y + 6, descenders reach y + 8.
  static void Draw(const std::string& text, int32_t x, int32_t y,
                   const std::function<void(int32_t, int32_t)>& dot);
};

}  // namespace modhost
