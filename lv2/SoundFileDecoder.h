// SoundFileDecoder: reads a sample file for Loopcatch's LV2 form with
// libsndfile (WAV at 16, 24 and 32 bits and float, AIFF, FLAC and whatever
// else it reads) and converts it to the session's rate with soxr at its very
// high quality, the loop and start points scaled to match, so that a file
// plays at its own pitch whatever the session's rate. The points come from
// a WAV file's "smpl" chunk as the module's own reader takes them (the first
// loop, the start point in the module's sampler data), from an AIFF file's
// instrument loop, else the whole file.
//
// Threads: the LV2 worker (or a state restore), never run(): it allocates,
// reads the file and resamples.
#pragma once

#include <cstdint>
#include <string>

class LoadJob;

namespace lv2host {

class SoundFileDecoder {
 public:
  // Decodes into sample memory of `capacityFrames` frames at `rate` frames
  // per second; what does not fit is left out.
  SoundFileDecoder(int32_t capacityFrames, double rate);

  // The finished load of `path`, or null when the file cannot be loaded
  // (Error() then says why).
  LoadJob* Decode(const char* path);
  const std::string& Error() const { return error; }

 private:
  int32_t capacity;
  double sampleRate;
  std::string error;
};

}  // namespace lv2host
