// One save of the recording, as "Save" asked for it: the target path, the
// values of the "smpl" chunk, and the use of the snapshot whose frames it
// writes. Plain data: a fixed record, so the audio thread fills and queues it
// without allocating; the save worker reads it and writes the file
// (SaveWorker::WriteFile).
//
// [any] One thread at a time: filled on [audio], read on [worker] once the
// worker took its request (FileRequest::kTaken).
#pragma once

#include <cstdint>
#include <memory>

#include "BufferUse.h"
#include "SaveSnapshot.h"

class FileReader;

struct SaveJob {
  static constexpr int32_t kPathSize = 300;

  // The path, the values and the number of `from`; the snapshot and the
  // file stay.
  void SetValues(const SaveJob& from);
  // Whether `other` writes the same file with the same values (whatever
  // their numbers).
  bool SameValues(const SaveJob& other) const;

  char path[kPathSize] = {};  // zero-terminated; empty: no file
  int32_t rate = 0;           // frames per second
  int32_t frames = 0;
  int32_t startPoint = 0;            // frames
  uint32_t loopStart = 0;            // frames
  uint32_t loopEnd = 0;              // frames
  uint32_t loopType = 99;            // 0 forward, 1 alternating, 2 backward, 99 off
  uint32_t serial = 0;               // the save worker's number of this save (SaveWorker::Landed)
  BufferUse<SaveSnapshot> snapshot;  // the frames to write, once copied
  // The file the module held before this save, for the worker to drop (it
  // may hold the target open).
  std::shared_ptr<FileReader> drop;
};
