// One pin of an instance, bound to a module variable by datatype.
#pragma once

#include <cstdint>

class SEModule_base;

enum PinStatus : int32_t {
  kStatic = 0,
  kStep = 1,
  kStreaming = 2,
};

class SEPin {
 public:
  SEPin() = default;
  virtual ~SEPin() = default;

  // Binds the pin; without a variable it uses its own storage (see the .cpp).
  void Init(SEModule_base* module, int32_t index, int32_t datatype, void* variable);
  // Applies a PinChange event and tells the module. Audio thread.
  void ApplyChange(int32_t status, int32_t value);
  // Announces that this output carries `status` from sample-clock `time` on.
  void TransmitStatus(uint32_t time, int32_t status);
  bool IsConnected();

  int32_t Index() const { return m_index; }
  int32_t Status() const { return m_status; }
  void* Variable() const { return m_variable; }

 private:
  void* m_variable = nullptr;
  SEModule_base* m_module = nullptr;
  int32_t m_index = -1;
  int32_t m_status = kStatic;
  int32_t m_datatype = -1;
  union {
    int16_t asEnum;
    uint8_t asBool;
    float asFloat;
    float* asBuffer;
    uint8_t bytes[sizeof(void*)];
  } m_local{};
};
