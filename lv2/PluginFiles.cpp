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
  if (size != sizeof(WorkMessage) || files == nullptr) return LV2_WORKER_ERR_UNKNOWN;
  WorkMessage message;
  std::memcpy(&message, data, sizeof message);
  if (message.kind == WorkMessage::kDispose) {
    files->dispose(message.job, message.replaced);
    return LV2_WORKER_SUCCESS;
  }
  std::string error;
  message.job = files->load(message.path, message.capacity, host->SampleRate(), error);
  if (message.job == nullptr) {
    lv2_log_error(&logger, "%s\n", error.c_str());
    return LV2_WORKER_ERR_UNKNOWN;
  }
  if (respond(handle, sizeof message, &message) != LV2_WORKER_SUCCESS) files->dispose(message.job, nullptr);
  return LV2_WORKER_SUCCESS;
}

// [audio] After a run: a finished load becomes the recording; what
// it replaced goes back to the worker to be freed. While a state save holds
// the module the load waits for the next run.
LV2_Worker_Status PluginInstance::Respond(uint32_t size, const void* data) {
  if (size != sizeof(WorkMessage) || files == nullptr) return LV2_WORKER_ERR_UNKNOWN;
  WorkMessage message;
  std::memcpy(&message, data, sizeof message);
  if (Enter()) {
    Adopt(message);
    Leave();
  } else if (deferredCount < kMostDeferred) {
    deferred[deferredCount++] = message;
  } else if (schedule != nullptr) {
    // More loads than the few a save's moment can hold: this one is dropped.
    message.kind = WorkMessage::kDispose;
    message.replaced = nullptr;
    schedule->schedule_work(schedule->handle, sizeof message, &message);
  }
  return LV2_WORKER_SUCCESS;
}

void PluginInstance::Adopt(WorkMessage message) {
  const bool asFileName = message.kind == WorkMessage::kLoad;
  const bool loaded = files->loaded(message.job);
  message.replaced = files->adopt(*host, message.job, asFileName ? files->path(message.job) : nullptr);
  if (asFileName) {
    tellFile = true;
    savePending = false;  // a save to the file named before
  }
  // A load that failed leaves the take as it was; a new file name that did
  // not load holds it no more than before.
  if (loaded || asFileName) host->TakeChanged();
  if (loaded) host->TakeInFile(host->TakeVersion());
  message.kind = WorkMessage::kDispose;
  if (schedule != nullptr) schedule->schedule_work(schedule->handle, sizeof message, &message);
}

void PluginInstance::CheckSaveLanded() {
  if (!savePending) return;
  const auto ahead = static_cast<int32_t>(files->savesLanded(host->Made()) - saveWanted);
  if (ahead < 0) return;
  host->TakeInFile(saveVersion);
  savePending = false;
}

void PluginInstance::TakeSaveRequest() {
  // No copy can begin while the save worker has no snapshot ready: the
  // next run tries again.
  if (Capture()) access.fetch_xor(kAsked | kTaken, std::memory_order_acq_rel);
}

bool PluginInstance::Capture() {
  std::memcpy(saved.file, host->File(), sizeof saved.file);
  saved.unsaved = host->TakeUnsaved();
  saved.version = host->TakeVersion();
  saved.frames = files->frames(host->Made());
  saved.copied = false;
  if (!saved.unsaved || saved.frames <= 0) return true;
  saved.copied = files->beginCopy(host->Made());
  return saved.copied;
}

