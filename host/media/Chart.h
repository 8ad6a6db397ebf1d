// The frame the waveform and the spectrogram share: a title band, one lane
// per channel with the channel's name, a scale left of every lane and a
// time ruler in seconds below the lanes. The plot's column x shows the time
// from x to x + 1 times the seconds per column.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Canvas.h"
#include "PngWriter.h"

namespace modhost {

// What a picture says about its sound: the title, the names of the lanes
// (one per channel) and the sample rate its time ruler counts in.
struct ChartLabels {
  std::string title;
  std::vector<std::string> channels;
  double rate = 0.0;  // Hz
};

class Chart {
 public:
  // The palette's first colours; a picture adds its own from kFirstFree.
  enum Colour : uint8_t { kBackground = 0, kText = 1, kAxis = 2, kGrid = 3, kFirstFree = 4 };
  static constexpr int32_t kPlotWidth = 800;   // columns
  static constexpr int32_t kLeft = 40;         // pixels left of the plot, for the scale
  static constexpr int32_t kRight = 12;        // pixels right of it
  static constexpr int32_t kTitleHeight = 16;  // rows above the first lane
  static constexpr int32_t kRulerHeight = 18;  // rows below the last lane
  static constexpr int32_t kLaneGap = 8;       // rows between lanes, room for their scales

  Chart(int32_t laneCount, int32_t rowsPerLane);
  Canvas& Pixels() { return canvas; }
  // The first row of a lane; its rows are LaneTop to LaneTop + laneHeight - 1.
  int32_t LaneTop(int32_t lane) const { return kTitleHeight + lane * (laneHeight + kLaneGap); }
  static int32_t PlotX(int32_t column) { return kLeft + column; }

  // Left in the title band, cut short where it would reach `right` pixels
  // from the picture's right edge.
  void Title(const std::string& text, int32_t right = 0);
  // The lane's name in its top-left corner, on the background colour.
  void LaneName(int32_t lane, const std::string& name);
  // A tick left of the plot at row y, with its label right-aligned to it.
  void ScaleLabel(int32_t y, const std::string& label);
  // Ticks and labels in seconds below the lanes, as far as `columns`, and
  // (with `gridLines`) a line of the grid colour through every lane at each
  // tick, to be drawn over.
  void TimeRuler(double secondsPerColumn, int32_t columns, bool gridLines);
  // The palette begins with the chart's colours, then `extra` from kFirstFree.
  bool WritePng(const std::string& path, const std::vector<PngWriter::Colour>& extra) const;

  // The smallest of 1, 2 or 5 times a power of ten not below `least`.
  static double NiceStep(double least);

 private:
  int32_t lanes;
  int32_t laneHeight;
  Canvas canvas;
};

}  // namespace modhost
