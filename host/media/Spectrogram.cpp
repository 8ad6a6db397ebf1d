#include "Spectrogram.h"

#include <fftw3.h>
#include <sndfile.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "BitmapFont.h"

namespace modhost {

namespace {

constexpr int32_t kLevels = 256 - Chart::kFirstFree;  // colours from the floor to 0 dBFS
constexpr int32_t kMaxWindowsPerColumn = 4;           // a long file's columns are sampled
constexpr double kWindowSeconds = 0.093;              // 4096 frames at 44.1 kHz
constexpr int32_t kLegendWidth = 128;                 // pixels
constexpr int32_t kLeastLabelGap = 14;                // rows between frequency labels

// Dark blue through purple, red and orange to pale yellow, by level 0 to 1.
std::vector<PngWriter::Colour> LevelColours() {
  constexpr double kStops[][4] = {
      {0.0, 0, 0, 12}, {0.25, 70, 10, 120}, {0.5, 190, 30, 70}, {0.75, 250, 145, 10}, {1.0, 255, 255, 210}};
  std::vector<PngWriter::Colour> colours;
  for (int32_t i = 0; i < kLevels; ++i) {
    const double t = static_cast<double>(i) / (kLevels - 1);
    size_t s = 0;
    while (s + 2 < std::size(kStops) && t > kStops[s + 1][0]) ++s;
    const double u = (t - kStops[s][0]) / (kStops[s + 1][0] - kStops[s][0]);
    PngWriter::Colour c;
    for (size_t k = 0; k < 3; ++k) {
      c[k] =
          static_cast<uint8_t>(std::lround(kStops[s][k + 1] + u * (kStops[s + 1][k + 1] - kStops[s][k + 1])));
    }
    colours.push_back(c);
  }
  return colours;
}

// The frequency axis: row 0 is the lane's bottom.
struct Axis {
  double low;   // Hz
  double high;  // Hz
  bool log;
  // The frequency at a height from 0 (bottom) to 1 (top), and back.
  double At(double t) const { return log ? low * std::pow(high / low, t) : low + (high - low) * t; }
  double HeightOf(double hz) const {
    return log ? std::log(hz / low) / std::log(high / low) : (hz - low) / (high - low);
  }
};

// "440", "2.5k": Hz on the frequency scale.
std::string HzLabel(double hz) {
  char text[16];
  if (hz >= 1000.0) {
    std::snprintf(text, sizeof(text), "%gk", hz / 1000.0);
  } else {
    std::snprintf(text, sizeof(text), "%g", hz);
  }
  return text;
}

// The frequencies labelled on the axis: even steps, or 1, 2 and 5 per decade.
std::vector<double> AxisLabels(const Axis& axis) {
  std::vector<double> hz;
  if (!axis.log) {
    const double step =
        Chart::NiceStep((axis.high - axis.low) * kLeastLabelGap * 2 / Spectrogram::kLaneHeight);
    for (double f = std::ceil(axis.low / step) * step; f <= axis.high; f += step) hz.push_back(f);
    return hz;
  }
  double lastRow = -1e9;
  for (double decade = std::pow(10.0, std::floor(std::log10(axis.low))); decade <= axis.high;
       decade *= 10.0) {
    for (const double m : {1.0, 2.0, 5.0}) {
      const double f = m * decade;
      const double row = axis.HeightOf(f) * Spectrogram::kLaneHeight;
      if (f < axis.low || f > axis.high || row - lastRow < kLeastLabelGap) continue;
      hz.push_back(f);
      lastRow = row;
    }
  }
  return hz;
}

// Per row of a lane (0: the bottom), the bins whose centres lie in it, or
// the one nearest its middle where it is narrower than a bin.
struct RowBins {
  std::vector<int32_t> first;
  std::vector<int32_t> last;

