// Base class of every module instance: owns the host record, the pins, the
// event queue, the sample clock and the current block routine, and turns the
// host's numbered requests into virtual operations.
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

  // The virtual operations, in slot order.
  virtual void OnPinChange(SEPin* pin);
  virtual ~SEModule_base();
  virtual void ProcessBlock(int32_t bufferOffset, int32_t sampleFrames);
  virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  virtual void Open();
  virtual void Close();
  virtual void Reserved6(int32_t, int32_t);
  virtual void SetSampleRate(float sampleRate);
  virtual void SetBlockSize(int32_t blockSize);
  virtual float SampleRate();
  virtual int32_t BlockSize();
  virtual void HandleEvent(SeEvent* event);
  virtual bool GetModuleInfo(ModuleInfo* info);
  virtual bool GetPinInfo(int32_t index, PinInfo* info);
  virtual bool QueryReserved5(void* ptr);
  virtual bool QueryReserved4(void* ptr);
  virtual void Resume();
  virtual void OnDataEvent(uint32_t timeStamp, int32_t value, int16_t value16);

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

  // The C entry points stored in the record.
  static intptr_t DispatchThunk(HostRecord* record, int32_t opcode, int32_t index, int32_t value,
                                void* ptr, float opt);
  static void ProcessThunk(HostRecord* record, int32_t bufferOffset, int32_t sampleFrames);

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
};
