#include "Wavefile.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

// The records and the sample data are read and written as they lie in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint32_t kRiffSizeOffset = 4;    // file offset of the RIFF size
constexpr uint32_t kDataSizeOffset = 112;  // file offset of the data size
constexpr uint32_t kSavedChannels = 2;
constexpr uint32_t kBytesPerSample = 2;
// Sampler chunk layout: the loop record ends at 60, the start point at 64.
constexpr uint32_t kLoopEnd = offsetof(SamplerChunk, loop) + sizeof(SampleLoop);
constexpr uint32_t kStartPointEnd = offsetof(SamplerChunk, startPoint) + sizeof(int32_t);
constexpr float kReadScale = 1.0f / 32768.0f;  // 2^-15, exact
constexpr float kWriteScale = 32767.0f;

static_assert(Wavefile::kSavedFrameBytes == kSavedChannels * kBytesPerSample);
static_assert(Wavefile::kHeaderBytes ==
              sizeof(RiffHeader) + 3 * sizeof(ChunkHeader) + sizeof(FormatChunk) + sizeof(SamplerChunk));

bool IdIs(const char (&id)[4], const char* text) { return std::memcmp(id, text, 4) == 0; }

void SetId(char (&id)[4], const char* text) { std::memcpy(id, text, 4); }

// Chunk body plus its pad byte.
uint64_t Padded(uint32_t size) { return uint64_t{size} + (size & 1u); }