  static RowBins Of(const Axis& axis, double binHz, int32_t bins) {
    constexpr int32_t kRows = Spectrogram::kLaneHeight;
    RowBins rows;
    for (int32_t r = 0; r < kRows; ++r) {
      int32_t b0 = static_cast<int32_t>(std::ceil(axis.At(static_cast<double>(r) / kRows) / binHz));
      int32_t b1 = static_cast<int32_t>(std::ceil(axis.At(static_cast<double>(r + 1) / kRows) / binHz)) - 1;
      if (b1 < b0) b0 = b1 = static_cast<int32_t>(std::lround(axis.At((r + 0.5) / kRows) / binHz));
      rows.first.push_back(std::clamp(b0, 0, bins - 1));
      rows.last.push_back(std::clamp(b1, 0, bins - 1));
    }
    return rows;
  }
};

// The FFT of one channel's window, kept for every column.
class Analyser {
 public:
  explicit Analyser(int32_t windowFrames)
      : size(windowFrames),
        in(fftwf_alloc_real(static_cast<size_t>(windowFrames))),
        out(fftwf_alloc_complex(static_cast<size_t>(windowFrames / 2 + 1))),
        plan(fftwf_plan_dft_r2c_1d(windowFrames, in, out, FFTW_ESTIMATE)),
        window(static_cast<size_t>(windowFrames)) {
    for (int32_t i = 0; i < windowFrames; ++i) {
      window[static_cast<size_t>(i)] =
          static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / windowFrames));
    }
  }
  ~Analyser() {
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
  }
  Analyser(const Analyser&) = delete;
  Analyser& operator=(const Analyser&) = delete;

  // Adds the power of channel `c` of `frames` (interleaved) to `power`, per bin.
  void AddPower(const std::vector<float>& frames, int32_t channels, int32_t c, std::vector<double>& power) {
    for (int32_t i = 0; i < size; ++i) {
      in[i] = frames[static_cast<size_t>(i) * channels + c] * window[static_cast<size_t>(i)];
    }
    fftwf_execute(plan);
    for (size_t b = 0; b < power.size(); ++b) {
      power[b] += static_cast<double>(out[b][0]) * out[b][0] + static_cast<double>(out[b][1]) * out[b][1];
    }
  }

 private:
  int32_t size;
  float* in;
  fftwf_complex* out;
  fftwf_plan plan;
  std::vector<float> window;  // Hann
};

// `size` frames from `start` (which may lie before 0 or past the end:
// zeros there) into `frames`, interleaved.
void ReadWindow(SndfileHandle& file, int64_t start, int32_t size, std::vector<float>& frames) {
  std::fill(frames.begin(), frames.end(), 0.0f);
  const int64_t from = std::max<int64_t>(start, 0);
  const int64_t count = std::min<int64_t>(start + size, file.frames()) - from;
  if (count <= 0 || file.seek(from, SEEK_SET) < 0) return;
  file.readf(frames.data() + (from - start) * file.channels(), count);
}

// The legend in the title band's right end: the colours from the floor to 0 dBFS.
void DrawLegend(Chart& chart, double rangeDb) {
  Canvas& canvas = chart.Pixels();
  const std::string high = "0 dBFS";
  const std::string low = std::to_string(static_cast<int>(std::lround(-rangeDb))) + " dB";
  const int32_t right = canvas.Width() - Chart::kRight - BitmapFont::Width(high);
  const int32_t left = right - 4 - kLegendWidth;
  for (int32_t i = 0; i < kLegendWidth; ++i) {
    canvas.Fill(left + i, 5, 1, 7, static_cast<uint8_t>(Chart::kFirstFree + i * kLevels / kLegendWidth));
  }
  canvas.Text(high, right + 2, 4, Chart::kText);
  canvas.Text(low, left - 3 - BitmapFont::Width(low), 4, Chart::kText);
}

}  // namespace

