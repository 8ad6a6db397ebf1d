/*
 * Turns the host's requests and block calls into calls on a module object. The two thunks find the
 * object through the record and pass control to Dispatch and ProcessBlock. Dispatch copies
 * incoming events into a list sorted by time, and ProcessBlock cuts each block at their stamps, so
 * that a change takes effect at its own frame. Both sides share m_sample_clock, which Open and
 * Resume fetch from the host. Open has to run before pin events count, since it builds the pin
 * table they are checked against; a close request ends with the object deleted.
 */
#include "SEModule_base.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../dsp/FloatMode.h"
#include "Assert.h"

#ifdef SE_SDK_ASSERTIONS
void SeAssertFailed(const char* expression) {
  std::fprintf(stderr, "Assertion failed: %s, file se_sdk\\SEModule_base\n", expression);
  std::fflush(stderr);
  std::abort();
}
#endif

// m_process starts at DoNothing, so a block that arrives before the module has chosen its own
// routine still has something to call.
SEModule_base::SEModule_base(HostCallback callback)
    : m_host_callback(callback), m_process(&SEModule_base::DoNothing) {
  std::memset(&m_host_record, 0, sizeof(m_host_record));
  m_host_record.magic = kHostRecordMagic;
  m_host_record.dispatcher = &SEModule_base::DispatchThunk;
  m_host_record.object = this;
  m_host_record.version = kHostRecordVersion;
  m_host_record.process = &SEModule_base::ProcessThunk;
}

// The queue is emptied before the pool goes, because FreeEvent tells pooled events from heap ones
// by the pool's address range.
SEModule_base::~SEModule_base() {
  ReleasePins();
  while (next_event != nullptr) {
    SeEvent* e = next_event;
    next_event = e->next;
    FreeEvent(e);
  }
  delete[] eventPool;
}

// Takes from the free list first and falls back to the heap when that is empty; null only if the
// heap fails too. The caller fills every field, as a reused event keeps its old contents.
SeEvent* SEModule_base::NewEvent() {
  if (freeEvents == nullptr) return new (std::nothrow) SeEvent;
  SeEvent* event = freeEvents;
  freeEvents = event->next;
  return event;
}

// An address inside the pool goes back on the free list; one outside came from new and is deleted.
// Open relies on this too: it sets eventPool first, then frees each element to fill the list.
void SEModule_base::FreeEvent(SeEvent* event) {
  const auto at = reinterpret_cast<uintptr_t>(event);
  const auto first = reinterpret_cast<uintptr_t>(eventPool);
  if (eventPool == nullptr || at < first || at >= first + kEventPool * sizeof(SeEvent)) {
    delete event;
    return;
  }
  event->next = freeEvents;
  freeEvents = event;
}

// Bypasses the queue: the event lives on the stack, carries the current clock as its stamp and
// goes straight to HandleEvent, which does not free it. The pin index travels in the pointer
// field, as in the host's events.
void SEModule_base::ApplyPinNow(int32_t pin, int32_t value) {
  const FloatMode::Scope mode;  // as the entries run
  SeEvent event{
      m_sample_clock, kEventPinChange, kStep, value, reinterpret_cast<void*>(static_cast<intptr_t>(pin)),
      nullptr};
  HandleEvent(&event);
}

// Resetting the count with the pointer makes a second call harmless and lets HandleEvent reject
// every pin index afterwards.
void SEModule_base::ReleasePins() {
  delete[] m_pins;
  m_pins = nullptr;
  m_pin_count = 0;
}

// Both entries (and ApplyPinNow) run the module under its own floating-point mode: Open builds
// tables and derives times, which must round alike whatever the host left.
intptr_t SEModule_base::DispatchThunk(HostRecord* record, int32_t opcode, int32_t index, int32_t value,
                                      void* ptr, float opt) noexcept {
  const FloatMode::Scope mode;
  auto* module = static_cast<SEModule_base*>(record->object);
  intptr_t result = module->Dispatch(opcode, index, value, ptr, opt);
  // The record is a member of the module, so neither may be used once this delete has run. Close
  // has already run inside Dispatch.
  if (opcode == kOpClose) {
    delete module;
    return 1;
  }
  return result;
}

