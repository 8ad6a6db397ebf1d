// Encoding sample files: the header and samples byte for byte, and what the
// encoding gives read back by the parser, from the bytes and from the file a
// FileWriter wrote (the file side of a save is FileWriterTest.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

#include "../../sampler/ByteSource.h"
#include "../../sampler/Wavefile.h"
#include "TestPaths.h"
#include "WaveFiles.h"
#include "WavefileBytes.h"

namespace {

namespace fs = std::filesystem;
using wavebytes::Bytes;
using wavebytes::Word16;
using wavebytes::Word32;

// A fresh folder for the running test.
std::string TestFolder() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return testpaths::FreshFolder((fs::path("wavefile_write") / info->name()).string());
}

// The 116-byte header, written out field by field.
Bytes ExpectedHeader(uint32_t rate, uint32_t samplePeriod, uint32_t dataBytes, uint32_t loopType,
                     uint32_t loopStart, uint32_t loopEnd, int32_t startPoint) {
  Bytes b;
  wavebytes::PutId(b, "RIFF");
  wavebytes::Put32(b, 108 + dataBytes);
  wavebytes::PutId(b, "WAVE");
  wavebytes::PutId(b, "fmt ");
  wavebytes::Put32(b, 16);
  wavebytes::Put16(b, 1);
  wavebytes::Put16(b, 2);
  wavebytes::Put32(b, rate);
  wavebytes::Put32(b, rate * 4);
  wavebytes::Put16(b, 4);
  wavebytes::Put16(b, 16);
  wavebytes::PutId(b, "smpl");
  wavebytes::Put32(b, 64);
  for (uint32_t word :
       {0u, 0u, samplePeriod, 0u, 0u, 0u, 0u, 1u, 4u, 0u, loopType, loopStart, loopEnd, 0u, 0u}) {
    wavebytes::Put32(b, word);
  }
  wavebytes::Put32(b, static_cast<uint32_t>(startPoint));
  wavebytes::PutId(b, "data");
  wavebytes::Put32(b, dataBytes);
  return b;
}

// x x 32767 in single precision, to the nearest whole number with ties to
// even (double-precision nearbyint in the test's default rounding mode),
// limited to the 16-bit range; NaN gives 0.
int16_t Reference(float x) {
  const float v = x * 32767.0f;
  if (std::isnan(v)) return 0;
  const double r = std::nearbyint(static_cast<double>(v));
  return static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, r)));
}

TEST(WavefileWrite, NoFramesGiveTheHeaderAlone) {
  Wavefile wave(44100);
  wave.sampler.startPoint = 3;
  wave.sampler.loop.start = 1;
  wave.sampler.loop.end = 2;
  wave.sampler.loop.type = 1;
  float none = 0.0f;
  EXPECT_EQ(Encoded(wave, &none, &none, 0), ExpectedHeader(44100, 22675, 0, 1, 1, 2, 3));
}

TEST(WavefileWrite, SamplePeriodAndByteRateFollowTheRate) {
  struct Case {
    int rate;
    uint32_t samplesPerSec;
    uint32_t samplePeriod;  // 10^9 / rate, truncated, worked by hand
  };
  const Case cases[] = {{44100, 44100, 22675}, {48000, 48000, 20833}, {96000, 96000, 10416},
                        {22050, 22050, 45351}, {1, 1, 1000000000},    {0, 0, 0},
                        {-44100, 0, 0}};
  for (const Case& c : cases) {
    Wavefile wave(c.rate);
    EXPECT_EQ(wave.sampler.samplePeriod, c.samplePeriod) << c.rate;
    float none = 0.0f;
    EXPECT_EQ(Encoded(wave, &none, &none, 0), ExpectedHeader(c.samplesPerSec, c.samplePeriod, 0, 0, 0, 0, 0))
        << c.rate;
  }
}

TEST(WavefileWrite, SamplesAreScaledRoundedToEvenAndSaturated) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x;
    int16_t sample;  // worked by hand
  };
  const Case cases[] = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.5f, 16384},  // 16383.5 to even
      {-0.5f, -16384},
      {0.25f, 8192},
      {0.0f, 0},
      {-0.0f, 0},
      {1e-6f, 0},
      {2.0f, 32767},
      {-2.0f, -32768},
      {1.0000153f, 32767},  // 32767.5 rounds up, saturates
      {-1.00001f, -32767},
      {-1.00004f, -32768},
      {inf, 32767},
      {-inf, -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {1e30f, 32767},
      {-1e30f, -32768},
  };
  const int n = static_cast<int>(std::size(cases));
  std::vector<float> left(n);
  std::vector<float> right(n);
  for (int k = 0; k < n; ++k) {
    left[k] = cases[k].x;
    right[k] = -cases[n - 1 - k].x;
  }
  const Wavefile wave(48000);
  const Bytes file = Encoded(wave, left.data(), right.data(), n);
  ASSERT_EQ(file.size(), 116u + 4u * n);
  EXPECT_EQ(Word32(file, 4), 108u + 4u * n);
  EXPECT_EQ(Word32(file, 112), 4u * n);
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(Word16(file, 116 + 4 * k), cases[k].sample) << "left " << cases[k].x;
    // -NaN and -0 go to 0 too; negating the others mirrors them except at the saturation limit.
    EXPECT_EQ(Word16(file, 118 + 4 * k), Reference(-cases[n - 1 - k].x)) << "right " << -cases[n - 1 - k].x;
  }
}

