// A clock cheap enough to read around every block: the processor's
// time-stamp counter on x86 (every build of the host layer), steady_clock
// elsewhere. Its ticks become seconds through a rate measured against
// steady_clock over the stretch that was timed.
#pragma once

#include <chrono>
#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace modhost {

class TickClock {
 public:
  static uint64_t Now() {
#if defined(_MSC_VER) || defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
  }

  // Starts the stretch over which the rate is measured.
  TickClock() : startTicks(Now()), start(std::chrono::steady_clock::now()) {}
  // Seconds on steady_clock since construction.
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Seconds that `ticks` stand for, at the rate from construction to now;
  // 0 before any time has passed.
  double Seconds(uint64_t ticks) const {
    const auto now = std::chrono::steady_clock::now();
    const uint64_t elapsedTicks = Now() - startTicks;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    if (elapsedTicks == 0 || elapsed <= 0.0) return 0.0;
    return static_cast<double>(ticks) * elapsed / static_cast<double>(elapsedTicks);
  }

 private:
  uint64_t startTicks;
  std::chrono::steady_clock::time_point start;
};

}  // namespace modhost
