// Indices into a ring buffer whose length is a power of two, so that the wrap
// is one AND with the mask (length - 1) instead of a division. Each operation
// comes in a scalar form and beside it an SSE2 form for four indices at once
// (suffix 4) that does the same operation, so both give the same bits. Indices
// and distances are in slots (one sample each). The arithmetic is done modulo
// 2^32, so any int32 index wraps, negative ones and those past the length
// included; the result is always in 0 .. length - 1.
//
// [any] Nothing here allocates, locks or calls the system: the audio thread
// inlines it.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstdint>

namespace dsp {

// The ring length for a wanted count of `samples` (1 .. 2^30 - 1): the
// smallest power of two above it (1 gives 2, 4 gives 8). A count below 1
// counts as 1.
inline int32_t RingLengthAbove(int64_t samples) {
  const uint64_t n = samples < 1 ? 1u : static_cast<uint64_t>(samples);
  return int32_t{1} << std::bit_width(n);
}

// The mask of a ring of `length` slots (a power of two, 1 .. 2^30).
constexpr int32_t RingMask(int32_t length) { return length - 1; }

// The length of the ring of a mask, slots.
constexpr int32_t RingLength(int32_t mask) { return mask + 1; }

// The slot of `index`: index modulo the length, 0 .. mask.
inline int32_t RingWrap(int32_t index, int32_t mask) { return index & mask; }
inline __m128i RingWrap4(__m128i index, __m128i mask) { return _mm_and_si128(index, mask); }

// How many slots `to` lies after `from`, going forwards round the ring:
// 0 .. mask, 0 when both name the same slot. The difference is taken modulo
// 2^32, so indices anywhere in the int32 range work.
inline int32_t RingDistance(int32_t from, int32_t to, int32_t mask) {
  return static_cast<int32_t>((static_cast<uint32_t>(to) - static_cast<uint32_t>(from)) &
                              static_cast<uint32_t>(mask));
}
inline __m128i RingDistance4(__m128i from, __m128i to, __m128i mask) {
  return _mm_and_si128(_mm_sub_epi32(to, from), mask);
}

}  // namespace dsp
