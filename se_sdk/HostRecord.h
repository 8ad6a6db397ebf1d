// The record an instance hands the host, the two entry points in it and the
// numbered requests in both directions.
#pragma once

#include <cstddef>
#include <cstdint>

struct HostRecord;

// The host's function for requests from a module (see HostOpcode).
typedef intptr_t (*HostCallback)(HostRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt);
typedef intptr_t (*DispatchEntry)(HostRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                  float opt);
typedef void (*ProcessEntry)(HostRecord* record, int32_t bufferOffset, int32_t sampleFrames);

// Requests from the host to the module (the dispatch entry).
enum DispatchOpcode : int32_t {
  kOpOpen = 0,
  kOpClose = 1,
  kOpSetSampleRate = 2,
  kOpSetBlockSize = 3,
  kOpReserved4 = 4,
  kOpReserved5 = 5,
  kOpGetPinInfo = 6,
  kOpQueueEvent = 7,
  kOpResume = 8,
  kOpGetModuleInfo = 9,
  kOpIsIdle = 10,
  kOpGetVersion = 11,
};

// Requests from the module to the host (HostCallback).
enum HostOpcode : int32_t {
  kHostSetPinStatus = 0,
  kHostIsPinConnected = 1,
  kHostFetchPinText = 2,
  kHostGetSampleClock = 3,
  kHostGetPinBuffer = 7,
  kHostGetTimeInfo = 9,
  kHostRequestSleep = 10,
  kHostGetLeadInstance = 12,
  kHostGetPinCount = 14,
  kHostGetPinFilePath = 16,
};

constexpr int32_t kHostRecordMagic = 0x5345507B;  // "{PES" in memory order
constexpr int32_t kHostRecordVersion = 1;
constexpr intptr_t kDispatchVersion = 1000;

// 108 bytes on 32-bit targets; address fields are pointer-sized elsewhere.
struct HostRecord {
  int32_t magic;
  DispatchEntry dispatcher;
  int32_t reserved1[3];
  int32_t reserved2[3];
  void* object;
  int32_t reserved3;
  int32_t version;
  ProcessEntry process;
  int32_t reserved4[15];
};

#if INTPTR_MAX == INT32_MAX
static_assert(sizeof(HostRecord) == 108, "HostRecord is 108 bytes");
static_assert(offsetof(HostRecord, magic) == 0);
static_assert(offsetof(HostRecord, dispatcher) == 4);
static_assert(offsetof(HostRecord, reserved2) == 20);
static_assert(offsetof(HostRecord, object) == 32);
static_assert(offsetof(HostRecord, reserved3) == 36);
static_assert(offsetof(HostRecord, version) == 40);
static_assert(offsetof(HostRecord, process) == 44);
#endif
