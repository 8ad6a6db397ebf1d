// 32-bit Linux: stdio opens files over 2 GiB and moves past that mark.
#if defined(__linux__) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif

#include "Wavefile.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "FileAccess.h"

// The records and the sample data are read and written as they lie in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint32_t kHeaderBytes = 116;     // RIFF header, "fmt ", "smpl" and "data" headers
constexpr uint32_t kRiffSizeOffset = 4;    // file offset of the RIFF size
constexpr uint32_t kDataSizeOffset = 112;  // file offset of the data size
constexpr uint32_t kSavedChannels = 2;
constexpr uint32_t kBytesPerSample = 2;
constexpr uint32_t kSavedFrameBytes = kSavedChannels * kBytesPerSample;
// Largest data size whose RIFF size (data + 108) still fits 32 bits, in whole frames.
constexpr uint32_t kMaxDataBytes = (UINT32_MAX - (kHeaderBytes - 8)) / kSavedFrameBytes * kSavedFrameBytes;
// Frames converted and written per write call: bounds the scratch buffer at 256 KiB.
constexpr int kWriteChunkFrames = 65536;
// Sampler chunk layout: the loop record ends at 60, the start point at 64.
constexpr uint32_t kLoopEnd = offsetof(SamplerChunk, loop) + sizeof(SampleLoop);
constexpr uint32_t kStartPointEnd = offsetof(SamplerChunk, startPoint) + sizeof(int32_t);
constexpr float kReadScale = 1.0f / 32768.0f;  // 2^-15, exact
constexpr float kWriteScale = 32767.0f;
constexpr int kPartNameAttempts = 64;
// fseek takes a long, 32 bits on the 32-bit targets: long moves go in steps.
constexpr uint64_t kSeekStep = 0x40000000;

bool IdIs(const char (&id)[4], const char* text) { return std::memcmp(id, text, 4) == 0; }

void SetId(char (&id)[4], const char* text) { std::memcpy(id, text, 4); }

// Chunk body plus its pad byte.
uint64_t Padded(uint32_t size) { return uint64_t{size} + (size & 1u); }

// Moves the file position forward by `bytes`; false when the C runtime cannot
// move there (an old one may stop at 2 GiB), which ends the chunk walk.
bool SkipForward(FILE* file, uint64_t bytes) {
  while (bytes > 0) {
    const uint64_t step = bytes < kSeekStep ? bytes : kSeekStep;
    if (std::fseek(file, static_cast<long>(step), SEEK_CUR) != 0) return false;
    bytes -= step;
  }
  return true;
}

bool SeekFromStart(FILE* file, uint64_t offset) {
  return std::fseek(file, 0, SEEK_SET) == 0 && SkipForward(file, offset);
}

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

// Numbers the saves of one process; with the process number it makes the
// temporary names unique across processes.
std::atomic<uint32_t> partCounter{0};
constexpr uint64_t kSavesPerProcess = 1000000;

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

Wavefile::Wavefile(int rate, const char* path) : Wavefile() {
  // A rate below 1 frame per second is written as 0 (no sample period).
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
  if (path != nullptr) fileName = path;
}

Wavefile::~Wavefile() {
  if (mode == Reading) std::fclose(readHandle);
  Discard();
  delete[] convBuffer;
}

void Wavefile::Discard() {
  if (mode != Writing) return;
  std::fclose(writeHandle);
  writeHandle = nullptr;
  mode = Closed;
  std::remove(partName.c_str());
}

