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
  static constexpr const char* kVorbis = "vorbis";

  // The libsndfile format for writing `path`: the container from the file's
  // extension, the sample format "pcm16", "pcm24" or "float" (empty: the
  // container's default); Ogg is always Vorbis. Throws UsageError for an
  // unknown extension or sample format, or a pair libsndfile cannot write.
  static int WriteFormat(const std::string& path, const std::string& sampleFormat, int32_t channels,
                         int32_t rate);
  // The sample format `path` is written in when none is chosen: pcm24 for
  // FLAC, "vorbis" for Ogg, float for the others.
  static std::string DefaultFormat(const std::string& path);
  // What to tell a user who chose `sampleFormat` for a file that has none
  // (Ogg Vorbis); empty when there is nothing to say.
  static std::string FormatWarning(const std::string& path, const std::string& sampleFormat);
  static const char* SampleFormats() { return "pcm16, pcm24, float"; }

 private:
  // The libsndfile container for the file name's extension; throws
  // UsageError for an extension it does not know.
  static int Container(const std::string& path);
};

}  // namespace modhost
