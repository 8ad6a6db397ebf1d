/*
 * Gives a module's pins their storage and carries changes in both directions. Init picks where a
 * pin's value lives, ApplyChange writes a new value there by datatype and then calls the module's
 * OnPinChange, and status and connection queries go out through the module's CallHost. A change on
 * an audio pin touches only its status, since the variable holds a buffer address and the samples
 * themselves never pass through here.
 */
#include "SEPin.h"

#include <cstring>

#include "Descriptions.h"
#include "HostRecord.h"
#include "SEModule_base.h"

void SEPin::Init(SEModule_base* module, int32_t index, int32_t datatype, void* variable) {
  m_module = module;
  m_index = index;
  m_datatype = datatype;
  m_status = kStatic;
  m_local = {};
  m_variable = variable;
  if (variable != nullptr) return;
  switch (datatype) {
    case kDtEnum:
    case kDtBool:
    case kDtFloat:
      m_variable = &m_local;
      break;
    case kDtAudio:
      // Copies of a self-duplicating pin have no module variable: the buffer
      // address the host gives stays theirs for life.
      m_local.asBuffer = reinterpret_cast<float*>(module->CallHost(kHostGetPinBuffer, index));
      m_variable = &m_local;
      break;
    default:
      break;  // Text and unknown datatypes: no variable
  }
}

void SEPin::ApplyChange(int32_t status, int32_t value) {
  m_status = status;
  if (m_variable != nullptr) {
    switch (m_datatype) {
      case kDtEnum:
        *static_cast<int16_t*>(m_variable) = static_cast<int16_t>(value & 0xFFFF);
        break;
      case kDtBool:
        *static_cast<uint8_t*>(m_variable) = value != 0 ? 1 : 0;
        break;
      case kDtFloat:
        // The event carries the float's bit pattern in an integer, so 0x3F800000 arrives as 1.0f.
        std::memcpy(m_variable, &value, sizeof(float));
        break;
      default:
        break;
    }
  }
  if (m_datatype == kDtText && m_module != nullptr) {
    m_module->CallHost(kHostFetchPinText, m_index, value);
  }
  if (m_module != nullptr) m_module->OnPinChange(this);
  // Step lasts for the one notification above, while Streaming stays until another change replaces
  // it.
  if (status == kStep) m_status = kStatic;
}

void SEPin::TransmitStatus(uint32_t time, int32_t status) {
  m_module->CallHost(kHostSetPinStatus, m_index, status,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(time)));
}

bool SEPin::IsConnected() { return m_module->CallHost(kHostIsPinConnected, m_index) != 0; }
