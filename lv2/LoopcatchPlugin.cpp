// Loopcatch.lv2's library: two plug-ins, stereo and mono (one input, played
// on both outputs), each instance its own lead, with its file work done off
// the audio thread.
#include <chrono>
#include <iterator>
#include <new>
#include <thread>

#include "../dsp/FloatMode.h"
#include "../sampler/LoadJob.h"
#include "../sampler/Module.h"
#include "../sampler/SampleBuffers.h"
#include "Plugin.h"
#include "SoundFileDecoder.h"

namespace {

// The object Create made.
Module* Typed(void* module) { return static_cast<Module*>(module); }

void ApplyNow(void* module, int32_t pin, int32_t value) { Typed(module)->ApplyPinNow(pin, value); }

// [owner] The module, typed: the file work below uses its public interface.
lv2host::MadeModule Create(modhost::HostCallbackFn callback) {
  // The host's callback, as the module's entry hands it over.
  auto* module = new (std::nothrow) Module(reinterpret_cast<HostCallback>(callback));
  if (module == nullptr) return {nullptr, nullptr, nullptr};
  return {module->Record(), module, ApplyNow};
}

// [worker] What libsndfile reads, at the session's rate; a file that cannot
// be loaded changes nothing.
void* Load(const char* path, int32_t capacity, double sampleRate, std::string& error) {
  lv2host::SoundFileDecoder decoder(capacity, sampleRate);
  LoadJob* job = decoder.Decode(path);
  if (job == nullptr) error = "Loopcatch: " + decoder.Error();
  return job;
}

int32_t Capacity(void* module) { return Typed(module)->BufferFrames(); }

void* Adopt(lv2host::ModuleHost& host, void* job, const char* fileName) {
  Module* module = Typed(host.Made());
  FloatMode::Scope mode;  // as every entry into the module runs
  if (fileName != nullptr) host.SetFile(fileName);
  module->AdoptLoad(*static_cast<LoadJob*>(job), fileName != nullptr);
  return module->DetachRetired();
}

const char* Path(void* job) { return static_cast<LoadJob*>(job)->path.c_str(); }

bool Loaded(void* job) { return static_cast<LoadJob*>(job)->ok; }

void Dispose(void* job, void* replaced) {
  delete static_cast<LoadJob*>(job);
  // A save may still be copying from replaced buffers: they go once it has.
  for (auto* buffers = static_cast<SampleBuffers*>(replaced); buffers != nullptr;) {
    while (buffers->users.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SampleBuffers* next = buffers->nextRetired;
    delete buffers;
    buffers = next;
  }
}

int32_t Frames(void* module) { return Typed(module)->TakeFrames(); }

uint32_t SavesIssued(void* module) { return Typed(module)->SavesIssued(); }

uint32_t SavesLanded(void* module) { return Typed(module)->SavesLanded(); }

bool WriteTake(void* module, const char* path) {
  FloatMode::Scope mode;  // the points round as the module rounds them
  return Typed(module)->WriteTake(path);
}

bool BeginCopy(void* module) {
  FloatMode::Scope mode;  // the points round as the module rounds them
  return Typed(module)->BeginTakeCopy();
}

bool WriteCopy(void* module, const char* path) { return Typed(module)->WriteTakeCopy(path); }

const lv2host::FileSupport kFiles = {Load,   Capacity,    Adopt,       Path,      Loaded,    Dispose,
                                     Frames, SavesIssued, SavesLanded, WriteTake, BeginCopy, WriteCopy};

const lv2host::PluginDescriptor kPlugins[] = {
    lv2host::MakeDescriptor("urn:kestrow:loopcatch", Create, {0, false, nullptr}, &kFiles),
    lv2host::MakeDescriptor("urn:kestrow:loopcatch-mono", Create, {0, true, nullptr}, &kFiles),
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < std::size(kPlugins) ? &kPlugins[index].lv2 : nullptr;
}
