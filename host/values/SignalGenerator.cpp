#include "SignalGenerator.h"

#include <algorithm>
#include <cmath>

#include "TextParts.h"

namespace modhost {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

int64_t Frames(double seconds, double rate) {
  if (std::isinf(seconds)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::llround(std::max(seconds, 0.0) * rate));
}

// xorshift32: a deterministic noise source that needs no library state.
uint32_t NextNoise(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

struct ShapeName {
  const char* name;
  SignalSegment::Shape shape;
};

constexpr ShapeName kShapeNames[] = {
    {"sine", SignalSegment::Shape::kSine},       {"saw", SignalSegment::Shape::kSaw},
    {"square", SignalSegment::Shape::kSquare},   {"noise", SignalSegment::Shape::kNoise},
    {"clicks", SignalSegment::Shape::kClicks},   {"constant", SignalSegment::Shape::kConstant},
    {"silence", SignalSegment::Shape::kSilence},
};

}  // namespace

SignalGenerator::SignalGenerator(std::vector<SignalSegment> segments, double sampleRate)
    : sampleRate_(sampleRate) {
  for (const SignalSegment& segment : segments) {
    State state;
    state.segment = segment;
    state.first = Frames(segment.from, sampleRate);
    state.end = Frames(segment.to, sampleRate);
    state.fadeFrames = Frames(segment.fade, sampleRate);
    // A zero state would stay zero; any other seed gives a full-length sequence.
    state.noise = segment.seed != 0 ? segment.seed : 0x9E3779B9u;
    states_.push_back(state);
  }
}

bool SignalGenerator::ShapeFromName(const std::string& name, SignalSegment::Shape& shape) {
  for (const ShapeName& s : kShapeNames) {
    if (name == s.name) {
      shape = s.shape;
      return true;
    }
  }
  return false;
}

std::string SignalGenerator::ShapeNames() {
  std::vector<std::string> names;
  for (const ShapeName& s : kShapeNames) names.emplace_back(s.name);
  return Join(names);
}

float SignalGenerator::Sample(State& state, int64_t frame) const {
  const SignalSegment& s = state.segment;
  const double t = static_cast<double>(frame - state.first) / sampleRate_;
  const double cycles = s.frequency * t;
  double wave = 0.0;
  switch (s.shape) {
    case SignalSegment::Shape::kSine:
      wave = std::sin(kTwoPi * cycles);
      break;
    case SignalSegment::Shape::kSaw: {
      // Starts at 0 and rises, like the sine.
      const double phase = cycles + 0.5;
      wave = 2.0 * (phase - std::floor(phase)) - 1.0;
      break;
    }
    case SignalSegment::Shape::kSquare:
      wave = cycles - std::floor(cycles) < 0.5 ? 1.0 : -1.0;
      break;
    case SignalSegment::Shape::kNoise:
      wave = static_cast<double>(NextNoise(state.noise)) / 2147483648.0 - 1.0;
      break;
    case SignalSegment::Shape::kClicks: {
      // One frame of full level at every click time from the start on: the
      // frames nearest to k / frequency seconds.
      const int64_t n = frame - state.first;
      const double period = s.frequency > 0.0 ? sampleRate_ / s.frequency : 0.0;
      if (period <= 0.0) {
        wave = n == 0 ? 1.0 : 0.0;
        break;
      }
      const double k = std::floor(static_cast<double>(n) / period + 0.5);
      for (double c = std::max(k - 1.0, 0.0); c <= k + 1.0; c += 1.0) {
        if (std::llround(c * period) == n) wave = 1.0;
      }
      break;
    }
    case SignalSegment::Shape::kConstant:
      wave = 1.0;
      break;
    case SignalSegment::Shape::kSilence:
      wave = 0.0;
      break;
  }
  double gain = 1.0;
  if (state.fadeFrames > 0) {
    const int64_t in = frame - state.first;
    const int64_t out =
        state.end == std::numeric_limits<int64_t>::max() ? state.fadeFrames : state.end - 1 - frame;
    const int64_t edge = std::min(in, out);
    if (edge < state.fadeFrames) gain = static_cast<double>(edge) / static_cast<double>(state.fadeFrames);
  }
  return static_cast<float>(wave * s.level * gain + s.offset);
}

void SignalGenerator::Render(float* out, int32_t frames) {
  std::fill(out, out + frames, 0.0f);
  for (State& state : states_) {
    const int64_t from = std::max(state.first, clock_);
    const int64_t to = std::min(state.end, clock_ + frames);
    for (int64_t f = from; f < to; ++f) out[f - clock_] += Sample(state, f);
  }
  clock_ += frames;
}

}  // namespace modhost
