// Loopcatch: the sample buffers a lead allocates and its followers share,
// and the lead's published take.
#include <cstring>
#include <new>

#include "../dsp/FloatMode.h"
#include "Module.h"
#include "SampleBuffers.h"
#include "SampleStore.h"
#include "TakeFiles.h"

using namespace loopcatch;

// [owner] The store this instance shares, created on first use.
SampleStore* Module::SharedStore() {
  SampleStore* shared = store.load();
  if (shared != nullptr) return shared;
  auto* created = new (std::nothrow) SampleStore;
  if (created == nullptr) return nullptr;
  // A follower opening before its lead creates the lead's store; both may try.
  if (store.compare_exchange_strong(shared, created)) return created;
  created->Release();
  return shared;
}

void Module::AllocateBuffers() {
  SampleStore* shared = store.load();
  if (shared == nullptr) return;
  const int64_t rate = sampleRateInt > 0 ? sampleRateInt : 0;
  int64_t ceiling = 60 * rate;  // one minute
  if (ceiling > SampleBuffers::kMaxFrames) ceiling = SampleBuffers::kMaxFrames;
  // Negative, NaN and huge values wrap to a large unsigned count: the ceiling.
  int64_t frames =
      static_cast<uint32_t>(FloatMode::Truncate(static_cast<double>(sampleRate) * maxSampleMs * 0.001));
  if (frames == 0) frames = rate;
  if (frames > ceiling) frames = ceiling;
  SampleBuffers* buffers = SampleBuffers::Create(static_cast<int32_t>(frames));
  KeepTake(buffers);
  shared->Install(buffers);
  recorder.UseBuffers(player, buffers);
  files->BuffersReplaced(player.bufferSize);
  shared->FreeRetired();
  PublishTake();
}

// [audio] The take (or the frames written so far of one in progress) moves
// into fresh buffers as far as it fits; UseBuffers then cuts what did not.
void Module::KeepTake(SampleBuffers* buffers) const {
  if (buffers == nullptr || player.bufferL == nullptr) return;
  const int32_t count = player.sampleCount;
  int32_t frames = count > recorder.writeIndex ? count : recorder.writeIndex;
  if (frames > player.bufferSize) frames = player.bufferSize;
  if (frames > buffers->Frames()) frames = buffers->Frames();
  if (frames <= 0) return;
  std::memcpy(buffers->Left(), player.bufferL, static_cast<size_t>(frames) * sizeof(float));
  std::memcpy(buffers->Right(), player.bufferR, static_cast<size_t>(frames) * sizeof(float));
}

void Module::ShareBuffers() {
  SampleStore* shared = store.load();
  if (shared == nullptr) return;
  sharedGeneration = shared->Generation();
  heldBuffers = shared->Acquire();
  recorder.UseBuffers(player, heldBuffers.Get());
}

// [audio] Follower: takes the owner's current buffers when they changed.
void Module::FollowBuffers() {
  if (store.load(std::memory_order_relaxed)->Generation() != sharedGeneration) ShareBuffers();
}

// [audio] The owner's frame count as this instance may use it with its
// buffers.
int32_t Module::OwnerFrames() const {
  const int32_t count = store.load(std::memory_order_relaxed)->SampleCount();
  return count < player.bufferSize ? count : player.bufferSize;
}

void Module::PublishTake() {
  SampleStore* shared = store.load(std::memory_order_relaxed);
  if (isOwner == 1 && shared != nullptr) shared->Publish(player.sampleCount, recorder.recording);
}
