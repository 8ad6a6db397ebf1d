// The host's own view of the module contract: the records it exchanges with a
// module and the byte offsets of the instance record's fields. The host reads
// the instance record by offset, so it depends on nothing of the frame's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace modhost {

using HostCallbackFn = intptr_t (*)(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                    float opt);
using DispatchFn = intptr_t (*)(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt);
using ProcessFn = void (*)(void* record, int32_t bufferOffset, int32_t sampleFrames);
using MainFn = void* (*)(HostCallbackFn callback);

// Byte offsets in the instance record (108 bytes on 32-bit targets; address
// fields are pointer-sized and naturally aligned on 64-bit ones).
struct RecordLayout {
  static constexpr size_t kMagic = 0;
  static constexpr size_t kDispatcher = sizeof(void*) == 4 ? 4 : 8;
  static constexpr size_t kObject = sizeof(void*) == 4 ? 32 : 40;
  static constexpr size_t kVersion = sizeof(void*) == 4 ? 40 : 52;
  static constexpr size_t kProcess = sizeof(void*) == 4 ? 44 : 56;
};

// [any] The field of type T at `offset` bytes into the instance record.
template <typename T>
T ReadField(const void* record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(T));
  return value;
}

// Bytes into the time record GetTimeInfo answers with: the tempo, a double
// in beats per minute.
constexpr size_t kTimeInfoTempo = 32;

constexpr int32_t kRecordMagic = 0x5345507B;

enum DispatchOp : int32_t {
  kOpen = 0,
  kClose = 1,
  kSetSampleRate = 2,
  kSetBlockSize = 3,
  kGetPinInfo = 6,
  kQueueEvent = 7,
  kResume = 8,
  kGetModuleInfo = 9,
  kIsIdle = 10,
  kGetVersion = 11,
};

enum HostRequest : int32_t {
  kSetPinStatus = 0,
  kIsPinConnected = 1,
  kFetchPinText = 2,
  kGetSampleClock = 3,
  kGetPinBuffer = 7,
  kGetTimeInfo = 9,
  kRequestSleep = 10,
  kGetLeadInstance = 12,
  kGetPinCount = 14,
  kGetPinFilePath = 16,
};

enum Direction : int32_t { kIn = 0, kOut = 1, kParameter = 3 };
enum Datatype : int32_t { kEnum = 0, kText = 1, kBool = 4, kAudio = 5, kFloat = 6 };
enum Status : int32_t { kStatic = 0, kStep = 1, kStreaming = 2 };
enum EventKindCode : int32_t { kPinChange = 0, kData = 2 };
constexpr int32_t kSelfDuplicating = 8;
constexpr int32_t kFileNameFlag = 16;  // a text pin holding a file name

struct ModuleInfoRecord {
  const char* name;
  const char* uniqueId;
  const char* about;
  int32_t flags;
};

struct PinInfoRecord {
  void* variable;
  int32_t direction;
  int32_t datatype;
  const char* name;
  const char* defaultValue;
  const char* extraText;
  int32_t flags;
  int32_t reserved;
};

// The part of an event the host hands over with QueueEvent.
struct EventRecord {
  uint32_t time_stamp;
  int32_t kind;
  int32_t value1;
  int32_t value2;
  void* pointer;
};

#if INTPTR_MAX == INT32_MAX
static_assert(sizeof(PinInfoRecord) == 32);
static_assert(sizeof(EventRecord) == 20);
#endif

}  // namespace modhost
