// Sample files read and written the way Loopcatch's loads and saves do it,
// from the pieces alone: FileReader under Wavefile's parsing for a load,
// Wavefile's encoding into a FileWriter for a save.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../sampler/FileReader.h"
#include "../../sampler/FileWriter.h"
#include "../../sampler/Wavefile.h"

struct LoadedWave : Wavefile {
  FileReader reader;

  // CannotOpen when the file cannot be opened, otherwise what Parse answers.
  WaveResult Open(const char* path, bool mayWait = true) {
    return reader.Open(path, mayWait) ? Parse(reader) : WaveResult::CannotOpen;
  }
  int Read(float* left, float* right, int maxFrames) { return Decode(reader, left, right, maxFrames); }
};

// The bytes of a file of `frames` frames of `left` and `right` with the
// records of `wave` (a writing object).
inline std::vector<uint8_t> Encoded(const Wavefile& wave, const float* left, const float* right, int frames) {
  unsigned char header[Wavefile::kHeaderBytes];
  wave.EncodeHeader(static_cast<uint32_t>(frames), header);
  std::vector<int16_t> samples(2 * static_cast<std::size_t>(frames));
  Wavefile::EncodeFrames(left, right, frames, samples.data());
  std::vector<uint8_t> bytes(header, header + sizeof header);
  bytes.resize(sizeof header + samples.size() * sizeof(int16_t));
  if (!samples.empty())
    std::memcpy(bytes.data() + sizeof header, samples.data(), samples.size() * sizeof(int16_t));
  return bytes;
}

// Writes `bytes` in place of `path` through a FileWriter: true when committed.
inline bool SaveThroughWriter(const std::string& path, const std::vector<uint8_t>& bytes) {
  FileWriter writer;
  return writer.Create(path) && writer.Write(bytes.data(), bytes.size()) && writer.Commit();
}
