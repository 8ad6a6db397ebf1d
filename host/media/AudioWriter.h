// One sound file being written block by block, with its level statistics.
// The blocks are gathered and handed to libsndfile in large writes (but for
// Ogg Vorbis, whose encoded stream depends on the writes' lengths).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  AudioWriter(const std::string& finalPath, int32_t rate, int32_t channels, const std::string& chosenFormat);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Throws UsageError when the file cannot take what was gathered.
  void Write(const float* interleaved, int64_t frames);
  // Writes what was gathered, completes the file and renames it to PATH; throws UsageError when it cannot.
  void Finish();
  // Removes the file put in place by Finish (a later file of the run failed).
  void Withdraw();
  AudioSummary Summary() const;
  const std::string& Path() const { return path; }
  // The sample format written: the one chosen, or the container's default.
  const std::string& SampleFormat() const { return sampleFormat; }

  static std::string PartPath(const std::string& finalPath) { return finalPath + ".part"; }

 private:
  static constexpr int64_t kGatherFrames = 16384;  // per libsndfile write

  void Flush();

  std::string path;
  std::string sampleFormat;
  SndfileHandle file;  // open from construction to Finish
  bool finished = false;
  AudioSummary summary;
  // The squares' sum in four partial sums (sample i into sum i mod 4 of the
  // block), added up when the summary is read: the adds need not wait for
  // one another.
  double sumSquares[4] = {};
  std::vector<float> gathered;  // interleaved frames not yet written; capacity kGatherFrames or 0
};

}  // namespace modhost
