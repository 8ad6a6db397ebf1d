/*
 * Draws the frame around a plot on one canvas and writes it out as a palette PNG. The constructor
 * fixes the picture's size, and lane positions follow from the lane count and height. Callers
 * paint their plot through Pixels(), and later drawing covers earlier, so grid lines come before
 * the plot and lane names after it. Nothing reaches the disk until WritePng.
 */
#include "Chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "BitmapFont.h"

namespace modhost {

namespace {

// In the order of the Colour enum, whose values index this table; its length must equal
// kFirstFree.
const std::vector<PngWriter::Colour> kChartPalette = {
    {250, 250, 248}, {40, 40, 40}, {150, 150, 150}, {222, 222, 218}};
constexpr int32_t kTick = 4;           // pixels
constexpr int32_t kLeastTickGap = 80;  // pixels between time labels
constexpr int32_t kTextTop = 4;        // the title's first row
constexpr int32_t kLabelPadding = 2;   // pixels around a lane's name

}  // namespace

// Gaps lie only between lanes: two lanes of 100 rows give 16 + 200 + 8 + 18 = 242 rows.
Chart::Chart(int32_t laneCount, int32_t rowsPerLane)
    : lanes(laneCount),
      laneHeight(rowsPerLane),
      canvas(kLeft + kPlotWidth + kRight,
             kTitleHeight + laneCount * rowsPerLane + (laneCount - 1) * kLaneGap + kRulerHeight,
             kBackground) {}

double Chart::NiceStep(double least) {
  const double decade = std::pow(10.0, std::floor(std::log10(least)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    // The tolerance keeps a rounding error in `decade` from pushing an exact step up to the next
    // one.
    if (m * decade >= least * (1.0 - 1e-9)) return m * decade;
  }
  return 10.0 * decade;
}

void Chart::Title(const std::string& text, int32_t right) {
  canvas.Text(text, kLeft, kTextTop, kText, canvas.Width() - kRight - right);
}

void Chart::LaneName(int32_t lane, const std::string& name) {
  if (name.empty()) return;
  const int32_t x = kLeft + 1;
  const int32_t y = LaneTop(lane) + 1;
  // A long name is cut at half the plot's width, so it can't cover the whole lane.
  const int32_t width = std::min(BitmapFont::Width(name), kPlotWidth / 2) + 2 * kLabelPadding;
  canvas.Fill(x, y, width, BitmapFont::kCellHeight + 2 * kLabelPadding - 1, kBackground);
  canvas.Text(name, x + kLabelPadding, y + kLabelPadding, kText, x + width);
}

void Chart::ScaleLabel(int32_t y, const std::string& label) {
  canvas.Fill(kLeft - kTick, y, kTick, 1, kAxis);
  const int32_t x = kLeft - kTick - 2 - BitmapFont::Width(label);
  canvas.Text(label, x, y - BitmapFont::kCapHeight / 2, kText);
}

void Chart::TimeRuler(double secondsPerColumn, int32_t columns, bool gridLines) {
  const int32_t bottom = LaneTop(lanes - 1) + laneHeight;
  canvas.Fill(kLeft, bottom, kPlotWidth, 1, kAxis);
  if (!(secondsPerColumn > 0.0 && std::isfinite(secondsPerColumn))) return;  // no rate: no seconds
  const double step = NiceStep(kLeastTickGap * secondsPerColumn);
  // A step of 0.5 has logarithm -0.3, floored to -1: one decimal. The 1e-9 stops a power of ten
  // that rounds low from gaining a digit.
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  for (int64_t k = 0;; ++k) {
    const double seconds = static_cast<double>(k) * step;
    const int32_t column = static_cast<int32_t>(std::lround(seconds / secondsPerColumn));
    // A tick may fall on `columns` itself, the sound's end, but not beyond the plot's last column.
    if (column > columns || column >= kPlotWidth) break;
    if (gridLines && column > 0) {
      for (int32_t lane = 0; lane < lanes; ++lane)
        canvas.Fill(PlotX(column), LaneTop(lane), 1, laneHeight, kGrid);
    }
    canvas.Fill(PlotX(column), bottom, 1, kTick, kAxis);
    char label[32];
    std::snprintf(label, sizeof(label), "%.*f s", decimals, seconds);
    const int32_t x = column == 0 ? PlotX(0) : PlotX(column) - BitmapFont::Width(label) / 2;
    canvas.Text(label, x, bottom + kTick + 2, kText);
  }
}

bool Chart::WritePng(const std::string& path, const std::vector<PngWriter::Colour>& extra) const {
  std::vector<PngWriter::Colour> palette = kChartPalette;
  palette.insert(palette.end(), extra.begin(), extra.end());
  return canvas.WritePng(path, palette);
}

}  // namespace modhost