TEST(WavefileWrite, ExactHalvesRoundToEven) {
  // Values whose product with 32767 is exactly k + 0.5 in single precision.
  std::vector<float> values;
  std::vector<int16_t> expected;
  for (int k = -32768; k < 32767; ++k) {
    const float x = static_cast<float>((k + 0.5) / 32767.0);
    if (x * 32767.0f != static_cast<float>(k + 0.5)) continue;
    values.push_back(x);
    expected.push_back(static_cast<int16_t>(k % 2 == 0 ? k : k + 1));
  }
  ASSERT_GT(values.size(), 1000u);
  const int n = static_cast<int>(values.size());
  const Wavefile wave(44100);
  const Bytes file = Encoded(wave, values.data(), values.data(), n);
  ASSERT_EQ(file.size(), 116u + 4u * n);
  for (int k = 0; k < n; ++k) {
    ASSERT_EQ(Word16(file, 116 + 4 * k), expected[k]) << values[k];
    ASSERT_EQ(Word16(file, 118 + 4 * k), expected[k]) << values[k];
  }
}

// A long take encoded, then written by a FileWriter in pieces of odd sizes
// (as the save worker writes blocks of it): the file holds the encoded bytes
// whole; parsed from the file (as a load reads it) and from the bytes, each
// sample comes back as its 16-bit value / 32768, the points as set.
TEST(WavefileWrite, LongSaveReadsBackFromTheFileAndFromTheBytes) {
  const int n = 70000 + 65536 * 2 + 17;
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> spread(-1.1f, 1.1f);
  std::vector<float> left(n);
  std::vector<float> right(n);
  for (int k = 0; k < n; ++k) {
    left[k] = spread(random);
    right[k] = spread(random);
  }
  Wavefile wave(44100);
  wave.sampler.loop.start = 100;
  wave.sampler.loop.end = 200000;
  wave.sampler.startPoint = 5;
  const Bytes bytes = Encoded(wave, left.data(), right.data(), n);
  ASSERT_EQ(bytes.size(), 116u + 4u * n);
  EXPECT_EQ(Word32(bytes, 4), 108u + 4u * n);
  EXPECT_EQ(Word32(bytes, 112), 4u * n);
  const std::string path = TestFolder() + "/long.wav";
  {
    FileWriter writer;
    ASSERT_TRUE(writer.Create(path));
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 70001);
      ASSERT_TRUE(writer.Write(bytes.data() + at, piece));
      at += piece;
    }
    ASSERT_TRUE(writer.Commit());
  }
  EXPECT_EQ(wavebytes::Load(path), bytes);

  LoadedWave fromFile;
  ASSERT_EQ(fromFile.Open(path.c_str()), WaveResult::Ok);
  ByteSource image(bytes.data(), bytes.size());
  Wavefile fromBytes;
  ASSERT_EQ(fromBytes.Parse(image), WaveResult::Ok);
  for (Wavefile* reader : {static_cast<Wavefile*>(&fromFile), &fromBytes}) {
    EXPECT_EQ(reader->format.samplesPerSec, 44100u);
    EXPECT_EQ(reader->sampler.loop.start, 100u);
    EXPECT_EQ(reader->sampler.loop.end, 200000u);
    EXPECT_EQ(reader->sampler.startPoint, 5);
  }
  std::vector<float> fileL(n);
  std::vector<float> fileR(n);
  std::vector<float> bytesL(n);
  std::vector<float> bytesR(n);
  ASSERT_EQ(fromFile.Read(fileL.data(), fileR.data(), n), n);
  ASSERT_EQ(fromBytes.Decode(image, bytesL.data(), bytesR.data(), n), n);
  for (int k = 0; k < n; ++k) {
    ASSERT_EQ(fileL[k], static_cast<float>(Reference(left[k]) / 32768.0)) << k;
    ASSERT_EQ(fileR[k], static_cast<float>(Reference(right[k]) / 32768.0)) << k;
    ASSERT_EQ(bytesL[k], fileL[k]) << k;
    ASSERT_EQ(bytesR[k], fileR[k]) << k;
  }
}

TEST(WavefileWrite, LoopRecordIsWrittenAsSet) {
  for (uint32_t type : {0u, 1u, 2u, 99u}) {
    Wavefile wave(44100);
    wave.sampler.loop.type = type;
    wave.sampler.loop.start = 10 + type;
    wave.sampler.loop.end = 1000 + type;
    wave.sampler.startPoint = static_cast<int32_t>(5 + type);
    const float frame[1] = {0.25f};
    EXPECT_EQ(Encoded(wave, frame, frame, 1),
              wavebytes::Concat({ExpectedHeader(44100, 22675, 4, type, 10 + type, 1000 + type, 5 + type),
                                 wavebytes::Samples({8192, 8192})}));
  }
}

// The sizes of the largest file that still fits the 32-bit RIFF size, and
// counts beyond it held there (the save refuses such takes).
TEST(WavefileWrite, SizesStopAtTheLargestFileTheRiffSizeDescribes) {
  const Wavefile wave(44100);
  const uint32_t largest = (0xFFFFFFFFu - 108u) / 4u;  // worked by hand: 1073741796 frames
  ASSERT_EQ(Wavefile::kMaxFrames, largest);
  for (uint32_t frames : {largest - 1, largest, largest + 1, 0xFFFFFFFFu}) {
    unsigned char header[Wavefile::kHeaderBytes];
    wave.EncodeHeader(frames, header);
    const Bytes bytes(header, header + sizeof header);
    const uint32_t kept = frames < largest ? frames : largest;
    EXPECT_EQ(Word32(bytes, 112), 4u * kept) << frames;
    EXPECT_EQ(Word32(bytes, 4), 108u + 4u * kept) << frames;
  }
}

}  // namespace
