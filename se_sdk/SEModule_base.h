// Base class of every module instance: owns the host record, the pins, the
// event queue, the sample clock and the current block routine, and turns the
// host's numbered requests into virtual operations.
//
// Threads: the host calls an instance only through the record's two entries,
// the dispatch entry from a host thread (its patch thread) and the process
// entry from its audio thread, possibly different threads but never at the
// same time for one instance, so the frame takes no lock. Order: construction
// (`main`), descriptions, sample rate and block size, Open, then blocks with
// the events queued between them, then Close and destruction.
#pragma once

#include <cstdint>

#include "Descriptions.h"
#include "HostRecord.h"
#include "SEPin.h"
#include "SeEvent.h"

class SEModule_base;

// A block routine of the derived class, called for each stretch of frames
// between events: (bufferOffset, sampleFrames).
typedef void (SEModule_base::*ProcessFunction)(int32_t bufferOffset, int32_t sampleFrames);

class SEModule_base {
 public:
  explicit SEModule_base(HostCallback callback);

  // The virtual operations, in slot order, with the thread that calls each.
  // [audio] Inside ProcessBlock between two block routines: a pin's
  // value or status has changed.
  virtual void OnPinChange(SEPin* pin);
  // [owner] Through the dispatch entry right after Close.
  virtual ~SEModule_base();
  // [audio] Through the process entry, after Open: one block.
  virtual void ProcessBlock(int32_t bufferOffset, int32_t sampleFrames);
  // [owner] Through the dispatch entry: one numbered request. Events ([audio])
  // are queued here too (before Open or between blocks) and copied.
  virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  // [owner] Once after the sample rate and block size, before any block.
  virtual void Open();
  // [owner] After the last block; destruction follows at once.
  virtual void Close();
  virtual void Reserved6(int32_t, int32_t);
  // [owner] Before Open.
  virtual void SetSampleRate(float sampleRate);
  virtual void SetBlockSize(int32_t blockSize);
  // [any] The module's own calls, on the thread each runs on.
  virtual float SampleRate();
  virtual int32_t BlockSize();
  // [audio] Inside ProcessBlock: delivers one due event.
  virtual void HandleEvent(SeEvent* event);
  // [owner] At any time (the module description may be read before Open);
  // GetPinInfo also from Open.
  virtual bool GetModuleInfo(ModuleInfo* info);
  virtual bool GetPinInfo(int32_t index, PinInfo* info);
  virtual bool QueryReserved5(void* ptr);
  virtual bool QueryReserved4(void* ptr);
  // [audio] Between blocks, when the host resumes a sleeping instance.
  virtual void Resume();
  // [audio] From HandleEvent for a data event.
  virtual void OnDataEvent(uint32_t timeStamp, int32_t value, int16_t value16);

  // [owner] Between blocks, for a plug-in host that must size the module's
  // memory outside its audio thread: a pin change (status Step, `value` the
  // event's second value) delivered now, at the current clock, as a block's
  // first event would be. Every other change goes through the queue.
  void ApplyPinNow(int32_t pin, int32_t value);

  HostRecord* Record() { return &m_host_record; }
  uint32_t SampleClock() const { return m_sample_clock; }
  SEPin* GetPin(int32_t index);
  // Pins the host reported at open (self-duplicated copies included).
  int32_t PinCount() const { return m_pin_count; }
  intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  void SetProcessFunction(ProcessFunction routine) { m_process = routine; }
  bool DescribePin(int32_t index, PinInfo& info);
  bool EventPending() const { return next_event != nullptr; }

  // The C entry points stored in the record: the dispatch entry (host thread)
  // and the process entry (audio thread). Nothing is thrown across them.
  static intptr_t DispatchThunk(HostRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) noexcept;
  static void ProcessThunk(HostRecord* record, int32_t bufferOffset, int32_t sampleFrames) noexcept;

 protected:
  void InsertEvent(SeEvent* p_event);
  void DoNothing(int32_t, int32_t) {}

  HostCallback m_host_callback;
  HostRecord m_host_record;
  float m_sample_rate = 44100.0f;
  int32_t m_block_size = 1024;
  SEPin* m_pins = nullptr;
  uint32_t m_sample_clock = 0;
  ProcessFunction m_process;
  SeEvent* next_event = nullptr;
  int32_t m_pin_count = 0;

 private:
  void ReleasePins();
  // [audio] A copy for the queue: a pooled one while any is free, else one
  // from the heap (null when none can be had); and back after delivery.
  SeEvent* NewEvent();
  void FreeEvent(SeEvent* event);

  // Queue entries without an allocation per event: a host that queues up to
  // kEventPool events between deliveries never reaches the heap (events
  // queued before Open do). One block of its own, so that the pool keeps no
  // distance between the fields a block routine reads, allocated at Open
  // after the pins: made at construction, it moved every allocation of an
  // opening module 2 KB on, and 100 Sifter instances ran 4 to 8 % slower on
  // the same instructions (null: no pool).
  static constexpr int32_t kEventPool = 64;
  SeEvent* eventPool = nullptr;
  SeEvent* freeEvents = nullptr;  // the pooled entries not in the queue, linked by `next`
};
