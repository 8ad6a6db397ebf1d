#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "PluginInstance.h"

namespace lv2host {

// Worker thread: loads, or frees what a load replaced.
LV2_Worker_Status PluginInstance::Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                       uint32_t size, const void* data) {
  if (size != sizeof(WorkMessage) || files_ == nullptr) return LV2_WORKER_ERR_UNKNOWN;
  WorkMessage message;
  std::memcpy(&message, data, sizeof message);
  if (message.kind == WorkMessage::kDispose) {
    files_->dispose(message.job, message.replaced);
    return LV2_WORKER_SUCCESS;
  }
  std::string error;
  message.job = files_->load(message.path, message.capacity, host_->SampleRate(), error);
  if (message.job == nullptr) {
    lv2_log_error(&logger_, "%s\n", error.c_str());
    return LV2_WORKER_ERR_UNKNOWN;
  }
  if (respond(handle, sizeof message, &message) != LV2_WORKER_SUCCESS) files_->dispose(message.job, nullptr);
  return LV2_WORKER_SUCCESS;
}

// Audio thread, after a run: a finished load becomes the recording; what
// it replaced goes back to the worker to be freed.
LV2_Worker_Status PluginInstance::Respond(uint32_t size, const void* data) {
  if (size != sizeof(WorkMessage) || files_ == nullptr) return LV2_WORKER_ERR_UNKNOWN;
  WorkMessage message;
  std::memcpy(&message, data, sizeof message);
  const bool asFileName = message.kind == WorkMessage::kLoad;
  message.replaced = files_->adopt(*host_, message.job, asFileName ? files_->path(message.job) : nullptr);
  if (asFileName) {
    host_->SetTakeUnsaved(false);
    tellFile_ = true;
  }
  message.kind = WorkMessage::kDispose;
  if (schedule_ != nullptr) schedule_->schedule_work(schedule_->handle, sizeof message, &message);
  return LV2_WORKER_SUCCESS;
}

void PluginInstance::TakeSaveRequest() {
  int32_t stage = kAsked;
  if (!saveStage_.compare_exchange_strong(stage, kTaking, std::memory_order_acquire)) return;
  std::memcpy(saved_.file, host_->File(), sizeof saved_.file);
  saved_.unsaved = host_->TakeUnsaved();
  saved_.copied = false;
  if (saved_.unsaved) {
    // No copy can begin while the save worker has no snapshot ready: the
    // next run tries again.
    if (!files_->beginCopy(host_->Module())) {
      saveStage_.store(kAsked, std::memory_order_release);
      return;
    }
    saved_.copied = true;
  }
  saveStage_.store(kTaken, std::memory_order_release);
}

LV2_State_Status PluginInstance::Save(LV2_State_Store_Function store, LV2_State_Handle handle,
                                      const LV2_Feature* const* features) {
  if (uris_ == nullptr || files_ == nullptr) return LV2_STATE_SUCCESS;
  if (!active_) return StoreState(store, handle, features, false);
  saveStage_.store(kAsked, std::memory_order_release);
  for (int32_t waited = 0; waited < kSaveWaitMs; ++waited) {
    if (saveStage_.load(std::memory_order_acquire) == kTaken) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Withdrawn unless run() took it meanwhile; one that is taking it is done
  // within its first moments.
  for (;;) {
    int32_t stage = kAsked;
    if (saveStage_.compare_exchange_strong(stage, kNoSave, std::memory_order_acq_rel)) {
      return LV2_STATE_ERR_UNKNOWN;
    }
    if (stage == kTaken) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const LV2_State_Status status = StoreState(store, handle, features, true);
  saveStage_.store(kNoSave, std::memory_order_release);
  return status;
}

LV2_State_Status PluginInstance::StoreState(LV2_State_Store_Function store, LV2_State_Handle handle,
                                            const LV2_Feature* const* features, bool fromRun) {
  if (!fromRun) {
    std::memcpy(saved_.file, host_->File(), sizeof saved_.file);
    saved_.unsaved = host_->TakeUnsaved();
    saved_.copied = false;
  }
  const auto* mapPath = Feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
  const auto* makePath = Feature<LV2_State_Make_Path>(features, LV2_STATE__makePath);
  if (saved_.file[0] != '\0') StorePath(store, handle, mapPath, uris_->fileName, saved_.file);
  char* path = nullptr;
  if (saved_.unsaved && makePath != nullptr) path = makePath->path(makePath->handle, "take.wav");
  // A copy begun is ended even without a place to write it.
  const bool written = saved_.copied ? files_->writeCopy(host_->Module(), path)
                                     : path != nullptr && files_->writeTake(host_->Module(), path);
  if (written) StorePath(store, handle, mapPath, uris_->take, path);
  std::free(path);
  return LV2_STATE_SUCCESS;
}

// Not beside run(): the saved take (else the file) is loaded here, off the
// audio thread, and becomes the recording before the next run.
LV2_State_Status PluginInstance::Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                         const LV2_Feature* const* features) {
  if (uris_ == nullptr || files_ == nullptr) return LV2_STATE_SUCCESS;
  const auto* mapPath = Feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
  const std::string file = RetrievePath(retrieve, handle, mapPath, uris_->fileName);
  const std::string take = RetrievePath(retrieve, handle, mapPath, uris_->take);
  const std::string& load = take.empty() ? file : take;
  if (load.empty()) return LV2_STATE_SUCCESS;
  std::string error;
  void* job = files_->load(load.c_str(), files_->capacity(host_->Module()), host_->SampleRate(), error);
  if (job == nullptr) {
    lv2_log_error(&logger_, "%s\n", error.c_str());
    return LV2_STATE_ERR_UNKNOWN;
  }
  files_->dispose(job, files_->adopt(*host_, job, file.c_str()));
  host_->SetTakeUnsaved(!take.empty());
  tellFile_ = true;
  return LV2_STATE_SUCCESS;
}

void PluginInstance::StorePath(LV2_State_Store_Function store, LV2_State_Handle handle,
                               const LV2_State_Map_Path* mapPath, LV2_URID key, const char* path) {
  char* abstract = mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, path) : nullptr;
  const char* value = abstract != nullptr ? abstract : path;
  store(handle, key, value, std::strlen(value) + 1, uris_->atomPath,
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  std::free(abstract);
}

std::string PluginInstance::RetrievePath(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                         const LV2_State_Map_Path* mapPath, LV2_URID key) {
  size_t size = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  const auto* value = static_cast<const char*>(retrieve(handle, key, &size, &type, &flags));
  if (value == nullptr || type != uris_->atomPath || size == 0) return {};
  const std::string stored(value, strnlen(value, size));
  char* absolute = mapPath != nullptr ? mapPath->absolute_path(mapPath->handle, stored.c_str()) : nullptr;
  std::string path = absolute != nullptr ? absolute : stored;
  std::free(absolute);
  return path;
}

}  // namespace lv2host
