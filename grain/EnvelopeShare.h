// The one block of envelope tables (dsp/EnvelopeTables.h) shared by every
// voice of every Sifter instance in the process, built for the first voice
// and released with the last.
#pragma once

#include <cstdint>

class EnvelopeShare {
 public:
  // [any] Counts one more user and builds the tables for the first one.
  // Answers the table block, or null (and counts nobody) when it cannot be
  // allocated. Called where voices are made (pin-change handling of Max
  // Buffer, which resizes the ring too); it locks and may allocate. Safe
  // against other instances doing the same at once on other threads.
  static const float* Acquire();
  // [any] Counts one user less; the last one releases the tables.
  static void Release();
  // [any] Voices alive that hold the tables.
  static int32_t Users();
};
