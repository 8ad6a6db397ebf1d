// Drives the probe module through the host layer, as a host would.
#pragma once

#include <memory>

#include "Instance.h"
#include "ModuleLibrary.h"
#include "ProbeModule.h"

inline void* ProbeEntry(modhost::HostCallbackFn callback) {
  // The host's callback type names the record `void*`; the frame's names it
  // HostRecord*: the same function at the boundary.
  return ProbeMain(reinterpret_cast<HostCallback>(callback));
}

// 64-frame blocks with `copies` extra copies of the probe's last pin.
inline modhost::InstanceSetup Blocks64(int32_t copies) {
  modhost::InstanceSetup setup;
  setup.blockSize = 64;
  setup.extraCopies = copies;
  return setup;
}

struct ProbeHost {
  explicit ProbeHost(modhost::InstanceSetup setup = {}, uint32_t clock = 0) {
    probeLog = {};
    instance = std::make_unique<modhost::Instance>(library, setup);
    instance->SetClock(clock);
  }
  ProbeModule& Module() {
    return *static_cast<ProbeModule*>(static_cast<SEModule_base*>(instance->Object()));
  }

  modhost::ModuleLibrary library{&ProbeEntry, "probe"};
  std::unique_ptr<modhost::Instance> instance;
};
