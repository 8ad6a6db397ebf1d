#include "SoundFileDecoder.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "../sampler/FileReader.h"
#include "../sampler/LoadJob.h"
#include "../sampler/SampleBuffers.h"
#include "../sampler/Wavefile.h"

namespace lv2host {

namespace {

constexpr int kChannels = 2;         // the module's take is stereo at most
constexpr int64_t kSpareInput = 64;  // frames read past what the capacity needs: the resampler's tail

// A file's points in its own frames: the loop's first and last frame (none:
// the whole file) and the start point.
struct Points {
  double start = 0.0;
  double loopStart = 0.0;
  double loopEnd = -1.0;  // inclusive; below 0 the file's end
};

uint32_t Word(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// A WAV file's "smpl" chunk, with the rules of the module's own reader: the
// loop record only when the chunk says it holds one, the start point only in
// the module's sampler data (one loop, then at least 4 bytes).
bool SmplPoints(SNDFILE* file, Points& points) {
  SF_CHUNK_INFO wanted{};
  std::memcpy(wanted.id, "smpl", 4);
  wanted.id_size = 4;
  SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &wanted);
  if (it == nullptr) return false;
  SF_CHUNK_INFO chunk{};
  if (sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR || chunk.datalen == 0) return false;
  std::vector<unsigned char> body(chunk.datalen);
  chunk.data = body.data();
  if (sf_get_chunk_data(it, &chunk) != SF_ERR_NO_ERROR) return false;
  const size_t size = body.size();
  const size_t loopsAt = offsetof(SamplerChunk, sampleLoops);
  const size_t dataSizeAt = offsetof(SamplerChunk, samplerDataSize);
  const size_t loopAt = offsetof(SamplerChunk, loop);
  const size_t startAt = offsetof(SamplerChunk, startPoint);
  const uint32_t loops = size >= loopsAt + 4 ? Word(&body[loopsAt]) : 0;
  if (loops >= 1 && size >= loopAt + sizeof(SampleLoop)) {
    points.loopStart = Word(&body[loopAt + offsetof(SampleLoop, start)]);
    const uint32_t end = Word(&body[loopAt + offsetof(SampleLoop, end)]);
    if (end != 0) points.loopEnd = end;
  }
  const uint32_t dataSize = size >= dataSizeAt + 4 ? Word(&body[dataSizeAt]) : 0;
  if (loops == 1 && dataSize >= 4 && size >= startAt + 4) {
    points.start = static_cast<int32_t>(Word(&body[startAt]));
  }
  return true;
}

// Other formats: the first instrument loop (libsndfile's end is exclusive).
void InstrumentPoints(SNDFILE* file, Points& points) {
  SF_INSTRUMENT instrument{};
  if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) != SF_TRUE) return;
  if (instrument.loop_count < 1 || instrument.loops[0].mode == SF_LOOP_NONE) return;
  points.loopStart = instrument.loops[0].start;
  if (instrument.loops[0].end > 0) points.loopEnd = instrument.loops[0].end - 1.0;
}

struct Closer {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

SoundFileDecoder::SoundFileDecoder(int32_t capacityFrames, double rate)
    : capacity(capacityFrames), sampleRate(rate) {}

LoadJob* SoundFileDecoder::Decode(const char* path) {
  error.clear();
  SF_INFO info{};
  std::unique_ptr<SNDFILE, Closer> file(sf_open(path, SFM_READ, &info));
  if (file == nullptr) {
    error = std::string("cannot load '") + path + "': " + sf_strerror(nullptr);
    return nullptr;
  }
  if (info.channels < 1 || info.frames <= 0 || info.samplerate <= 0) {
    error = std::string("cannot load '") + path + "': it holds no audio";
    return nullptr;
  }
  if (capacity <= 0 || !(sampleRate > 0.0)) {
    error = std::string("cannot load '") + path + "': no sample memory";
    return nullptr;
  }
  sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);  // full scale is 1.0
  Points points;
  if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV || !SmplPoints(file.get(), points)) {
    InstrumentPoints(file.get(), points);
  }

  const double ratio = sampleRate / info.samplerate;
  const int64_t needed = static_cast<int64_t>(std::ceil(capacity / ratio)) + kSpareInput;
  const int64_t inFrames = std::min<int64_t>(info.frames, needed);
  const int channels = info.channels;
  const int kept = std::min(channels, kChannels);
  std::vector<float> read;
  std::vector<float> in;
  std::vector<float> out;
  try {
    read.resize(static_cast<size_t>(inFrames) * static_cast<size_t>(channels));
    const sf_count_t got = sf_readf_float(file.get(), read.data(), inFrames);
    if (got <= 0) {
      error = std::string("cannot load '") + path + "': " + sf_strerror(file.get());
      return nullptr;
    }
    in.resize(static_cast<size_t>(got) * static_cast<size_t>(kept));
    for (sf_count_t f = 0; f < got; ++f) {
      for (int c = 0; c < kept; ++c)
        in[static_cast<size_t>(f * kept + c)] = read[static_cast<size_t>(f * channels + c)];
    }
    read = {};
    size_t outFrames = static_cast<size_t>(got);
    if (static_cast<double>(info.samplerate) != sampleRate) {
      outFrames = static_cast<size_t>(std::ceil(static_cast<double>(got) * ratio));
      out.resize(outFrames * static_cast<size_t>(kept));
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
      size_t done = 0;
      const soxr_error_t failed = soxr_oneshot(info.samplerate, sampleRate, static_cast<unsigned>(kept),
                                               in.data(), static_cast<size_t>(got), nullptr, out.data(),
                                               outFrames, &done, &io, &quality, nullptr);
      if (failed != nullptr) {
        error = std::string("cannot load '") + path + "': resampling failed: " + failed;
        return nullptr;
      }
      outFrames = done;
    } else {
      out.swap(in);
    }
    const auto frames = static_cast<int32_t>(std::min<size_t>(outFrames, static_cast<size_t>(capacity)));
    auto job = std::make_unique<LoadJob>(path, capacity, 0);
    job->buffers = SampleBuffers::Create(capacity);
    if (job->buffers == nullptr) throw std::bad_alloc();
    float* left = job->buffers->Left();
    float* right = job->buffers->Right();
    for (int32_t f = 0; f < frames; ++f) {
      left[f] = out[static_cast<size_t>(f) * static_cast<size_t>(kept)];
      right[f] = out[static_cast<size_t>(f) * static_cast<size_t>(kept) + static_cast<size_t>(kept - 1)];
    }
    job->sampleCount = frames;
    // Points keep their time: a first frame scales with the rate, a last
    // frame (inclusive) as the end of its frame.
    job->startPoint = std::round(points.start * ratio);
    job->loopStart = std::round(points.loopStart * ratio);
    job->loopEnd = points.loopEnd < 0.0 ? frames : std::round((points.loopEnd + 1.0) * ratio) - 1.0;
    // A held file (no file open): the file's points apply while "Edit" is Off.
    job->wavefile = std::make_shared<FileReader>();
    job->ok = true;
    return job.release();
  } catch (const std::bad_alloc&) {
    error = std::string("cannot load '") + path + "': not enough memory";
    return nullptr;
  }
}

}  // namespace lv2host
