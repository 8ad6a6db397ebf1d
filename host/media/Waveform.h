// The picture of a sound as it is written: per pixel column and channel the
// lowest and highest sample and the RMS level, drawn as a palette PNG with
// one lane per channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modhost {

class Waveform {
 public:
  static constexpr int32_t kWidth = 800;       // pixels
  static constexpr int32_t kLaneHeight = 100;  // pixels per channel

  Waveform(int32_t channels, int64_t totalFrames);
  void Add(const float* interleaved, int64_t frames);
  // False when the file cannot be written.
  bool WritePng(const std::string& path) const;

 private:
  struct Column {
    float low = 0.0f;
    float high = 0.0f;
    double sumSquares = 0.0;
    int64_t count = 0;
  };
  // The pixel column of a frame.
  int64_t ColumnOf(int64_t frame) const;
  // The first frame of pixel column x (1 to kWidth - 1).
  int64_t FirstFrameOf(int64_t x) const;

  int32_t channels_;
  double framesPerColumn_;
  int64_t frame_ = 0;
  int64_t column_ = 0;           // the column of frame_
  int64_t columnEnd_ = 0;        // the first frame of the column after it
  std::vector<Column> columns_;  // column-major: kWidth columns x channels
};

}  // namespace modhost
