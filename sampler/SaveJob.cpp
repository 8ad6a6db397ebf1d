/*
 * Copies and compares a save's plain values, so a request can be refilled or matched without
 * touching its handles.
 */
#include "SaveJob.h"

#include <cstring>

void SaveJob::SetValues(const SaveJob& from) {
  std::memcpy(path, from.path, sizeof path);
  rate = from.rate;
  frames = from.frames;
  startPoint = from.startPoint;
  loopStart = from.loopStart;
  loopEnd = from.loopEnd;
  loopType = from.loopType;
  serial = from.serial;
}

bool SaveJob::SameValues(const SaveJob& other) const {
  // Bytes after the path's terminator are copied by SetValues but not compared here.
  return std::strcmp(path, other.path) == 0 && rate == other.rate && frames == other.frames &&
         startPoint == other.startPoint && loopStart == other.loopStart && loopEnd == other.loopEnd &&
         loopType == other.loopType;
}