LV2_State_Status PluginInstance::Save(LV2_State_Store_Function store, LV2_State_Handle handle,
                                      const LV2_Feature* const* features) {
  if (uris == nullptr || files == nullptr) return LV2_STATE_SUCCESS;
  using Clock = std::chrono::steady_clock;
  const double blocks = kSaveWaitBlocks * host->BlockSize() / rate;
  const double wait = active ? std::clamp(blocks, kLeastSaveWait, kMostSaveWait) : 0.0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
  access.fetch_or(kAsked, std::memory_order_acq_rel);
  for (;;) {
    if ((access.load(std::memory_order_acquire) & kTaken) != 0) break;
    if (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    // No run took it: the module is the save's while no run holds it.
    uint32_t asked = kAsked;
    if (access.compare_exchange_strong(asked, kClaimed, std::memory_order_acq_rel)) {
      const bool ready = Capture();
      LV2_State_Status status = LV2_STATE_SUCCESS;
      // Without a copy (no snapshot ready) the take is read while the claim holds.
      if (!ready) status = StoreState(store, handle, features);
      access.store(0, std::memory_order_release);
      return ready ? StoreState(store, handle, features) : status;
    }
    std::this_thread::yield();  // a run holds the module: it takes the request, or ends
  }
  const LV2_State_Status status = StoreState(store, handle, features);
  access.fetch_and(~kTaken, std::memory_order_release);
  return status;
}

LV2_State_Status PluginInstance::StoreState(LV2_State_Store_Function store, LV2_State_Handle handle,
                                            const LV2_Feature* const* features) {
  const auto* mapPath = Feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
  const auto* makePath = Feature<LV2_State_Make_Path>(features, LV2_STATE__makePath);
  if (saved.file[0] != '\0') StorePath(store, handle, mapPath, uris->fileName, saved.file);
  if (!saved.unsaved || saved.frames <= 0) return LV2_STATE_SUCCESS;
  std::error_code error;
  if (saved.version == stateVersion && !stateTake.empty() &&
      std::filesystem::is_regular_file(stateTake, error)) {
    // The take as the last state save wrote it: the host keeps that file.
    if (saved.copied) files->writeCopy(host->Made(), nullptr);
    StorePath(store, handle, mapPath, uris->take, stateTake.c_str());
    return LV2_STATE_SUCCESS;
  }
  char* path = makePath != nullptr ? makePath->path(makePath->handle, "take.wav") : nullptr;
  // A copy begun is ended even without a place to write it.
  const bool written = saved.copied ? files->writeCopy(host->Made(), path)
                                    : path != nullptr && files->writeTake(host->Made(), path);
  if (!written) {
    std::free(path);
    return makePath == nullptr ? LV2_STATE_ERR_NO_FEATURE : LV2_STATE_ERR_NO_SPACE;
  }
  StorePath(store, handle, mapPath, uris->take, path);
  stateTake = path;
  stateVersion = saved.version;
  std::free(path);
  return LV2_STATE_SUCCESS;
}

// [host] Not beside run(): the saved take (else the file) is loaded here,
// off the audio thread, and becomes the recording before the next run.
LV2_State_Status PluginInstance::Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                         const LV2_Feature* const* features) {
  host->Rebaseline();
  if (uris == nullptr || files == nullptr) return LV2_STATE_SUCCESS;
  const auto* mapPath = Feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
  const std::string file = RetrievePath(retrieve, handle, mapPath, uris->fileName);
  const std::string take = RetrievePath(retrieve, handle, mapPath, uris->take);
  const std::string& load = take.empty() ? file : take;
  if (load.empty()) return LV2_STATE_SUCCESS;
  std::string error;
  void* job = files->load(load.c_str(), capacity, host->SampleRate(), error);
  if (job == nullptr) {
    lv2_log_error(&logger, "%s\n", error.c_str());
    return LV2_STATE_ERR_UNKNOWN;
  }
  const bool loaded = files->loaded(job);
  files->dispose(job, files->adopt(*host, job, file.c_str()));
  host->TakeChanged();
  if (take.empty() && loaded) host->TakeInFile(host->TakeVersion());
  if (!take.empty() && loaded) {
    // Saved again unchanged, the take is this file.
    stateTake = take;
    stateVersion = host->TakeVersion();
  }
  savePending = false;
  tellFile = true;
  return loaded || take.empty() ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
}

void PluginInstance::StorePath(LV2_State_Store_Function store, LV2_State_Handle handle,
                               const LV2_State_Map_Path* mapPath, LV2_URID key, const char* path) {
  char* abstract = mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, path) : nullptr;
  const char* value = abstract != nullptr ? abstract : path;
  store(handle, key, value, std::strlen(value) + 1, uris->atomPath, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  std::free(abstract);
}

std::string PluginInstance::RetrievePath(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                         const LV2_State_Map_Path* mapPath, LV2_URID key) {
  size_t size = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  const auto* value = static_cast<const char*>(retrieve(handle, key, &size, &type, &flags));
  if (value == nullptr || type != uris->atomPath || size == 0) return {};
  const std::string stored(value, strnlen(value, size));
  char* absolute = mapPath != nullptr ? mapPath->absolute_path(mapPath->handle, stored.c_str()) : nullptr;
  std::string path = absolute != nullptr ? absolute : stored;
  std::free(absolute);
  return path;
}

}  // namespace lv2host