void SEModule_base::ProcessThunk(HostRecord* record, int32_t bufferOffset, int32_t sampleFrames) noexcept {
  const FloatMode::Scope mode;
  static_cast<SEModule_base*>(record->object)->ProcessBlock(bufferOffset, sampleFrames);
}

intptr_t SEModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  switch (opcode) {
    case kOpOpen:
      Open();
      return 0;
    case kOpClose:
      Close();
      return 0;
    case kOpSetSampleRate:
      SetSampleRate(opt);
      return 0;
    case kOpSetBlockSize:
      SetBlockSize(value);
      return 0;
    case kOpReserved4:
      return QueryReserved4(ptr) ? 1 : 0;
    case kOpReserved5:
      return QueryReserved5(ptr) ? 1 : 0;
    case kOpGetPinInfo:
      return ptr != nullptr && GetPinInfo(index, static_cast<PinInfo*>(ptr)) ? 1 : 0;
    case kOpQueueEvent: {
      if (ptr == nullptr) return 0;
      // An event whose copy cannot be had is dropped.
      SeEvent* event = NewEvent();
      if (event == nullptr) return 0;
      // Only the host's part of the event is copied; the link after it belongs to this list and is
      // set here.
      std::memcpy(event, ptr, kSeEventHostBytes);
      event->next = nullptr;
      InsertEvent(event);
      return 0;
    }
    case kOpResume:
      Resume();
      return 0;
    case kOpGetModuleInfo:
      return ptr != nullptr && GetModuleInfo(static_cast<ModuleInfo*>(ptr)) ? 1 : 0;
    case kOpIsIdle:
      return next_event == nullptr ? 1 : 0;
    case kOpGetVersion:
      return kDispatchVersion;
    default:
      return 0;
  }
}

intptr_t SEModule_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (m_host_callback == nullptr) return 0;
  return m_host_callback(&m_host_record, opcode, index, value, ptr, opt);
}

// Does not check the index; HandleEvent does so before calling.
SEPin* SEModule_base::GetPin(int32_t index) {
  SE_ASSERT(m_pins != 0);
  return &m_pins[index];
}

// Cleared first, so a field that GetPinInfo leaves alone reads as null or 0, not as the previous
// pin's value.
bool SEModule_base::DescribePin(int32_t index, PinInfo& info) {
  std::memset(&info, 0, sizeof(info));
  return GetPinInfo(index, &info);
}

void SEModule_base::Open() {
  m_sample_clock = static_cast<uint32_t>(CallHost(kHostGetSampleClock));
  int32_t count = static_cast<int32_t>(CallHost(kHostGetPinCount));
  if (count < 0) count = 0;
  // Drops the table of an earlier Open, which would otherwise leak.
  ReleasePins();
  m_pins = new (std::nothrow) SEPin[count];
  if (eventPool == nullptr) {
    eventPool = new (std::nothrow) SeEvent[kEventPool];
    for (int32_t i = 0; eventPool != nullptr && i < kEventPool; ++i) FreeEvent(&eventPool[i]);
  }
  if (m_pins == nullptr) return;  // no pins: events are ignored, the module stays silent
  m_pin_count = count;

  // The module is asked about index `count` once too; that answer is unused.
  PinInfo info;
  int32_t i = 0;
  // Stops at the first index the module refuses or at the host's count. With three pins described
  // and a count of 5, i ends at 3.
  for (; DescribePin(i, info) && i < count; ++i) {
    m_pins[i].Init(this, i, info.datatype, info.variable);
  }
  // The loop's last question overwrote info, so the last described pin is asked for again. If it
  // is self-duplicating, the remaining pins (3 and 4 in that example) take its datatype without a
  // variable; otherwise they get -1, which is no PinDatatype.
  DescribePin(i - 1, info);
  const bool duplicating = (info.flags & kFlagSelfDuplicating) != 0;
  for (; i < count; ++i) {
    if (duplicating) {
      m_pins[i].Init(this, i, info.datatype, nullptr);
    } else {
      m_pins[i].Init(this, i, -1, nullptr);
    }
  }
}

void SEModule_base::InsertEvent(SeEvent* p_event) {
  SE_ASSERT(p_event->time_stamp >= SampleClock());
  // Without the check an event for the past takes effect at the next frame.
  if (p_event->time_stamp < m_sample_clock) p_event->time_stamp = m_sample_clock;
  // Passing over equal stamps keeps events for the same frame in order of arrival, so the later of
  // two changes wins.
  SeEvent** link = &next_event;
  while (*link != nullptr && (*link)->time_stamp <= p_event->time_stamp) link = &(*link)->next;
  p_event->next = *link;
  *link = p_event;
}

