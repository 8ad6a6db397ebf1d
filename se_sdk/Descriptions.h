// Description records a module fills for the host; the frame binds its pins
// from the same pin records.
#pragma once

#include <cstddef>
#include <cstdint>

enum PinDirection : int32_t {
  kDirIn = 0,
  kDirOut = 1,
  kDirParameter = 3,
};

enum PinDatatype : int32_t {
  kDtEnum = 0,
  kDtText = 1,
  kDtBool = 4,
  kDtAudio = 5,
  kDtFloat = 6,
};

// Single bits, so one pin can carry several; test them with &, as Open does for
// kFlagSelfDuplicating.
enum PinFlag : int32_t {
  kFlagSelfDuplicating = 8,
  kFlagFileName = 16,
  kFlag64 = 64,
  kFlagAudioInput = 512,
};

struct ModuleInfo {
  const char* name;
  const char* uniqueId;
  const char* about;
  int32_t flags;
};

// WritePinRow skips a null variable, defaultValue or extraText and zero flags, so whoever asks
// must clear the record first, as DescribePin does.
struct PinInfo {
  void* variable;
  int32_t direction;
  int32_t datatype;
  const char* name;
  const char* defaultValue;
  const char* extraText;
  int32_t flags;
  int32_t reserved;
};

#if INTPTR_MAX == INT32_MAX
// These hold only with 4-byte pointers: variable, direction and datatype put name at 4 + 4 + 4 =
// 12.
static_assert(sizeof(ModuleInfo) == 16);
static_assert(sizeof(PinInfo) == 32, "PinInfo is 32 bytes");
static_assert(offsetof(PinInfo, name) == 12);
static_assert(offsetof(PinInfo, defaultValue) == 16);
static_assert(offsetof(PinInfo, extraText) == 20);
static_assert(offsetof(PinInfo, flags) == 24);
#endif
