// Wavefile: Loopcatch's codec of sample files: RIFF/WAVE, 16-bit PCM, one or
// two channels read, two written, with a "smpl" chunk carrying one loop and
// the module's start point. It parses bytes that a WaveSource gives
// (FileReader, ByteSource) into samples and points, and encodes samples and
// points into the bytes of a file; it opens, writes and renames no file
// (FileReader and FileWriter do). Knows nothing of the module. All numbers in
// the file are little-endian (as on every target).
//
// [any] One object is used by one thread at a time: a reading object by the
// load's thread ([worker], or [audio] for a "File Name" change), a writing
// one by the save's ([worker], or [host] for a host's state save).
#pragma once

#include <cstddef>
#include <cstdint>

#include "WaveSource.h"

// Result of Wavefile::Parse.
enum class WaveResult : int {
  Ok = 0,          // "fmt " and "data" found and usable
  CannotOpen = 1,  // the file cannot be opened for reading (FileReader::Open refused it)
  NotWave = 2,     // the first 12 bytes are not "RIFF", size, "WAVE"
  BadFormat = 3,   // not 16-bit PCM with one or two channels
  NoData = 4,      // "data" before "fmt ", or the file ends without both
  ReadError = 5,   // reading a chunk header failed
};

// The records below are laid out exactly as in the file, so that each is read
// or written with one call.
struct RiffHeader {
  char id[4];        // "RIFF"
  uint32_t size;     // file size minus 8
  char formType[4];  // "WAVE"
};

struct ChunkHeader {
  char id[4];
  uint32_t size;  // body length in bytes, pad byte excluded
};

struct FormatChunk {
  uint16_t formatTag;  // 1: PCM
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;  // bytes per frame
  uint16_t bitsPerSample;
};

struct SampleLoop {
  uint32_t cuePointId;
  uint32_t type;   // 0 forward, 1 alternating, 2 backward; 99 written when looping is off
  uint32_t start;  // frame index
  uint32_t end;    // frame index (the last frame played)
  uint32_t fraction;
  uint32_t playCount;
};

struct SamplerChunk {
  uint32_t manufacturer;
  uint32_t product;
  uint32_t samplePeriod;  // nanoseconds per sample
  uint32_t midiUnityNote;
  uint32_t midiPitchFraction;
  uint32_t smpteFormat;
  uint32_t smpteOffset;
  uint32_t sampleLoops;      // number of loop records
  uint32_t samplerDataSize;  // bytes of sampler-specific data after the loops
  SampleLoop loop;           // the first loop record
  int32_t startPoint;        // sampler-specific data: start position in frames
};

static_assert(sizeof(RiffHeader) == 12);
static_assert(sizeof(ChunkHeader) == 8);
static_assert(sizeof(FormatChunk) == 16);
static_assert(sizeof(SampleLoop) == 24);
static_assert(sizeof(SamplerChunk) == 64);

class Wavefile {
 public:
  static constexpr uint32_t kHeaderBytes = 116;    // what EncodeHeader writes
  static constexpr uint32_t kSavedFrameBytes = 4;  // two channels of 16 bits
  // The most frames a written file holds: its RIFF size (data + 108 bytes)
  // fits 32 bits.
  static constexpr uint32_t kMaxFrames = (UINT32_MAX - (kHeaderBytes - 8)) / kSavedFrameBytes;

  // Reading object: defaults that give loop start 0, loop end 0 and start
  // point 0 when a file has no "smpl" chunk.
  Wavefile();
  // Writing object for frames at `rate` frames per second (below 1: written
  // as 0, no sample period).
  explicit Wavefile(int rate);
  ~Wavefile();
  Wavefile(const Wavefile&) = delete;
  Wavefile& operator=(const Wavefile&) = delete;

  // Walks the chunks `source` gives from its start. On WaveResult::Ok,
  // `format`, `dataHeader` and `sampler` hold the file's values and `source`
  // stands at the first sample frame, for Decode. Once per object: a second
  // call after Ok answers CannotOpen and changes nothing.
  WaveResult Parse(WaveSource& source);
  // After Parse: reads up to `maxFrames` frames of sample data from `source`
  // into `left` and `right` (each at least `maxFrames` floats), scaled so
  // that 1.0 is full scale (sample / 32768). A mono file fills both. Answers
  // the frames stored; entries beyond them are untouched; a later call goes
  // on where this one stopped. Allocates its scratch buffer.
  int Decode(WaveSource& source, float* left, float* right, int maxFrames);

  // The 116 bytes that begin a file of this object's rate and "smpl" values
  // holding `frames` frames (at most kMaxFrames), its sizes set.
  void EncodeHeader(uint32_t frames, unsigned char (&bytes)[kHeaderBytes]) const;
  // `frames` stereo frames from `left` and `right` (1.0 = full scale, beyond
  // it saturated, NaN as 0) as interleaved 16-bit samples into `samples`
  // (2 x frames entries): x 32767, rounded to the nearest with ties to even.
  static void EncodeFrames(const float* left, const float* right, int frames, int16_t* samples);

  // Header records: the file's values after Parse; the values to write for a
  // writing object (the loader reads sampler.startPoint, loop.start and
  // loop.end; the saver sets them and loop.type before EncodeHeader).
  RiffHeader riff;
  ChunkHeader fmtHeader;
  FormatChunk format;
  ChunkHeader smplHeader;
  SamplerChunk sampler;
  ChunkHeader dataHeader;

 private:
  // Makes convBuffer hold at least `bytes`; false when memory is short.
  bool HoldScratch(std::size_t bytes);
  // Parse's step for a "smpl" chunk of `size` bytes: answers the bytes read.
  uint32_t TakeSampler(WaveSource& source, uint32_t size);

  int16_t* convBuffer = nullptr;   // conversion scratch, owned
  std::size_t convBufferSize = 0;  // bytes convBuffer holds
  bool parsed = false;             // Parse answered Ok
  uint64_t dataEnd = 0;            // offset of the end of the sample data
  uint64_t readOffset = 0;         // offset of the next byte Decode reads
};
