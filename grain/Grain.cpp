#include "Grain.h"

#include <cmath>

#include "EnvelopeTables.h"

Grain::Grain() : tables(EnvelopeTables::Acquire()) {
  envelope = tables != nullptr ? EnvelopeTables::Pick(tables, envelopeType) : nullptr;
}

Grain::Grain(const float* ringData, int32_t ringMask) : Grain() { Bind(ringData, ringMask); }

Grain::~Grain() {
  if (tables != nullptr) EnvelopeTables::Release();
}

int32_t Grain::Start(int32_t writeIndex, float speedRatio, float offset, float allowance, float length,
                     int32_t shape) {
  ratio = speedRatio;
  envelopeType = shape;
  const float limit = Grain::kMaxPitchOffset;
  pitchOffset = std::fabs(offset) <= limit ? offset : offset > 0.0f ? limit : offset < 0.0f ? -limit : 0.0f;
  envelope = EnvelopeTables::Pick(tables, envelopeType);
  const float padded = length + 0.5f;
  const int32_t samples = FloatMode::Truncate(padded);
  const float speed = ratio + allowance;
  const int32_t back = FloatMode::Truncate(padded * speed);
  // Unsigned arithmetic: a huge or NaN length gives back = INT32_MIN, which
  // must wrap through the mask rather than overflow.
  const uint32_t start = static_cast<uint32_t>(writeIndex) - static_cast<uint32_t>(back) - 1u;
  readPos = static_cast<float>(static_cast<int32_t>(start & static_cast<uint32_t>(mask)));
  remaining = samples;
  envelopeStep = samples > 1 ? EnvelopeTables::kSteps / static_cast<float>(samples) : EnvelopeTables::kSteps;
  return back;
}

void Grain::Rewrap() {
  // fmod is exact, so every build lands on the same position.
  const float length = static_cast<float>(mask) + 1.0f;
  float p = std::fmod(readPos, length);
  if (p < 0.0f) p += length;
  // -0.0, a sum rounded up to the length, and NaN (from NaN or an infinity)
  // start the ring again.
  readPos = p > 0.0f && p < length ? p : 0.0f;
}
