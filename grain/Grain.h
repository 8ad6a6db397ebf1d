// One Sifter voice: plays one enveloped grain at a time out of the module's
// ring buffer.
#pragma once

#include <bit>
#include <cstdint>

#include "../dsp/FloatMode.h"
#include "../dsp/RingIndex.h"

class Grain {
 public:
  // [any] Takes a share of the envelope tables (EnvelopeShare: it locks, and
  // the first voice in the process allocates them); the voice must be bound
  // to a ring before it is started. The module makes and drops its voices in
  // pin-change handling and at open and close.
  Grain();
  // Also binds the voice to a ring (see Bind).
  Grain(const float* ringData, int32_t ringMask);
  ~Grain();
  Grain(const Grain&) = delete;
  Grain& operator=(const Grain&) = delete;

  // False when the envelope tables could not be allocated: such a voice must
  // not be started.
  bool HasTables() const { return tables != nullptr; }

  // [audio] Pin-change handling only, where the voices are built: reads from
  // a ring of mask + 1 samples (a power of two), which the caller keeps alive
  // while the voice may play.
  void Bind(const float* ringData, int32_t ringMask) {
    ring = ringData;
    mask = ringMask;
  }

  // Largest random speed offset a grain takes, in ratio units, either way
  // (the whole Pitch range spans 1/32 to 32); a NaN offset counts as none.
  // With it a grain shorter than about 2^25 samples keeps its read position
  // inside the integer range; past it, reading still stays inside the ring.
  static constexpr float kMaxPitchOffset = 32.0f;

  // Frames one RenderRun call may cover, and so one stretch of the module.
  static constexpr int32_t kMaxRun = 128;

  // The ring slots a stretch of frames records, with what they held before
  // it: a voice that renders the stretch after all of its writes reads, for
  // each frame, the samples as they stood at that frame.
  struct Window {
    const float* before;  // before[j]: slot (first + j) & mask before the stretch
    int32_t first;        // slot recorded at the stretch's frame 0
    int32_t frames;       // frames in the stretch: at most kMaxRun and the ring length
  };

  // Start distance of a grain (see Start), without starting it.
  static int32_t StartDistance(float length, float speedRatio, float allowance) {
    return FloatMode::Truncate((length + 0.5f) * (speedRatio + allowance));
  }

  // [audio] Begins a grain, cutting the one sounding. writeIndex: the ring slot for
  // the next input sample; speedRatio: speed in force; offset: this grain's
  // random speed offset; allowance: extra speed for the start position only;
  // length: samples; shape: the "Envelope Type" item. Answers how many samples behind the newest recorded
  // sample the grain begins.
  int32_t Start(int32_t writeIndex, float speedRatio, float offset, float allowance, float length,
                int32_t shape);

  // [audio] Plays frames from … from + count - 1 of the stretch into out[0 … count - 1]
  // as `count` frames of the per-frame protocol below would (Render, or
  // RenderVariable with ratios[k] at frame k when ratios is not null), and
  // 0.0 once the grain has ended. steady: every ratios[k] is one value.
  void RenderRun(float* out, int32_t from, int32_t count, const float* ratios, bool steady,
                 const Window& window);

  // [audio] The per-frame protocol: the caller lowers `remaining` (while it
  // is above 0) before each call of Render or RenderVariable.
  int32_t Remaining() const { return remaining; }
  void Advance() { --remaining; }

  // One sample at the speed fixed at the start.
  float Render() {
    const float out = Read();
    Move(pitchOffset + ratio);
    return out;
  }
  // One sample at the speed ratio in force now.
  float RenderVariable(float currentRatio) {
    const float out = Read();
    Move(currentRatio + pitchOffset);
    return out;
  }

 private:
  // Steps the read position by `speed` ring samples. The position stays in
  // 0 … 2^31 (one integer compare of its bits), where its truncation is its
  // slot and the rest the fraction toward the next: a grain reading backwards
  // below slot 0, or a long fast one past 2^31, is brought back into the ring.
  void Move(float speed) { readPos = Moved(readPos, speed); }
  float Moved(float position, float speed) const {
    const float p = speed + position;
    return std::bit_cast<uint32_t>(p) >= kPositionEnd ? Rewrapped(p) : p;
  }
  // [audio] Rarely: a position modulo the ring length; NaN gives slot 0.
  float Rewrapped(float position) const;
  // Whether position + k × speed is exact for every k up to `steps` inside
  // 0 … 2^31: then the sequential sums of Move give those values bit for bit.
  static bool ExactSteps(float position, float speed, int32_t steps);
  // How RenderRun reads a run of frames.
  struct RunPlan {
    float start;   // read position at the run's first frame, ring samples
    float speed;   // the run's one speed, ring samples per frame
    bool linear;   // the positions are start + j × speed, exactly
    bool checked;  // a lane may read a slot the stretch records after its frame
    bool unit;     // speed 1 from a whole position: each lane the slot after the last
  };
  // [audio] Moves the read position over `active` frames of the run from
  // stretch frame `from` (ratios and steady as for RenderRun) and says how
  // to read them; positions[j] is frame j's position when the run is not
  // linear (room for kMaxRun). Always inlined into RenderRun: called out of
  // line it cost about a tenth more instructions per run.
  [[gnu::always_inline]] inline RunPlan PlanRun(int32_t from, int32_t active, const float* ratios,
                                                bool steady, const Window& window, float* positions);
  // Enveloped, interpolated sample at `position`, `left` samples before the
  // grain's end, of stretch frame k, reading the ring as it stood then.
  float ReadAt(float position, int32_t left, int32_t k, const Window& window) const;

  // Bits of 2^31 as a single: every float from +0 up to it has smaller bits;
  // negatives (sign bit), larger values and NaN have larger ones.
  static constexpr uint32_t kPositionEnd = 0x4F000000u;

  // Enveloped, interpolated sample at readPos (0 … 2^31).
  float Read() const {
    const int32_t at = dsp::RingWrap(FloatMode::Truncate(readPos), mask);
    return Sample(readPos, ring[at], ring[dsp::RingWrap(at + 1, mask)], remaining);
  }
  // (a + (b - a) × g) × e: slots a and b interpolated at the fraction g of
  // `position`, times the envelope `left` samples before the grain's end.
  float Sample(float position, float a, float b, int32_t left) const {
    // left × envelopeStep stays within 0 … 512 (plus rounding, which the
    // repeated last table entry absorbs).
    const float x = static_cast<float>(left) * envelopeStep;
    const int32_t n = FloatMode::Truncate(x);
    const float f = x - static_cast<float>(n);
    const float e = envelope[n] + (envelope[n + 1] - envelope[n]) * f;
    const float g = position - static_cast<float>(FloatMode::Truncate(position));
    return (a + (b - a) * g) * e;
  }

  const float* ring = nullptr;
  int32_t mask = 0;
  int32_t envelopeType = 1;
  float readPos = 0.0f;  // ring samples, 0 … 2^31, wrapped where it indexes
  float ratio = 1.0f;
  int32_t remaining = 0;      // samples still to play
  float envelopeStep = 0.0f;  // table positions per sample
  float pitchOffset = 0.0f;
  const float* tables;    // the shared table block, null if unavailable
  const float* envelope;  // the table this grain reads, picked at Start
};
