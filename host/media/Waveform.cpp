#include "Waveform.h"

#include <algorithm>
#include <cmath>

#include "PngWriter.h"

namespace modhost {

namespace {

enum PaletteIndex : uint8_t { kPeak = Chart::kFirstFree, kRms };
const std::vector<PngWriter::Colour> kWaveColours = {{120, 160, 212}, {30, 62, 110}};
constexpr double kGridVolts = 5.0;  // a grid line every 5 V

}  // namespace

Waveform::Waveform(int32_t channelCount, int64_t frameCount)
    : channels(std::max(channelCount, 1)),
      totalFrames(frameCount),
      framesPerColumn(std::max<double>(1.0, static_cast<double>(frameCount) / kWidth)),
      columns(static_cast<size_t>(kWidth) * static_cast<size_t>(std::max(channelCount, 1))) {}

int64_t Waveform::ColumnOf(int64_t at) const {
  return std::min<int64_t>(kWidth - 1, static_cast<int64_t>(static_cast<double>(at) / framesPerColumn));
}

int64_t Waveform::FirstFrameOf(int64_t x) const {
  // Near x columns' worth of frames; ColumnOf has the last word.
  int64_t first = static_cast<int64_t>(std::ceil(static_cast<double>(x) * framesPerColumn));
  while (first > 0 && ColumnOf(first - 1) >= x) --first;
  while (ColumnOf(first) < x) ++first;
  return first;
}

void Waveform::Add(const float* interleaved, int64_t frames) {
  const float* end = interleaved + frames * channels;
  while (interleaved < end) {
    if (frame >= columnEnd && column < kWidth - 1) {
      column = ColumnOf(frame);
      columnEnd = column < kWidth - 1 ? FirstFrameOf(column + 1) : INT64_MAX;
    }
    // The frames up to the next column's first all fall in this one.
    const int64_t run = std::min<int64_t>((end - interleaved) / channels, columnEnd - frame);
    Column* cols = &columns[static_cast<size_t>(column) * channels];
    for (int32_t c = 0; c < channels; ++c) {
      // One channel at a time, in locals. Infinities and NaN are left out:
      // min and max keep what they hold against a NaN, and the sums skip
      // anything not finite.
      Column col = cols[c];
      const float* in = interleaved + c;
      for (int64_t f = 0; f < run; ++f, in += channels) {
        const float v = *in;
        const bool finite = std::isfinite(v);
        const float counted = finite ? v : 0.0f;
        col.low = std::min(col.low, finite ? v : col.low);
        col.high = std::max(col.high, finite ? v : col.high);
        col.sum += counted;
        col.sumSquares += static_cast<double>(counted) * counted;
        col.count += finite ? 1 : 0;
      }
      cols[c] = col;
    }
    interleaved += run * channels;
    frame += run;
  }
}

void Waveform::DrawScale(Chart& chart, int32_t lane) const {
  Canvas& canvas = chart.Pixels();
  const int32_t centre = chart.LaneTop(lane) + kLaneHeight / 2;
  const double rowsPerVolt = (kLaneHeight / 2 - 1) / kVoltsAtFullScale;
  for (double volts = -kVoltsAtFullScale; volts <= kVoltsAtFullScale; volts += kGridVolts) {
    const int32_t y = centre - static_cast<int32_t>(std::lround(volts * rowsPerVolt));
    if (volts != 0.0 && std::fabs(volts) < kVoltsAtFullScale) {
      canvas.Fill(Chart::PlotX(0), y, kWidth, 1, Chart::kGrid);
    }
    chart.ScaleLabel(y, std::to_string(static_cast<int>(volts)) + " V");
  }
  canvas.Fill(Chart::PlotX(0), centre, kWidth, 1, Chart::kAxis);
}

bool Waveform::WritePng(const std::string& path, const ChartLabels& labels) const {
  Chart chart(channels, kLaneHeight);
  Canvas& canvas = chart.Pixels();
  const int32_t used = static_cast<int32_t>(
      std::min<double>(kWidth, std::ceil(static_cast<double>(totalFrames) / framesPerColumn)));
  chart.TimeRuler(framesPerColumn / labels.rate, used, true);
  const int32_t half = kLaneHeight / 2;
  for (int32_t c = 0; c < channels; ++c) {
    DrawScale(chart, c);
    const int32_t centre = chart.LaneTop(c) + half;
    // Sample value v as a row: full scale reaches the lane's edge, louder
    // values are clipped to it.
    auto row = [&](double v) {
      return centre - static_cast<int32_t>(std::lround(std::clamp(v, -1.0, 1.0) * (half - 1)));
    };
    for (int32_t x = 0; x < kWidth; ++x) {
      const Column& col = columns[static_cast<size_t>(x) * channels + c];
      if (col.count == 0) continue;
      const int32_t top = row(col.high);
      const int32_t bottom = row(col.low);
      canvas.Fill(Chart::PlotX(x), top, 1, bottom - top + 1, kPeak);
      // The RMS about the mean, within the peaks: a level held below 0 V
      // stays below the centre line.
      const double n = static_cast<double>(col.count);
      const double mean = col.sum / n;
      const double spread = std::sqrt(std::max(0.0, col.sumSquares / n - mean * mean));
      const int32_t rmsTop = std::max(top, row(mean + spread));
      const int32_t rmsBottom = std::min(bottom, row(mean - spread));
      canvas.Fill(Chart::PlotX(x), rmsTop, 1, rmsBottom - rmsTop + 1, kRms);
    }
    if (c < static_cast<int32_t>(labels.channels.size())) chart.LaneName(c, labels.channels[c]);
  }
  chart.Title(labels.title);
  return chart.WritePng(path, kWaveColours);
}

}  // namespace modhost
