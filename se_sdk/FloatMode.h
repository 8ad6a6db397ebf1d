// Floating-point control shared by the modules' audio code.
//
// Every conversion of a real to an integer in the audio loops truncates toward
// zero. The conversions below are the truncating SSE instructions themselves,
// so no change of the rounding mode is needed around a loop, a NaN or an
// out-of-range value gives the same result (INT32_MIN) in every build, and
// nothing is left to undefined behaviour.
#pragma once

#include <cstdint>
#include <xmmintrin.h>
#include <emmintrin.h>

namespace FloatMode {

// Masks every floating-point exception on the calling thread, so a division
// by zero gives an infinity and an invalid operation a NaN instead of a trap.
inline void MaskExceptions() { _mm_setcsr(_mm_getcsr() | 0x1F80u); }

inline int32_t Truncate(float x) { return _mm_cvttss_si32(_mm_set_ss(x)); }
inline int32_t Truncate(double x) { return _mm_cvttsd_si32(_mm_set_sd(x)); }

}  // namespace FloatMode
