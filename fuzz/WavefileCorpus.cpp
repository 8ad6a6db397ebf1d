// Writes the seed corpus for the Wavefile fuzz target into the folder named
// by its one argument: the hand-built files of the reading tests, and a file
// as Wavefile encodes a save.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sampler/Wavefile.h"
#include "tests/sampler/WavefileBytes.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  int count = 0;
  for (const wavebytes::ReadCase& c : wavebytes::ReadCases()) {
    if (!wavebytes::Save(folder + "/" + c.name + ".wav", c.file)) return 1;
    ++count;
  }

  std::vector<float> left;
  std::vector<float> right;
  for (int k = 0; k < 64; ++k) {
    left.push_back(static_cast<float>(k) / 32.0f - 1.0f);
    right.push_back(1.0f - static_cast<float>(k) / 32.0f);
  }
  Wavefile wave(44100);
  wave.sampler.loop.start = 8;
  wave.sampler.loop.end = 40;
  wave.sampler.startPoint = 4;
  unsigned char header[Wavefile::kHeaderBytes];
  wave.EncodeHeader(64, header);
  std::vector<int16_t> samples(2 * 64);
  Wavefile::EncodeFrames(left.data(), right.data(), 64, samples.data());
  wavebytes::Bytes saved(header, header + sizeof header);
  for (const int16_t s : samples) wavebytes::Put16(saved, static_cast<uint16_t>(s));
  if (!wavebytes::Save(folder + "/saved.wav", saved)) return 1;
  ++count;
  std::printf("%d seed files in %s\n", count, folder.c_str());
  return 0;
}