// Scales a sample to 16 bits: x 32767 in single precision, rounded to the
// nearest with ties to even, saturated to the 16-bit range; NaN gives 0.
// Rounds through floor, so the thread's rounding mode plays no part.
int16_t ToSample(float x) {
  const float v = x * kWriteScale;
  if (std::isnan(v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  float r = std::floor(v);
  const float fraction = v - r;  // exact: v and r lie within 1 of each other
  if (fraction > 0.5f || (fraction == 0.5f && std::fmod(r, 2.0f) != 0.0f)) r += 1.0f;
  return static_cast<int16_t>(r);
}

// Appends the record `value` to the header being encoded at `at`.
template <typename Record>
void Put(unsigned char*& at, const Record& value) {
  std::memcpy(at, &value, sizeof value);
  at += sizeof value;
}

}  // namespace

Wavefile::Wavefile() {
  std::memset(&riff, 0, sizeof riff);
  SetId(riff.id, "RIFF");
  std::memset(&fmtHeader, 0, sizeof fmtHeader);
  std::memset(&format, 0, sizeof format);
  std::memset(&smplHeader, 0, sizeof smplHeader);
  std::memset(&sampler, 0, sizeof sampler);
  sampler.sampleLoops = 1;
  sampler.samplerDataSize = 4;
  std::memset(&dataHeader, 0, sizeof dataHeader);
}

Wavefile::Wavefile(int rate) : Wavefile() {
  const uint32_t rateInt = rate > 0 ? static_cast<uint32_t>(rate) : 0;
  SetId(riff.formType, "WAVE");
  SetId(fmtHeader.id, "fmt ");
  fmtHeader.size = sizeof(FormatChunk);
  format.formatTag = 1;
  format.channels = kSavedChannels;
  format.samplesPerSec = rateInt;
  format.avgBytesPerSec = rateInt * kSavedFrameBytes;
  format.blockAlign = kSavedFrameBytes;
  format.bitsPerSample = 16;
  SetId(smplHeader.id, "smpl");
  smplHeader.size = sizeof(SamplerChunk);
  sampler.samplePeriod = rateInt > 0 ? static_cast<uint32_t>(1e9 / rateInt) : 0;
  SetId(dataHeader.id, "data");
}

Wavefile::~Wavefile() { delete[] convBuffer; }

WaveResult Wavefile::Parse(WaveSource& source) {
  if (parsed) return WaveResult::CannotOpen;  // once per object
  if (source.Read(&riff, sizeof riff) != sizeof riff || !IdIs(riff.id, "RIFF") ||
      !IdIs(riff.formType, "WAVE"))
    return WaveResult::NotWave;

  // The first chunk of each kind counts; later ones are skipped like unknown
  // chunks: a valid file has one of each, and the first "fmt " is the one
  // that describes the first "data", so a stray later copy cannot change
  // how the samples are taken. Each step leaves the source at the next
  // chunk header, `position`.
  bool haveFmt = false;
  bool haveData = false;
  bool haveSmpl = false;
  uint64_t dataStart = 0;
  uint64_t position = sizeof(RiffHeader);
  while (!(haveFmt && haveData && haveSmpl)) {
    ChunkHeader header;
    if (source.Read(&header, sizeof header) != sizeof header) {
      // No bytes, or a header cut off by the end of the file: the walk is over.
      if (source.Failed()) return WaveResult::ReadError;
      if (!(haveFmt && haveData)) return WaveResult::NoData;
      break;
    }
    position += sizeof header;
    uint64_t skip = Padded(header.size);
    if (IdIs(header.id, "fmt ") && !haveFmt) {
      fmtHeader = header;
      haveFmt = true;
      if (header.size < sizeof(FormatChunk)) return WaveResult::BadFormat;
      if (source.Read(&format, sizeof format) != sizeof format)
        return source.Failed() ? WaveResult::ReadError : WaveResult::NoData;
      if (format.formatTag != 1 || (format.channels != 1 && format.channels != 2) ||
          format.bitsPerSample != 16)
        return WaveResult::BadFormat;
      skip -= sizeof format;
    } else if (IdIs(header.id, "data") && !haveData) {
      if (!haveFmt) return WaveResult::NoData;
      dataHeader = header;
      haveData = true;
      dataStart = position;
      dataEnd = dataStart + header.size;
    } else if (IdIs(header.id, "smpl") && !haveSmpl) {
      smplHeader = header;
      haveSmpl = true;
      const uint32_t got = TakeSampler(source, header.size);
      if (haveFmt && haveData) break;
      skip -= got;
    }
    // A chunk reaching past what can be reached ends the walk like the end of the file.
    if (!source.Skip(skip)) {
      if (!(haveFmt && haveData)) return WaveResult::NoData;
      break;
    }
    position += Padded(header.size);
  }
  if (!source.Seek(dataStart)) return WaveResult::ReadError;
  readOffset = dataStart;
  parsed = true;
  return WaveResult::Ok;
}

uint32_t Wavefile::TakeSampler(WaveSource& source, uint32_t size) {
  const uint32_t wanted = size < sizeof(SamplerChunk) ? size : sizeof(SamplerChunk);
  unsigned char body[sizeof(SamplerChunk)];
  const auto got = static_cast<uint32_t>(source.Read(body, wanted));
  // Only whole fields inside the chunk are taken; the rest keep their
  // defaults. The loop record counts only if the chunk says it holds one (a
  // 36-byte chunk without loops, as other tools write, would otherwise take
  // the next chunk's bytes as points), the start point only if it is this
  // module's sampler data (one loop, then at least the 4 bytes this module
  // writes).
  std::memcpy(&sampler, body, got / 4 * 4);
  if (sampler.sampleLoops < 1 || got < kLoopEnd) std::memset(&sampler.loop, 0, sizeof sampler.loop);
  if (sampler.sampleLoops != 1 || sampler.samplerDataSize < sizeof(int32_t) || got < kStartPointEnd)
    sampler.startPoint = 0;
  return got;
}

int Wavefile::Decode(WaveSource& source, float* left, float* right, int maxFrames) {
  if (!parsed || left == nullptr || right == nullptr || maxFrames <= 0) return 0;
  // Frames of channels x 2 bytes, whatever blockAlign says.
  const uint32_t channels = format.channels;
  const uint64_t frameBytes = channels * kBytesPerSample;
  const uint64_t dataLeft = dataEnd > readOffset ? dataEnd - readOffset : 0;
  const uint64_t wanted = uint64_t(static_cast<uint32_t>(maxFrames)) * frameBytes;
  const uint64_t bytes = wanted < dataLeft ? wanted : dataLeft / frameBytes * frameBytes;
  if (bytes == 0) return 0;
  if constexpr (sizeof(std::size_t) < sizeof(uint64_t)) {
    if (bytes > SIZE_MAX / 2) return 0;
  }
  const auto byteCount = static_cast<std::size_t>(bytes);  // fits: checked above
  if (!HoldScratch(byteCount)) return 0;

  const std::size_t got = source.Read(convBuffer, byteCount);
  if (source.Failed()) {
    readOffset = dataEnd;
    return 0;
  }
  readOffset += got;
  const int frames = static_cast<int>(got / frameBytes);

  const int16_t* samples = convBuffer;
  if (channels == 2) {
    for (int k = 0; k < frames; ++k) {
      left[k] = samples[2 * k] * kReadScale;
      right[k] = samples[2 * k + 1] * kReadScale;
    }
  } else {
    for (int i = 0; i < frames; ++i) {
      const float v = samples[i] * kReadScale;
      left[i] = v;
      right[i] = v;
    }
  }
  return frames;
}

bool Wavefile::HoldScratch(std::size_t bytes) {
  if (bytes <= convBufferSize) return true;
  delete[] convBuffer;
  convBuffer = new (std::nothrow) int16_t[bytes / kBytesPerSample];
  convBufferSize = convBuffer != nullptr ? bytes : 0;
  return convBuffer != nullptr;
}

void Wavefile::EncodeHeader(uint32_t frames, unsigned char (&bytes)[kHeaderBytes]) const {
  const uint32_t dataBytes = (frames < kMaxFrames ? frames : kMaxFrames) * kSavedFrameBytes;
  unsigned char* at = bytes;
  Put(at, riff);
  Put(at, fmtHeader);
  Put(at, format);
  Put(at, smplHeader);
  Put(at, sampler);
  Put(at, dataHeader);
  const uint32_t riffSize = dataBytes + kHeaderBytes - 8;
  std::memcpy(bytes + kRiffSizeOffset, &riffSize, sizeof riffSize);
  std::memcpy(bytes + kDataSizeOffset, &dataBytes, sizeof dataBytes);
}

void Wavefile::EncodeFrames(const float* left, const float* right, int frames, int16_t* samples) {
  for (int k = 0; k < frames; ++k) {
    samples[2 * k] = ToSample(left[k]);
    samples[2 * k + 1] = ToSample(right[k]);
  }
}
