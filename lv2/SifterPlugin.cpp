// Sifter.lv2's library: three plug-ins, with one, two and four Output ports.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

#include "../grain/GrainModule.h"
#include "../grain/SifterPins.h"
#include "Plugin.h"

namespace {

void ApplyNow(void* module, int32_t pin, int32_t value) {
  static_cast<GrainModule*>(module)->ApplyPinNow(pin, value);
}

// [owner] The module; the host reaches it through its record, and through
// ApplyNow for the ring's size at activation.
lv2host::MadeModule Create(modhost::HostCallbackFn callback) {
  // The host's callback, as the module's entry hands it over.
  auto* module = new (std::nothrow) GrainModule(reinterpret_cast<HostCallback>(callback));
  if (module == nullptr) return {nullptr, nullptr, nullptr};
  return {module->Record(), module, ApplyNow};
}

// The latency reported to the host, in frames: the start distance of a grain
// at the settings the plug-in was activated with, (length + 0.5) x (speed +
// allowance) as the grains compute it, the length the grain size in frames
// and the allowance "Latency Factor" in variable-pitch mode. Automating
// pitch or grain size leaves it as it is; "latency_ms" shows the grains' own.
float Latency(const lv2host::ModuleHost& host) {
  const double sizeMs = std::clamp(host.ControlValue(sifter::kGrainSize), 0.0f, 200.0f);
  const double semitones = std::clamp(host.ControlValue(sifter::kPitch), -60.0f, 60.0f);
  const bool variable = host.ControlValue(sifter::kGrainPitch) >= 0.5f;
  const double allowance =
      variable ? std::round(std::clamp(host.ControlValue(sifter::kLatencyFactor), 0.0f, 8.0f)) : 0.0;
  const double length = sizeMs * host.SampleRate() * 0.001;
  return static_cast<float>(std::floor((length + 0.5) * (std::exp2(semitones / 12.0) + allowance)));
}

const lv2host::PluginDescriptor kPlugins[] = {
    lv2host::MakeDescriptor("urn:kestrow:sifter-1", Create, {0, false, Latency}),
    lv2host::MakeDescriptor("urn:kestrow:sifter-2", Create, {1, false, Latency}),
    lv2host::MakeDescriptor("urn:kestrow:sifter-4", Create, {3, false, Latency}),
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < std::size(kPlugins) ? &kPlugins[index].lv2 : nullptr;
}
