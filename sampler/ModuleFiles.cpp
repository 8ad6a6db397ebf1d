// Loopcatch: the host's side of the take files (the path the host gives, the
// announcements of a load) and the entries of the LV2 plug-in, which forward
// to TakeFiles.
#include <cstring>

#include "Module.h"
#include "TakeFiles.h"

using namespace loopcatch;

namespace {

// Frame 0 of the inputs a new play would read, in `inputs`; null when the
// pins are not all bound.
const TakeFiles::PlayInputs* PlayInputsAt0(bool bound, const float* start, const float* end,
                                           const float* loop, const float* pitch,
                                           TakeFiles::PlayInputs& inputs) {
  if (!bound) return nullptr;
  inputs = TakeFiles::PlayInputs{start[0], end[0], loop[0], pitch[0]};
  return &inputs;
}

}  // namespace

// [audio] "File Name" changed: the host's openable path, when it fits; one
// that does not is refused (the path becomes empty: nothing loads, "Save"
// writes nothing) rather than cut to another file's name. The host is asked
// with one byte more than fits, so a path that fills it did not fit.
void Module::ReadFilePath() {
  constexpr int32_t kSize = TakeFiles::kPathSize;
  char path[kSize + 1];
  std::memcpy(path, files->Path(), kSize);  // kept when the host writes nothing
  path[kSize] = '\0';
  CallHost(kHostGetPinFilePath, kPinFileName, kSize + 1, path);
  path[kSize] = '\0';
  if (std::strlen(path) >= static_cast<size_t>(kSize)) path[0] = '\0';
  files->SetPath(path);
}

void Module::LoadFile() {
  if (files->LoadFile()) Announce(kPinSamplesOut, SampleClock(), kStep);
}

void Module::StartSave() { files->StartSave(); }

void Module::AdoptLoad(LoadJob& job, bool asFileName) {
  if (store.load() == nullptr) return;
  if (asFileName) ReadFilePath();
  if (files->AdoptLoad(job, asFileName || player.edit == 0)) Announce(kPinSamplesOut, SampleClock(), kStep);
}

SampleBuffers* Module::DetachRetired() { return files->DetachRetired(); }
uint32_t Module::SavesIssued() const { return files->SavesIssued(); }
uint32_t Module::SavesLanded() const { return files->SavesLanded(); }

bool Module::WriteTake(const char* path) {
  TakeFiles::PlayInputs inputs;
  return files->WriteTake(path,
                          PlayInputsAt0(pinsBound, startPointIn, endPointIn, loopPointIn, pitchIn, inputs));
}

bool Module::BeginTakeCopy() {
  TakeFiles::PlayInputs inputs;
  return files->BeginTakeCopy(
      PlayInputsAt0(pinsBound, startPointIn, endPointIn, loopPointIn, pitchIn, inputs));
}

bool Module::WriteTakeCopy(const char* path) { return files->WriteTakeCopy(path); }