WaveResult Wavefile::OpenRead(const char* path, bool mayWait) {
  if (mode != Closed || path == nullptr) return WaveResult::CannotOpen;
  readHandle = FileAccess::OpenRegularFile(path, mayWait);
  if (readHandle == nullptr) return WaveResult::CannotOpen;
  mode = Reading;

  WaveResult result = WaveResult::Ok;
  if (std::fread(&riff, sizeof riff, 1, readHandle) != 1 || !IdIs(riff.id, "RIFF") ||
      !IdIs(riff.formType, "WAVE")) {
    result = WaveResult::NotWave;
  }

  // The first chunk of each kind counts; later ones are skipped like unknown
  // chunks: a valid file has one of each, and the first "fmt " is the one
  // that describes the first "data", so a stray later copy cannot change
  // how the samples are taken. Each step
  // leaves the file at the next chunk header, `position`.
  bool haveFmt = false;
  bool haveData = false;
  bool haveSmpl = false;
  uint64_t position = sizeof(RiffHeader);
  while (result == WaveResult::Ok && !(haveFmt && haveData && haveSmpl)) {
    ChunkHeader header;
    if (std::fread(&header, 1, sizeof header, readHandle) != sizeof header) {
      // No bytes, or a header cut off by the end of the file: the walk is over.
      if (std::ferror(readHandle)) {
        result = WaveResult::ReadError;
      } else if (!(haveFmt && haveData)) {
        result = WaveResult::NoData;
      }
      break;
    }
    position += sizeof header;
    uint64_t skip = Padded(header.size);
    if (IdIs(header.id, "fmt ") && !haveFmt) {
      fmtHeader = header;
      haveFmt = true;
      if (header.size < sizeof(FormatChunk)) {
        result = WaveResult::BadFormat;
        break;
      }
      if (std::fread(&format, sizeof format, 1, readHandle) != 1) {
        result = std::ferror(readHandle) ? WaveResult::ReadError : WaveResult::NoData;
        break;
      }
      if (format.formatTag != 1 || (format.channels != 1 && format.channels != 2) ||
          format.bitsPerSample != 16) {
        result = WaveResult::BadFormat;
        break;
      }
      skip -= sizeof format;
    } else if (IdIs(header.id, "data") && !haveData) {
      if (!haveFmt) {
        result = WaveResult::NoData;
        break;
      }
      dataHeader = header;
      haveData = true;
      dataStart = static_cast<int64_t>(position);
      dataEnd = dataStart + header.size;
    } else if (IdIs(header.id, "smpl") && !haveSmpl) {
      smplHeader = header;
      haveSmpl = true;
      const uint32_t wanted = header.size < sizeof(SamplerChunk) ? header.size : sizeof(SamplerChunk);
      unsigned char body[sizeof(SamplerChunk)];
      const uint32_t got = static_cast<uint32_t>(std::fread(body, 1, wanted, readHandle));
      // Only whole fields inside the chunk are taken; the rest keep their
      // defaults. The loop record counts only if the chunk says it holds
      // one (a 36-byte chunk without loops, as other tools write, would
      // otherwise take the next chunk's bytes as points), the start point
      // only if it is this module's sampler data (one loop, then at least
      // the 4 bytes this module writes).
      std::memcpy(&sampler, body, got / 4 * 4);
      if (sampler.sampleLoops < 1 || got < kLoopEnd) std::memset(&sampler.loop, 0, sizeof sampler.loop);
      if (sampler.sampleLoops != 1 || sampler.samplerDataSize < sizeof(int32_t) || got < kStartPointEnd) {
        sampler.startPoint = 0;
      }
      if (haveFmt && haveData) break;
      skip -= got;
    }
    // A chunk reaching past what can be reached ends the walk like the end of the file.
    if (!SkipForward(readHandle, skip)) {
      if (!(haveFmt && haveData)) result = WaveResult::NoData;
      break;
    }
    position += Padded(header.size);
  }

  if (result == WaveResult::Ok && !SeekFromStart(readHandle, static_cast<uint64_t>(dataStart)))
    result = WaveResult::ReadError;
  if (result != WaveResult::Ok) {
    // Nothing of an unusable file is read: release it at once.
    std::fclose(readHandle);
    readHandle = nullptr;
    mode = Closed;
    return result;
  }
  readOffset = dataStart;
  return WaveResult::Ok;
}

