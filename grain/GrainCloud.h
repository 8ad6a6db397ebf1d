// Sifter's grain cloud without the module around it: the grain clock, the
// random draws of each grain start and the scheduling of the starts over a
// stretch of frames, driven over raw buffers. It knows nothing of the frame,
// the ring or the voices: it answers at which frames of a stretch grains
// start, on which voice and with what speed, offset and length, and writes
// the latency and (for variable-pitch grains) the speed ratio of every frame.
#pragma once

#include <cstdint>

class GrainCloud {
 public:
  // The control inputs of a stretch, each pointing at the stretch's frame 0,
  // in pin units (1.0 = 10 V; the millisecond pins read 1 V as 1 ms, so 1.0
  // is 10 ms).
  struct Controls {
    const float* pitch;     // 1 V per octave, 0.5 for speed 1
    const float* size;      // Grain Size, pin units
    const float* rate;      // Grain Rate (the period), pin units
    const float* pitchVar;  // spread of the speed offset, ratio units
    const float* sizeVar;   // spread of the size, pin units
    const float* rateVar;   // spread of the interval, a fraction of it
    const float* phase;     // Phase Shift: 1.0 is half a period
  };

  // One grain start in a stretch.
  struct GrainStart {
    int32_t frame;  // of the stretch
    int32_t voice;  // 0 … voices - 1
    float ratio;    // speed ratio in force at the frame
    float offset;   // the grain's random speed offset, ratio units
    float length;   // samples
  };

  // What a stretch did.
  struct Stretch {
    int32_t starts;  // grain starts written
    // Grain Rate and Pitch held their last values and Phase Shift one value
    // over the stretch, so the speed ratio was one value throughout.
    bool steady;
  };

  // [owner] Open: the sample rate (Hz), the number of Output pins (the share of the
  // period between two starts is 1 / outputs; 0 or fewer keeps the share in
  // force, at first 1) and the speed ratio table, sifter::kRatioEntries
  // ratios 2^(i / 64 - 5) that the caller keeps alive while the cloud runs.
  // The clock's state is kept: a second open goes on where the first left.
  void Open(float sampleRate, int32_t outputs, const float* ratioTable);

  // [audio] Runs the clock over frames 0 … n - 1 of the controls. Each
  // frame writes the latency of the last started grain (pin units: 1.0 = 10
  // ms) to latencyOut[k] and, when kRatios, the speed ratio in force to
  // ratios[k]; each grain start draws size, interval and speed offset from
  // the calling thread's GrainRandom and goes to starts[] (room for n),
  // taking the voices in turn. With no voices (voices 0 or fewer) the clock
  // still runs, but a start draws nothing, reports nothing and leaves the
  // latency as it was. allowance: the extra speed of the start distance
  // (Latency Factor for variable-pitch grains, else 0), which enters the
  // latency only. Hostile samples: a Grain Rate that is not finite is
  // ignored like one at or below 0; a Phase Shift whose lag is not finite or
  // beyond the integer range shifts nothing; a Grain Rate Var spread that is
  // not finite varies nothing, one beyond the integer range is kept to
  // ±INT32_MAX; Pitch is limited to ±2^24 table steps (NaN at the low end).
  template <bool kRatios>
  Stretch Run(const Controls& in, int32_t n, int32_t voices, float allowance, float* latencyOut,
              float* ratios, GrainStart* starts);

 private:
  // What Open sets.
  struct Setup {
    const float* ratioTable = nullptr;  // not owned
    float sampleRate = 44100.0f;        // Hz
    float outputShare = 1.0f;           // 1 / Output pins
    float samplesPerUnit = 441.0f;      // samples in one pin unit (10 ms)
    float invSampleRate = 0.0f;         // s
  };
  // The clock between stretches.
  struct State {
    float lastRate = 0.0f;       // last positive Grain Rate sample, pin units
    float lastPitch = 5.0f;      // pin units; far above the range, so the first sample sets the ratio
    float pitchRatio = 1.0f;     // speed ratio from Pitch
    float periodSamples = 0.0f;  // Grain Rate period, samples
    int32_t baseInterval = 0;    // samples between grain starts before jitter
    int32_t rateJitter = 0;      // samples added to the next interval
    int64_t clockCounter = 0;    // samples; wide so it never wraps
    int32_t voiceIndex = 0;      // voice that took the last grain
    float latency = 0.0f;        // start distance of the last grain, pin units
  };
  // The members copied for one stretch, which the hot loops work on
  // (GrainCloud.cpp); Run stores the state back once.
  struct Pass;

  Setup setup;
  State state;
};
