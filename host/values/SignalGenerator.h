// Test signals for modhost's inputs: sums of timed segments of sine, saw,
// square, noise (seeded, the same samples on every run), clicks, a constant
// or silence, each with a level, an offset and linear fades at its ends.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace modhost {

struct SignalSegment {
  enum class Shape { kSine, kSaw, kSquare, kNoise, kClicks, kConstant, kSilence };
  Shape shape = Shape::kSine;
  double frequency = 440.0;                             // Hz; for clicks the number of clicks per second
  float level = 0.5f;                                   // peak, in buffer units (1.0 = 10 V)
  float offset = 0.0f;                                  // added while the segment sounds, buffer units
  double from = 0.0;                                    // seconds
  double to = std::numeric_limits<double>::infinity();  // seconds, exclusive
  double fade = 0.0;                                    // seconds of linear fade-in and fade-out
  uint32_t seed = 1;                                    // noise
};

class SignalGenerator {
 public:
  SignalGenerator(std::vector<SignalSegment> segments, double rate);

  // The next `frames` samples (the sum of the segments), from frame 0 on.
  void Render(float* out, int32_t frames);
  static bool ShapeFromName(const std::string& name, SignalSegment::Shape& shape);
  static std::string ShapeNames();  // "sine, saw, ..." for messages

 private:
  struct State {
    SignalSegment segment;
    int64_t first = 0;  // frames
    int64_t end = 0;    // frames, exclusive
    int64_t fadeFrames = 0;
    uint32_t noise = 1;
  };
  float Sample(State& state, int64_t frame) const;
  // Adds frames [from, to) of a segment at full level (outside its fades) to
  // `out`, which starts at frame `from`: the per-sample formulas of Sample
  // with the shape chosen once.
  void AddSteady(State& state, float* out, int64_t from, int64_t to) const;
  void AddSaw(const State& state, float* out, int64_t from, int64_t to) const;

  std::vector<State> states;
  double sampleRate;
  int64_t clock = 0;
};

}  // namespace modhost