// Alternates between rendering up to the next event and handling it. With the clock at 1000, 64
// frames and an event at 1016, it renders 16 frames, applies the event, then renders 48. An event
// at 1064 stays queued and is handled first in the next block.
void SEModule_base::ProcessBlock(int32_t bufferOffset, int32_t sampleFrames) {
  SE_ASSERT(sampleFrames > 0);
  if (sampleFrames <= 0) return;
  const uint32_t end = m_sample_clock + static_cast<uint32_t>(sampleFrames);
  uint32_t remaining = static_cast<uint32_t>(sampleFrames);
  int32_t offset = bufferOffset;
  while (next_event != nullptr) {
    SeEvent* e = next_event;
    const uint32_t current_sample_clock = m_sample_clock;
    SE_ASSERT(next_event->time_stamp >= current_sample_clock);
    if (e->time_stamp < current_sample_clock) e->time_stamp = current_sample_clock;
    // Distances are taken forward from the clock, so they stay right when
    // the 32-bit clock wraps inside the block.
    const uint32_t ahead = e->time_stamp - current_sample_clock;
    const uint32_t n = ahead < remaining ? ahead : remaining;
    if (n > 0) {
      (this->*m_process)(offset, static_cast<int32_t>(n));
      // Advanced after the call, so during rendering m_sample_clock is the time of the slice's
      // first frame.
      m_sample_clock += n;
      remaining -= n;
      if (remaining == 0) return;
      offset += static_cast<int32_t>(n);
    }
    // Unlinked before it is handled, so the handler may insert events without disturbing this one;
    // those stamped with the current clock are handled before the next slice.
    next_event = e->next;
    HandleEvent(e);
    FreeEvent(e);
  }
  SE_ASSERT_TEXT(remaining > 0, "sampleFrames > 0");
  (this->*m_process)(offset, static_cast<int32_t>(remaining));
  m_sample_clock = end;
}

void SEModule_base::HandleEvent(SeEvent* e) {
  SE_ASSERT(e->time_stamp == SampleClock());
  switch (e->kind) {
    case kEventPinChange: {
      const auto index = static_cast<int32_t>(reinterpret_cast<intptr_t>(e->pointer));
      // The host may only name pins it reported; anything else is ignored.
      if (index >= 0 && index < m_pin_count) GetPin(index)->ApplyChange(e->value1, e->value2);
      break;
    }
    case kEventData:
      // Keeps the low 16 bits as a signed number: 0x1FFFF arrives as -1.
      OnDataEvent(e->time_stamp, e->value1, static_cast<int16_t>(e->value2 & 0xFFFF));
      break;
    default:
      break;
  }
}

// Raising overdue stamps to the new clock keeps the list sorted: with the clock at 500, stamps
// 100, 300 and 700 become 500, 500 and 700.
void SEModule_base::Resume() {
  m_sample_clock = static_cast<uint32_t>(CallHost(kHostGetSampleClock));
  for (SeEvent* e = next_event; e != nullptr; e = e->next) {
    if (e->time_stamp < m_sample_clock) e->time_stamp = m_sample_clock;
  }
}

// Defaults for a module that does not supply its own: notifications do nothing, and the false
// answers reach the host as 0 through Dispatch.
void SEModule_base::OnPinChange(SEPin*) {}
void SEModule_base::Close() {}
void SEModule_base::Reserved6(int32_t, int32_t) {}
void SEModule_base::SetSampleRate(float sampleRate) { m_sample_rate = sampleRate; }
void SEModule_base::SetBlockSize(int32_t blockSize) { m_block_size = blockSize; }
float SEModule_base::SampleRate() { return m_sample_rate; }
int32_t SEModule_base::BlockSize() { return m_block_size; }
bool SEModule_base::GetModuleInfo(ModuleInfo*) { return false; }
bool SEModule_base::GetPinInfo(int32_t, PinInfo*) { return false; }
bool SEModule_base::QueryReserved5(void*) { return false; }
bool SEModule_base::QueryReserved4(void*) { return false; }
void SEModule_base::OnDataEvent(uint32_t, int32_t, int16_t) {}
