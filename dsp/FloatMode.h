// Floating-point control shared by the modules' audio code.
//
// Every conversion of a real to an integer in the audio loops truncates toward
// zero. The conversions below are the truncating SSE instructions themselves,
// so no change of the rounding mode is needed around a loop, a NaN or an
// out-of-range value gives the same result (INT32_MIN) in every build, and
// nothing is left to undefined behaviour.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>
#include <cstdint>

namespace FloatMode {

// MXCSR fields.
constexpr uint32_t kExceptionMasks = 0x1F80u;    // every exception masked
constexpr uint32_t kFlushToZero = 0x8000u;       // denormal results become 0
constexpr uint32_t kDenormalsAreZero = 0x0040u;  // denormal operands read as 0
// Round to nearest (rounding field 0), no denormal arithmetic, no traps: the
// state every module entry runs under.
constexpr uint32_t kModuleMode = kExceptionMasks | kFlushToZero | kDenormalsAreZero;

// [any] Masks every floating-point exception on the calling thread, so a division
// by zero gives an infinity and an invalid operation a NaN instead of a trap.
inline void MaskExceptions() { _mm_setcsr(_mm_getcsr() | kExceptionMasks); }

// [any] Holds the module's mode on the calling thread for its lifetime and then
// gives the caller back its own MXCSR, sticky flags included: whatever
// rounding or flush setting a host leaves behind changes no output bit, and
// denormal input (a fading signal, a quiet input) costs no more than any other.
// Placed around whole calls into module code, whose float work the call
// boundary keeps inside.
class Scope {
 public:
  Scope() : saved(_mm_getcsr()) { _mm_setcsr(kModuleMode); }
  ~Scope() { _mm_setcsr(saved); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  uint32_t saved;
};

// [any] x truncated toward zero (2.7 gives 2, -2.7 gives -2); INT32_MIN for
// NaN, an infinity, or a value outside the int32 range.
inline int32_t Truncate(float x) { return _mm_cvttss_si32(_mm_set_ss(x)); }
inline int32_t Truncate(double x) { return _mm_cvttsd_si32(_mm_set_sd(x)); }

}  // namespace FloatMode
