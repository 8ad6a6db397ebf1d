// Wavefile: Loopcatch's reader and writer of sample files: RIFF/WAVE, 16-bit
// PCM, one or two channels read, two written, with a "smpl" chunk carrying one
// loop and the module's start point. Plain C stdio only; knows nothing of the
// module. All numbers in the file are little-endian (as on every target).
//
// Threads: one object is used by one thread at a time. A reading object is
// used by the audio thread (LoadFile) or a load worker; a writing object is
// set up on the audio thread and then used only by its save worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Result of Wavefile::OpenRead.
enum class WaveResult : int {
  Ok = 0,          // "fmt " and "data" found and usable
  CannotOpen = 1,  // the file cannot be opened for reading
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
  enum Mode : int { Reading = 0, Writing = 1, Closed = 2 };

  // Reading object: no file, defaults that give loop start 0, loop end 0 and
  // start point 0 when a file has no "smpl" chunk.
  Wavefile();
  // Writing object for a file at `path` (copied) holding frames at `rate`
  // frames per second. Opens nothing.
  Wavefile(int rate, const char* path);
  // Closes a file still open. An unfinished save removes its temporary file,
  // so the file it would have replaced stays as it was.
  ~Wavefile();

  Wavefile(const Wavefile&) = delete;
  Wavefile& operator=(const Wavefile&) = delete;

  // Opens the file at `path` and walks its chunks. On WaveResult::Ok, `format`,
  // `dataHeader` and `sampler` hold the file's values and the next ReadFrames
  // starts at the first sample frame. Once per object. `mayWait`: see
  // FileAccess::OpenRegularFile (false on the audio thread).
  WaveResult OpenRead(const char* path, bool mayWait = true);

  // Reads up to `maxFrames` frames of sample data into `left` and `right`
  // (each at least `maxFrames` floats), scaled so that 1.0 is full scale
  // (sample / 32768). A mono file fills both. Answers the frames stored;
  // entries beyond them are untouched. Allocates its scratch buffer.
  int ReadFrames(float* left, float* right, int maxFrames);

  // Appends `frames` stereo frames from `left` and `right` (1.0 = full
  // scale, beyond it saturated, NaN as 0) as 16-bit samples; the first call
  // creates the file and writes the 116-byte header. Until Finish the file is
  // a temporary one beside the target, which keeps its old contents. Answers
  // the frames written: 0 when the file cannot be created.
  int WriteFrames(const float* left, const float* right, int frames);

  // Patches the two size fields, closes the file and puts it in place of any
  // file of that name. Answers true when the file is complete and in place.
  bool Finish();
  // Closes a file WriteFrames created and removes it, leaving any file of the
  // target's name as it was; the object writes no more.
  void Discard();

 private:
  FILE* readHandle = nullptr;   // open while mode is Reading
  FILE* writeHandle = nullptr;  // open while mode is Writing

 public:
  // Header records: the file's values after OpenRead; the values to write
  // for a writing object (the loader reads sampler.startPoint, loop.start and
  // loop.end; the saver sets them and loop.type before WriteFrames).
  RiffHeader riff;
  ChunkHeader fmtHeader;
  FormatChunk format;
  ChunkHeader smplHeader;
  SamplerChunk sampler;
  ChunkHeader dataHeader;

 private:
  // Makes convBuffer hold at least `bytes`; false when memory is short.
  bool HoldScratch(std::size_t bytes);

  int16_t* convBuffer = nullptr;   // conversion scratch, owned
  std::size_t convBufferSize = 0;  // bytes convBuffer holds
  int64_t dataStart = 0;           // file offset of the first sample byte
  int64_t dataEnd = 0;             // dataStart + data chunk size
  uint32_t dataBytesWritten = 0;
  uint32_t headerBytesWritten = 0;
  std::string fileName;  // writing: the file to create
  Mode mode = Closed;
  int64_t readOffset = 0;  // reading: file offset of the next byte ReadFrames reads
  std::string partName;    // writing: the temporary file written before it replaces fileName
};
