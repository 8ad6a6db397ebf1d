#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "PluginInstance.h"

namespace lv2host {

// [worker] Loads, or frees what a load replaced.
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

// [audio] After a run: a finished load becomes the recording; what
// it replaced goes back to the worker to be freed. While a state save holds
// the module the load waits for the next run.
LV2_Worker_Status PluginInstance::Respond(uint32_t size, const void* data) {
  if (size != sizeof(WorkMessage) || files_ == nullptr) return LV2_WORKER_ERR_UNKNOWN;
  WorkMessage message;
  std::memcpy(&message, data, sizeof message);
  if (Enter()) {
    Adopt(message);
    Leave();
  } else if (deferredCount_ < kMostDeferred) {
    deferred_[deferredCount_++] = message;
  } else if (schedule_ != nullptr) {
    // More loads than the few a save's moment can hold: this one is dropped.
    message.kind = WorkMessage::kDispose;
    message.replaced = nullptr;
    schedule_->schedule_work(schedule_->handle, sizeof message, &message);
  }
  return LV2_WORKER_SUCCESS;
}

void PluginInstance::Adopt(WorkMessage message) {
  const bool asFileName = message.kind == WorkMessage::kLoad;
  const bool loaded = files_->loaded(message.job);
  message.replaced = files_->adopt(*host_, message.job, asFileName ? files_->path(message.job) : nullptr);
  if (asFileName) {
    tellFile_ = true;
    savePending_ = false;  // a save to the file named before
  }
  // A load that failed leaves the take as it was; a new file name that did
  // not load holds it no more than before.
  if (loaded || asFileName) host_->TakeChanged();
  if (loaded) host_->TakeInFile(host_->TakeVersion());
  message.kind = WorkMessage::kDispose;
  if (schedule_ != nullptr) schedule_->schedule_work(schedule_->handle, sizeof message, &message);
}

void PluginInstance::CheckSaveLanded() {
  if (!savePending_) return;
  const auto ahead = static_cast<int32_t>(files_->savesLanded(host_->Made()) - saveWanted_);
  if (ahead < 0) return;
  host_->TakeInFile(saveVersion_);
  savePending_ = false;
}

void PluginInstance::TakeSaveRequest() {
  // No copy can begin while the save worker has no snapshot ready: the
  // next run tries again.
  if (Capture()) access_.fetch_xor(kAsked | kTaken, std::memory_order_acq_rel);
}

bool PluginInstance::Capture() {
  std::memcpy(saved_.file, host_->File(), sizeof saved_.file);
  saved_.unsaved = host_->TakeUnsaved();
  saved_.version = host_->TakeVersion();
  saved_.frames = files_->frames(host_->Made());
  saved_.copied = false;
  if (!saved_.unsaved || saved_.frames <= 0) return true;
  saved_.copied = files_->beginCopy(host_->Made());
  return saved_.copied;
}

LV2_State_Status PluginInstance::Save(LV2_State_Store_Function store, LV2_State_Handle handle,
                                      const LV2_Feature* const* features) {
  if (uris_ == nullptr || files_ == nullptr) return LV2_STATE_SUCCESS;
  using Clock = std::chrono::steady_clock;
  const double blocks = kSaveWaitBlocks * host_->BlockSize() / rate_;
  const double wait = active_ ? std::clamp(blocks, kLeastSaveWait, kMostSaveWait) : 0.0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
  access_.fetch_or(kAsked, std::memory_order_acq_rel);
  for (;;) {
    if ((access_.load(std::memory_order_acquire) & kTaken) != 0) break;
    if (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    // No run took it: the module is the save's while no run holds it.
    uint32_t asked = kAsked;
    if (access_.compare_exchange_strong(asked, kClaimed, std::memory_order_acq_rel)) {
      const bool ready = Capture();
      LV2_State_Status status = LV2_STATE_SUCCESS;
      // Without a copy (no snapshot ready) the take is read while the claim holds.
      if (!ready) status = StoreState(store, handle, features);
      access_.store(0, std::memory_order_release);
      return ready ? StoreState(store, handle, features) : status;
    }
    std::this_thread::yield();  // a run holds the module: it takes the request, or ends
  }
  const LV2_State_Status status = StoreState(store, handle, features);
  access_.fetch_and(~kTaken, std::memory_order_release);
  return status;
}

LV2_State_Status PluginInstance::StoreState(LV2_State_Store_Function store, LV2_State_Handle handle,
                                            const LV2_Feature* const* features) {
  const auto* mapPath = Feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
  const auto* makePath = Feature<LV2_State_Make_Path>(features, LV2_STATE__makePath);
  if (saved_.file[0] != '\0') StorePath(store, handle, mapPath, uris_->fileName, saved_.file);
  if (!saved_.unsaved || saved_.frames <= 0) return LV2_STATE_SUCCESS;
  std::error_code error;
  if (saved_.version == stateVersion_ && !stateTake_.empty() &&
      std::filesystem::is_regular_file(stateTake_, error)) {
    // The take as the last state save wrote it: the host keeps that file.
    if (saved_.copied) files_->writeCopy(host_->Made(), nullptr);
    StorePath(store, handle, mapPath, uris_->take, stateTake_.c_str());
    return LV2_STATE_SUCCESS;
  }
  char* path = makePath != nullptr ? makePath->path(makePath->handle, "take.wav") : nullptr;
  // A copy begun is ended even without a place to write it.
  const bool written = saved_.copied ? files_->writeCopy(host_->Made(), path)
                                     : path != nullptr && files_->writeTake(host_->Made(), path);
  if (!written) {
    std::free(path);
    return makePath == nullptr ? LV2_STATE_ERR_NO_FEATURE : LV2_STATE_ERR_NO_SPACE;
  }
  StorePath(store, handle, mapPath, uris_->take, path);
  stateTake_ = path;
  stateVersion_ = saved_.version;
  std::free(path);
  return LV2_STATE_SUCCESS;
}

// [host] Not beside run(): the saved take (else the file) is loaded here,
// off the audio thread, and becomes the recording before the next run.
LV2_State_Status PluginInstance::Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                         const LV2_Feature* const* features) {
  host_->Rebaseline();
  if (uris_ == nullptr || files_ == nullptr) return LV2_STATE_SUCCESS;
  const auto* mapPath = Feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
  const std::string file = RetrievePath(retrieve, handle, mapPath, uris_->fileName);
  const std::string take = RetrievePath(retrieve, handle, mapPath, uris_->take);
  const std::string& load = take.empty() ? file : take;
  if (load.empty()) return LV2_STATE_SUCCESS;
  std::string error;
  void* job = files_->load(load.c_str(), capacity_, host_->SampleRate(), error);
  if (job == nullptr) {
    lv2_log_error(&logger_, "%s\n", error.c_str());
    return LV2_STATE_ERR_UNKNOWN;
  }
  const bool loaded = files_->loaded(job);
  files_->dispose(job, files_->adopt(*host_, job, file.c_str()));
  host_->TakeChanged();
  if (take.empty() && loaded) host_->TakeInFile(host_->TakeVersion());
  if (!take.empty() && loaded) {
    // Saved again unchanged, the take is this file.
    stateTake_ = take;
    stateVersion_ = host_->TakeVersion();
  }
  savePending_ = false;
  tellFile_ = true;
  return loaded || take.empty() ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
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