bool Spectrogram::Draw(const std::string& audioPath, const std::string& pngPath, const ChartLabels& labels,
                       const SpectrogramOptions& options, std::string& problem) {
  SndfileHandle file(audioPath);
  if (file.rawHandle() == nullptr || file.channels() < 1 || file.samplerate() < 1) {
    problem = "cannot read " + audioPath;
    return false;
  }
  const int32_t channels = file.channels();
  const double rate = file.samplerate();
  const double nyquist = rate / 2.0;
  Axis axis{options.lowestHz >= 0.0 ? options.lowestHz
            : options.logFrequency  ? SpectrogramOptions::kLogLowestHz
                                    : 0.0,
            options.highestHz > 0.0 ? std::min(options.highestHz, nyquist) : nyquist, options.logFrequency};
  if (axis.log && axis.low <= 0.0) axis.low = SpectrogramOptions::kLogLowestHz;
  if (!(axis.low < axis.high)) {
    problem = "the lowest frequency, " + HzLabel(axis.low) + " Hz, is not below the highest, " +
              HzLabel(axis.high) + " Hz";
    return false;
  }
  // A window of about 93 ms, a power of two: 4096 frames at 44.1 and 48 kHz.
  const int32_t size =
      1 << std::clamp(static_cast<int>(std::lround(std::log2(rate * kWindowSeconds))), 6, 16);
  const int32_t bins = size / 2 + 1;
  const RowBins rows = RowBins::Of(axis, rate / size, bins);

  Chart chart(channels, kLaneHeight);
  Canvas& canvas = chart.Pixels();
  const int64_t frames = file.frames();
  const double span = std::max(1.0, static_cast<double>(frames) / Chart::kPlotWidth);  // frames per column
  const int32_t used = static_cast<int32_t>(std::min<double>(Chart::kPlotWidth, std::ceil(frames / span)));
  const int32_t windows = std::clamp(static_cast<int32_t>(std::ceil(span / size)), 1, kMaxWindowsPerColumn);
  // 0 dBFS: a full-scale sine, whose bin holds a quarter of the window's
  // length under the Hann window.
  const double fullScalePower = static_cast<double>(size) * size / 16.0;
  Analyser analyser(size);
  std::vector<float> buffer(static_cast<size_t>(size) * channels);
  std::vector<std::vector<double>> power(static_cast<size_t>(channels), std::vector<double>(bins));
  for (int32_t x = 0; x < used; ++x) {
    for (std::vector<double>& p : power) std::fill(p.begin(), p.end(), 0.0);
    for (int32_t w = 0; w < windows; ++w) {
      const double centre = (x + (w + 0.5) / windows) * span;
      // Windows stay inside the file where it is long enough: the zeros
      // beyond its ends would draw its first and last sounds as clicks.
      const int64_t start = std::clamp<int64_t>(static_cast<int64_t>(std::llround(centre)) - size / 2, 0,
                                                std::max<int64_t>(0, frames - size));
      ReadWindow(file, start, size, buffer);
      for (int32_t c = 0; c < channels; ++c)
        analyser.AddPower(buffer, channels, c, power[static_cast<size_t>(c)]);
    }
    for (int32_t c = 0; c < channels; ++c) {
      const std::vector<double>& p = power[static_cast<size_t>(c)];
      const int32_t bottom = chart.LaneTop(c) + kLaneHeight - 1;
      for (int32_t r = 0; r < kLaneHeight; ++r) {
        const double most = *std::max_element(p.begin() + rows.first[static_cast<size_t>(r)],
                                              p.begin() + rows.last[static_cast<size_t>(r)] + 1);
        const double db = 10.0 * std::log10(most / (windows * fullScalePower) + 1e-30);
        const double level = std::clamp((db + options.rangeDb) / options.rangeDb, 0.0, 1.0);
        canvas.Set(Chart::PlotX(x), bottom - r,
                   static_cast<uint8_t>(Chart::kFirstFree + std::lround(level * (kLevels - 1))));
      }
    }
  }
  chart.TimeRuler(span / rate, used, false);
  for (int32_t c = 0; c < channels; ++c) {
    const int32_t bottom = chart.LaneTop(c) + kLaneHeight - 1;
    for (const double hz : AxisLabels(axis)) {
      const int32_t row = std::min(kLaneHeight - 1, static_cast<int32_t>(axis.HeightOf(hz) * kLaneHeight));
      chart.ScaleLabel(bottom - row, HzLabel(hz));
    }
    if (c < static_cast<int32_t>(labels.channels.size()))
      chart.LaneName(c, labels.channels[static_cast<size_t>(c)]);
  }
  DrawLegend(chart, options.rangeDb);
  chart.Title(labels.title + (axis.log ? " (frequency in Hz, log scale)" : " (frequency in Hz)"),
              kLegendWidth + 90);
  if (!chart.WritePng(pngPath, LevelColours())) {
    problem = "cannot write " + pngPath;
    return false;
  }
  return true;
}

}  // namespace modhost
