// The grain envelope shapes, shared by every voice of every Sifter instance
// in the process and alive while any voice is.
#pragma once

#include <cstdint>

class EnvelopeTables {
 public:
  // Table entries 0 to 512 carry the shape; entry 513 repeats entry 512, so a
  // position that rounds up to exactly 512 still interpolates inside the table.
  static constexpr int32_t kPoints = 513;
  static constexpr int32_t kStride = kPoints + 1;
  // Positions per table: the envelope runs over 512 steps.
  static constexpr float kSteps = 512.0f;

  // Counts one more user and builds the tables for the first one. Answers the
  // table block, or null (and counts nobody) when it cannot be allocated.
  // Called where voices are made (open and pin-change handling), on any host
  // thread; safe against other instances doing the same at once.
  static const float* Acquire();
  // Counts one user less; the last one releases the tables.
  static void Release();
  // Voices alive that hold the tables.
  static int32_t Users();

  // The table for an "Envelope Type" value: 1 Sine, 2 Rectified Sine,
  // 3 Triangle; any other value gives the table of ones (no envelope).
  static const float* Pick(const float* block, int32_t envelopeType) {
    const bool shaped = envelopeType >= 1 && envelopeType <= 3;
    return block + (shaped ? envelopeType : 0) * kStride;
  }

 private:
  static void Build(float* block);
};
