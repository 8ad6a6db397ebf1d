#include "Grain.h"

#include "EnvelopeTables.h"

Grain::Grain(const float* ring, int32_t mask)
    : ring(ring), mask(mask), tables(EnvelopeTables::Acquire()) {
  envelope = tables != nullptr ? EnvelopeTables::Pick(tables, envelopeType) : nullptr;
}

Grain::~Grain() {
  if (tables != nullptr) EnvelopeTables::Release();
}

int32_t Grain::Start(int32_t writeIndex, float ratio, float pitchOffset, float allowance,
                     float length, int32_t envelopeType) {
  this->ratio = ratio;
  this->envelopeType = envelopeType;
  this->pitchOffset = pitchOffset;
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
  envelopeStep = samples > 1 ? EnvelopeTables::kSteps / static_cast<float>(samples)
                             : EnvelopeTables::kSteps;
  return back;
}
