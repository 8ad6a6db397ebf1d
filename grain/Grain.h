// One Sifter voice: plays one enveloped grain at a time out of the module's
// ring buffer. Built and destroyed in open / pin-change handling; Start and
// the render operations run on the audio thread.
#pragma once

#include <bit>
#include <cstdint>

#include "../dsp/FloatMode.h"

class Grain {
 public:
  // Takes a share of the envelope tables; the voice must be bound to a ring
  // before it is started.
  Grain();
  // Also binds the voice to a ring (see Bind).
  Grain(const float* ringData, int32_t ringMask);
  ~Grain();
  Grain(const Grain&) = delete;
  Grain& operator=(const Grain&) = delete;

  // False when the envelope tables could not be allocated: such a voice must
  // not be started.
  bool HasTables() const { return tables != nullptr; }

  // Reads from a ring of mask + 1 samples (a power of two), which the caller
  // keeps alive while the voice may play. Open / pin-change handling only.
  void Bind(const float* ringData, int32_t ringMask) {
    ring = ringData;
    mask = ringMask;
  }

  // Largest random speed offset a grain takes, in ratio units, either way
  // (the whole Pitch range spans 1/32 to 32); a NaN offset counts as none.
  // With it a grain shorter than about 2^25 samples keeps its read position
  // inside the integer range; past it, reading still stays inside the ring.
  static constexpr float kMaxPitchOffset = 32.0f;

  // Begins a grain, cutting the one sounding. writeIndex: the ring slot for
  // the next input sample; speedRatio: speed in force; offset: this grain's
  // random speed offset; allowance: extra speed for the start position only;
  // length: samples; shape: the "Envelope Type" item. Answers how many samples behind the newest recorded
  // sample the grain begins.
  int32_t Start(int32_t writeIndex, float speedRatio, float offset, float allowance, float length,
                int32_t shape);

  // The caller lowers `remaining` (while it is above 0) before each call.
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
  void Move(float speed) {
    readPos = speed + readPos;
    if (std::bit_cast<uint32_t>(readPos) >= kPositionEnd) Rewrap();
  }
  // Audio thread, rarely: readPos modulo the ring length; NaN gives slot 0.
  void Rewrap();

  // Bits of 2^31 as a single: every float from +0 up to it has smaller bits;
  // negatives (sign bit), larger values and NaN have larger ones.
  static constexpr uint32_t kPositionEnd = 0x4F000000u;

  // Enveloped, interpolated sample at readPos (0 … 2^31).
  float Read() const {
    // remaining × envelopeStep stays within 0 … 512 (plus rounding, which
    // the repeated last table entry absorbs).
    const float x = static_cast<float>(remaining) * envelopeStep;
    const int32_t n = FloatMode::Truncate(x);
    const float f = x - static_cast<float>(n);
    const float e = envelope[n] + (envelope[n + 1] - envelope[n]) * f;
    const int32_t i = FloatMode::Truncate(readPos);
    const float g = readPos - static_cast<float>(i);
    const int32_t at = i & mask;
    const float a = ring[at];
    const float b = ring[(at + 1) & mask];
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
