// A timestamped host event, as the host hands it over plus the queue link.
#pragma once

#include <cstddef>
#include <cstdint>

enum EventKind : int32_t {
  kEventPinChange = 0,
  kEventData = 2,
};

struct SeEvent {
  uint32_t time_stamp;  // sample-clock time at which the event takes effect
  int32_t kind;         // EventKind
  int32_t value1;       // PinChange: new PinStatus
  int32_t value2;       // PinChange: new value
  void* pointer;        // PinChange: pin index
  SeEvent* next;        // queue link, the frame's own
};

// The host's part of the record is everything before `next`.
constexpr size_t kSeEventHostBytes = offsetof(SeEvent, next);

#if INTPTR_MAX == INT32_MAX
static_assert(kSeEventHostBytes == 20, "the host's part of SeEvent is 20 bytes");
#endif