int Wavefile::ReadFrames(float* left, float* right, int maxFrames) {
  if (mode != Reading || left == nullptr || right == nullptr || maxFrames <= 0) return 0;
  // Frames of channels x 2 bytes, whatever blockAlign says.
  const uint32_t channels = format.channels;
  const uint64_t frameBytes = channels * kBytesPerSample;
  const uint64_t dataLeft = dataEnd > readOffset ? static_cast<uint64_t>(dataEnd - readOffset) : 0;
  const uint64_t wanted = uint64_t(static_cast<uint32_t>(maxFrames)) * frameBytes;
  const uint64_t bytes = wanted < dataLeft ? wanted : dataLeft / frameBytes * frameBytes;
  if (bytes == 0) return 0;
  if constexpr (sizeof(std::size_t) < sizeof(uint64_t)) {
    if (bytes > SIZE_MAX / 2) return 0;
  }
  const auto byteCount = static_cast<std::size_t>(bytes);  // fits: checked above
  if (!HoldScratch(byteCount)) return 0;

  const std::size_t got = std::fread(convBuffer, 1, byteCount, readHandle);
  if (std::ferror(readHandle)) {
    readOffset = dataEnd;
    return 0;
  }
  readOffset += static_cast<int64_t>(got);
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

int Wavefile::WriteFrames(const float* left, const float* right, int frames) {
  if (mode == Reading) return 0;
  if (mode == Closed) {
    // Once the file has been created (and finished) the object writes no more.
    if (!partName.empty() || fileName.empty()) return 0;
    FileAccess::RemoveStaleParts(fileName);
    for (int attempt = 0; attempt < kPartNameAttempts && writeHandle == nullptr; ++attempt) {
      const std::string candidate =
          FileAccess::PartPath(fileName, FileAccess::ProcessNumber() * kSavesPerProcess +
                                             partCounter.fetch_add(1) % kSavesPerProcess);
      writeHandle = FileAccess::CreatePart(candidate);
      if (writeHandle != nullptr) partName = candidate;
    }
    if (writeHandle == nullptr) return 0;
    mode = Writing;
    headerBytesWritten += static_cast<uint32_t>(std::fwrite(&riff, 1, sizeof riff, writeHandle));
    headerBytesWritten += static_cast<uint32_t>(std::fwrite(&fmtHeader, 1, sizeof fmtHeader, writeHandle));
    headerBytesWritten += static_cast<uint32_t>(std::fwrite(&format, 1, sizeof format, writeHandle));
    headerBytesWritten += static_cast<uint32_t>(std::fwrite(&smplHeader, 1, sizeof smplHeader, writeHandle));
    headerBytesWritten += static_cast<uint32_t>(std::fwrite(&sampler, 1, sizeof sampler, writeHandle));
    headerBytesWritten += static_cast<uint32_t>(std::fwrite(&dataHeader, 1, sizeof dataHeader, writeHandle));
  }
  if (left == nullptr || right == nullptr || frames <= 0) return 0;

  // The RIFF size must describe the whole file: frames beyond 4 GiB are dropped.
  const uint32_t roomFrames = (kMaxDataBytes - dataBytesWritten) / kSavedFrameBytes;
  int remaining = static_cast<uint32_t>(frames) < roomFrames ? frames : static_cast<int>(roomFrames);
  const int chunkFrames = remaining < kWriteChunkFrames ? remaining : kWriteChunkFrames;
  if (chunkFrames == 0) return 0;
  const std::size_t chunkBytes = static_cast<std::size_t>(chunkFrames) * kSavedFrameBytes;
  if (!HoldScratch(chunkBytes)) return 0;

  int16_t* samples = convBuffer;
  std::size_t written = 0;
  while (remaining > 0) {
    const int n = remaining < chunkFrames ? remaining : chunkFrames;
    for (int k = 0; k < n; ++k) {
      samples[2 * k] = ToSample(left[k]);
      samples[2 * k + 1] = ToSample(right[k]);
    }
    const std::size_t bytes = static_cast<std::size_t>(n) * kSavedFrameBytes;
    const std::size_t done = std::fwrite(samples, 1, bytes, writeHandle);
    written += done;
    dataBytesWritten += static_cast<uint32_t>(done);
    if (done != bytes) break;
    left += n;
    right += n;
    remaining -= n;
  }
  return static_cast<int>(written / kSavedFrameBytes);
}

bool Wavefile::Finish() {
  if (mode != Writing) return false;
  riff.size = dataBytesWritten + headerBytesWritten - 8;
  dataHeader.size = dataBytesWritten;
  // A save that lost any byte is not put in place: the old file stays.
  bool complete = headerBytesWritten == kHeaderBytes && !std::ferror(writeHandle) &&
                  std::fseek(writeHandle, kRiffSizeOffset, SEEK_SET) == 0 &&
                  std::fwrite(&riff.size, sizeof riff.size, 1, writeHandle) == 1 &&
                  std::fseek(writeHandle, kDataSizeOffset, SEEK_SET) == 0 &&
                  std::fwrite(&dataHeader.size, sizeof dataHeader.size, 1, writeHandle) == 1 &&
                  FileAccess::FlushToDisk(writeHandle);
#ifdef _WIN32
  // An open file cannot be moved: closed first.
  complete = std::fclose(writeHandle) == 0 && complete;
  complete = complete && FileAccess::MayReplace(fileName) && FileAccess::PutInPlace(partName, fileName);
  if (!complete) std::remove(partName.c_str());
#else
  // Put in place while its lock still keeps other saves' clean-up away.
  complete = complete && FileAccess::MayReplace(fileName) && FileAccess::PutInPlace(partName, fileName);
  if (!complete) std::remove(partName.c_str());
  complete = std::fclose(writeHandle) == 0 && complete;
#endif
  writeHandle = nullptr;
  mode = Closed;
  return complete;
}
