// The picture of a sound as it is written: per pixel column and channel the
// lowest and highest sample, the mean and the RMS about it, drawn as a
// palette PNG with one lane per channel from +10 V to -10 V (1.0 in the
// buffer is 10 V), a title and a time ruler.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Chart.h"

namespace modhost {

class Waveform {
 public:
  static constexpr int32_t kWidth = Chart::kPlotWidth;  // columns
  static constexpr int32_t kLaneHeight = 100;           // pixels per channel
  static constexpr double kVoltsAtFullScale = 10.0;

  Waveform(int32_t channelCount, int64_t frameCount);
  void Add(const float* interleaved, int64_t frames);
  // False when the file cannot be written.
  bool WritePng(const std::string& path, const ChartLabels& labels) const;

 private:
  struct Column {
    float low = std::numeric_limits<float>::infinity();  // no finite sample yet
    float high = -std::numeric_limits<float>::infinity();
    double sum = 0.0;
    double sumSquares = 0.0;
    int64_t count = 0;
  };
  // The pixel column of a frame.
  int64_t ColumnOf(int64_t at) const;
  // The first frame of pixel column x (1 to kWidth - 1).
  int64_t FirstFrameOf(int64_t x) const;
  // The lane's grid, centre line and volt scale.
  void DrawScale(Chart& chart, int32_t lane) const;

  int32_t channels;
  int64_t totalFrames;
  double framesPerColumn;
  int64_t frame = 0;
  int64_t column = 0;           // the column of frame
  int64_t columnEnd = 0;        // the first frame of the column after it
  std::vector<Column> columns;  // column-major: kWidth columns x channels
};

}  // namespace modhost
