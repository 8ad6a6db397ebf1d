#include "Waveform.h"

#include <algorithm>
#include <cmath>

#include "PngWriter.h"

namespace modhost {

namespace {

enum PaletteIndex : uint8_t { kBackground = 0, kAxis = 1, kPeak = 2, kRms = 3 };
const std::vector<PngWriter::Colour> kPalette = {
    {248, 248, 246}, {176, 176, 176}, {110, 150, 205}, {30, 62, 110}};
constexpr int32_t kLaneGap = 1;  // pixel rows between lanes

}  // namespace

Waveform::Waveform(int32_t channels, int64_t totalFrames)
    : channels_(std::max(channels, 1)),
      framesPerColumn_(std::max<double>(1.0, static_cast<double>(totalFrames) / kWidth)),
      columns_(static_cast<size_t>(kWidth) * static_cast<size_t>(std::max(channels, 1))) {}

int64_t Waveform::ColumnOf(int64_t frame) const {
  return std::min<int64_t>(kWidth - 1, static_cast<int64_t>(static_cast<double>(frame) / framesPerColumn_));
}

int64_t Waveform::FirstFrameOf(int64_t x) const {
  // Near x columns' worth of frames; ColumnOf has the last word.
  int64_t frame = static_cast<int64_t>(std::ceil(static_cast<double>(x) * framesPerColumn_));
  while (frame > 0 && ColumnOf(frame - 1) >= x) --frame;
  while (ColumnOf(frame) < x) ++frame;
  return frame;
}

void Waveform::Add(const float* interleaved, int64_t frames) {
  const float* end = interleaved + frames * channels_;
  while (interleaved < end) {
    if (frame_ >= columnEnd_ && column_ < kWidth - 1) {
      column_ = ColumnOf(frame_);
      columnEnd_ = column_ < kWidth - 1 ? FirstFrameOf(column_ + 1) : INT64_MAX;
    }
    // The frames up to the next column's first all fall in this one.
    const int64_t run = std::min<int64_t>((end - interleaved) / channels_, columnEnd_ - frame_);
    Column* cols = &columns_[static_cast<size_t>(column_) * channels_];
    for (int64_t f = 0; f < run; ++f, interleaved += channels_) {
      for (int32_t c = 0; c < channels_; ++c) {
        const float v = interleaved[c];
        if (!std::isfinite(v)) continue;
        Column& col = cols[c];
        if (col.count == 0) {
          col.low = col.high = v;
        } else {
          col.low = std::min(col.low, v);
          col.high = std::max(col.high, v);
        }
        col.sumSquares += static_cast<double>(v) * v;
        ++col.count;
      }
    }
    frame_ += run;
  }
}

bool Waveform::WritePng(const std::string& path) const {
  const int32_t height = channels_ * kLaneHeight + (channels_ - 1) * kLaneGap;
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * height, kBackground);
  auto set = [&](int32_t x, int32_t y, uint8_t colour) {
    if (y >= 0 && y < height) pixels[static_cast<size_t>(y) * kWidth + x] = colour;
  };
  const int32_t half = kLaneHeight / 2;
  // Sample value v of a lane whose centre row is `centre`: full scale
  // reaches the lane's edge, louder values are clipped to it.
  auto row = [&](int32_t centre, double v) {
    const double clipped = std::clamp(v, -1.0, 1.0);
    return centre - static_cast<int32_t>(std::lround(clipped * (half - 1)));
  };
  for (int32_t c = 0; c < channels_; ++c) {
    const int32_t top = c * (kLaneHeight + kLaneGap);
    const int32_t centre = top + half;
    for (int32_t x = 0; x < kWidth; ++x) set(x, centre, kAxis);
    if (c > 0) {
      for (int32_t x = 0; x < kWidth; ++x) set(x, top - 1, kAxis);
    }
    for (int32_t x = 0; x < kWidth; ++x) {
      const Column& col = columns_[static_cast<size_t>(x) * channels_ + c];
      if (col.count == 0) continue;
      for (int32_t y = row(centre, col.high); y <= row(centre, col.low); ++y) set(x, y, kPeak);
      const double rms = std::sqrt(col.sumSquares / static_cast<double>(col.count));
      for (int32_t y = row(centre, rms); y <= row(centre, -rms); ++y) set(x, y, kRms);
    }
  }
  return PngWriter::Write(path, kWidth, height, kPalette, pixels);
}

}  // namespace modhost
