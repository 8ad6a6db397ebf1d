// Reading sound files and choosing write formats, through libsndfile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modhost {

struct AudioData {
  int32_t rate = 0;  // Hz
  int32_t channels = 0;
  int64_t frames = 0;
  std::vector<float> samples;  // interleaved, full scale 1.0
};

class AudioFiles {
 public:
  // The whole file; throws UsageError for a missing or unreadable one.
  static AudioData Read(const std::string& path);
  // The libsndfile format for writing `path`: the container from the file's
  // extension, the sample format "pcm16", "pcm24" or "float". Throws
  // UsageError for an unknown extension or a pair libsndfile cannot write.
  static int WriteFormat(const std::string& path, const std::string& sampleFormat, int32_t channels,
                         int32_t rate);
  static const char* SampleFormats() { return "pcm16, pcm24, float"; }
};

}  // namespace modhost
