/*
 * Ties a ContractHost to a record made by a library's entry function and turns typed pin values
 * into its events. The library's registration surrounds the host's life, so a lead request can be
 * looked up in the library while the module is running. Typed setters and defaults end in the
 * host's queue, so they take effect when blocks are processed.
 */
#include "Instance.h"

#include <cstdlib>
#include <cstring>

#include "ModuleLibrary.h"

namespace modhost {

void* Instance::Create(ModuleLibrary& library) {
  void* record = library.Main()(&ContractHost::Callback);
  if (record == nullptr) throw LoadError("'" + library.Path() + "': main returned no instance");
  // Checked before the dispatcher address is read from the record and called.
  if (ReadField<int32_t>(record, RecordLayout::kMagic) != kRecordMagic) {
    throw LoadError("'" + library.Path() + "': main returned a record without the magic number");
  }
  return record;
}

void* Instance::LeadRecord(void* library) {
  // Looked up at each request, so a change of lead is noticed. Null makes the host answer with the
  // asking instance's own record.
  Instance* lead = static_cast<ModuleLibrary*>(library)->Lead();
  return lead != nullptr ? lead->Record() : nullptr;
}

Instance::Registration::Registration(ModuleLibrary& library, Instance* instance)
    : library(library), instance(instance) {
  Enlist(library, instance, true);
}

Instance::Registration::~Registration() { Enlist(library, instance, false); }

void Instance::Enlist(ModuleLibrary& library, Instance* instance, bool in) {
  if (in) {
    library.Register(instance);
  } else {
    library.Unregister(instance);
  }
}

// If Create throws, the finished registration is undone by its own destructor.
Instance::Instance(ModuleLibrary& library, const InstanceSetup& setup)
    : registration(library, this),
      host(Create(library), setup, LeadSource{&Instance::LeadRecord, &library}) {}

Instance::~Instance() = default;

ModuleDescription Instance::ReadDescription(ModuleLibrary& library) {
  void* record = library.Main()(&ContractHost::Callback);
  if (record == nullptr) throw LoadError("'" + library.Path() + "': main returned no instance");
  ModuleDescription d = ContractHost::ReadDescription(record);
  for (PinDescription& pin : d.pins) pin.variable = nullptr;  // the instance is gone
  // No ContractHost owns this record, so it is closed by hand, after the texts have been copied.
  ReadField<DispatchFn>(record, RecordLayout::kDispatcher)(record, kClose, 0, 0, nullptr, 0.0f);
  return d;
}

int32_t Instance::PinIndex(const std::string& name) const {
  for (int32_t i = 0; i < PinCount(); ++i) {
    const PinDescription& pin = Pin(i);
    // Copies share the last pin's name and are passed over; among equal names the lowest index
    // wins.
    if (!pin.isCopy && pin.name == name) return pin.index;
  }
  return -1;
}

void* Instance::Object() const { return ReadField<void*>(Record(), RecordLayout::kObject); }
int32_t Instance::Magic() const { return ReadField<int32_t>(Record(), RecordLayout::kMagic); }
int32_t Instance::Version() const { return ReadField<int32_t>(Record(), RecordLayout::kVersion); }

void Instance::SetFloat(int32_t pin, float value, std::optional<uint32_t> time) {
  int32_t bits;
  // Sends the float's bits, not its rounded value: 1.0 travels as 1065353216, whereas a conversion
  // would turn 0.5 into 0.
  std::memcpy(&bits, &value, sizeof(bits));
  host.Queue(pin, kStep, bits, time);
}

void Instance::SetEnum(int32_t pin, int32_t value, std::optional<uint32_t> time) {
  host.Queue(pin, kStep, value, time);
}

void Instance::SendDefaults(std::optional<uint32_t> time) {
  // Walks the described pins, so self-duplicated copies get no default.
  for (const PinDescription& pin : Description().pins) {
    if (pin.direction == kOut) continue;
    switch (pin.datatype) {
      case kAudio:
        // Audio pins show volts; 1.0 in the buffer stands for 10 V.
        SetAudio(pin.index, std::strtof(pin.defaultValue.c_str(), nullptr) * 0.1f, time);
        break;
      case kFloat:
        SetFloat(pin.index, std::strtof(pin.defaultValue.c_str(), nullptr), time);
        break;
      case kEnum:
      case kBool:
        // A list pin's default is its item's value as a decimal number.
        SetEnum(pin.index, static_cast<int32_t>(std::strtol(pin.defaultValue.c_str(), nullptr, 10)), time);
        break;
      case kText:
        SetText(pin.index, pin.defaultValue, time);
        break;
      default:
        break;
    }
  }
}

}  // namespace modhost
