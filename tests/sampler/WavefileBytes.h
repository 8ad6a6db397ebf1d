// Hand-built sample files for the Wavefile tests and the fuzz corpus: every
// byte written here, independently of the class under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../../sampler/Wavefile.h"

namespace wavebytes {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& out, uint16_t value);
void Put32(Bytes& out, uint32_t value);
void PutId(Bytes& out, const char* id);
Bytes Concat(const std::vector<Bytes>& parts);

// Body of a "fmt " chunk: the 16 standard bytes, then `extra` bytes (for an
// 18-byte chunk the first two are cbSize, 0).
Bytes Fmt(uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bitsPerSample,
          uint32_t extra = 0);
// A 16-bit PCM "fmt " body with the usual rate of 44100 and a correct blockAlign.
Bytes Pcm16(uint16_t channels);

struct Loop {
  uint32_t type;
  uint32_t start;
  uint32_t end;
};
// Body of a "smpl" chunk: 36 header bytes (sampleLoops = loops.size(),
// samplerDataSize = 4 x data.size()), the loop records, then `data`.
Bytes Smpl(const std::vector<Loop>& loops, const std::vector<uint32_t>& data);
// Samples as little-endian 16-bit words.
Bytes Samples(const std::vector<int16_t>& samples);

// A chunk: id, size of `body`, body, and a pad byte when the size is odd.
Bytes Chunk(const char* id, const Bytes& body);
// A chunk header declaring `size`, followed by `body` as it is (a cut-off or
// open-length chunk).
Bytes Declared(const char* id, uint32_t size, const Bytes& body);
// "RIFF", file size - 8, `form`, then the chunks.
Bytes Riff(const std::vector<Bytes>& chunks, const char* form = "WAVE");

// Little-endian words read back from `bytes` at byte `at`.
uint32_t Word32(const Bytes& bytes, std::size_t at);
int16_t Word16(const Bytes& bytes, std::size_t at);

// Whole files through stdio: Save answers false on failure, Load gives the
// bytes (none for a missing file).
bool Save(const std::string& path, const Bytes& bytes);
Bytes Load(const std::string& path);

// A file and what reading it must give.
struct ReadCase {
  std::string name;
  Bytes file;
  int maxFrames;
  WaveResult result;
  std::vector<int16_t> left;  // expected frames, as the file's 16-bit values
  std::vector<int16_t> right;
  uint32_t loopStart;
  uint32_t loopEnd;
  int32_t startPoint;
};

std::vector<ReadCase> ReadCases();

}  // namespace wavebytes
