// One sound file being written block by block, with its level statistics.
#pragma once

#include <cstdint>
#include <string>

#include <sndfile.hh>

namespace modhost {

struct AudioSummary {
  int64_t frames = 0;
  int32_t channels = 0;
  int32_t rate = 0;
  float peak = 0.0f;  // largest magnitude, full scale 1.0
  double rms = 0.0;   // over all channels
};

// The file is written as "NAME.part" beside its place and put in place by
// Finish; a writer destroyed unfinished (the run failed) removes it, so a
// failed run leaves no file that looks complete.
class AudioWriter {
 public:
  // Creates "PATH.part" (sample format as AudioFiles::WriteFormat); throws
  // UsageError when it cannot, or when PATH is a folder.
  AudioWriter(const std::string& path, int32_t rate, int32_t channels, const std::string& sampleFormat);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  void Write(const float* interleaved, int64_t frames);
  // Completes the file and renames it to PATH; throws UsageError when it cannot.
  void Finish();
  // Removes the file put in place by Finish (a later file of the run failed).
  void Withdraw();
  AudioSummary Summary() const;
  const std::string& Path() const { return path_; }
  const std::string& SampleFormat() const { return sampleFormat_; }

  static std::string PartPath(const std::string& path) { return path + ".part"; }

 private:
  std::string path_;
  std::string sampleFormat_;
  SndfileHandle file_;  // open from construction to Finish
  bool finished_ = false;
  AudioSummary summary_;
  double sumSquares_ = 0.0;
};

}  // namespace modhost
