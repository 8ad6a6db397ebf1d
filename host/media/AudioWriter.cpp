#include "AudioWriter.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "AudioFiles.h"
#include "UsageError.h"

namespace modhost {

AudioWriter::AudioWriter(const std::string& path, int32_t rate, int32_t channels,
                         const std::string& sampleFormat)
    : path_(path), sampleFormat_(sampleFormat) {
  const int format = AudioFiles::WriteFormat(path, sampleFormat, channels, rate);
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) sampleFormat_ = "vorbis";
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw UsageError("cannot write sound file '" + path + "': it is a folder");
  }
  file_ = SndfileHandle(PartPath(path), SFM_WRITE, format, channels, rate);
  if (file_.rawHandle() == nullptr)
    throw UsageError("cannot write sound file '" + path + "': " + file_.strError());
  // Integer formats clip what lies beyond full scale instead of wrapping it.
  file_.command(SFC_SET_CLIPPING, nullptr, SF_TRUE);
  summary_.channels = channels;
  summary_.rate = rate;
  // The Vorbis encoder's stream depends on how the samples arrive: it gets
  // every block as it comes, the other formats large writes.
  if (sampleFormat_ != "vorbis") gathered_.reserve(static_cast<size_t>(kGatherFrames * channels));
}

AudioWriter::~AudioWriter() {
  if (finished_) return;
  file_ = SndfileHandle();  // closes the file before it is removed
  std::error_code error;
  std::filesystem::remove(PartPath(path_), error);
}

void AudioWriter::Write(const float* interleaved, int64_t frames) {
  const int64_t n = frames * summary_.channels;
  for (int64_t i = 0; i < n; ++i) {
    const float v = interleaved[i];
    summary_.peak = std::max(summary_.peak, std::fabs(v));
    sumSquares_ += static_cast<double>(v) * v;
  }
  summary_.frames += frames;
  if (static_cast<int64_t>(gathered_.size()) + n > static_cast<int64_t>(gathered_.capacity())) Flush();
  if (n > static_cast<int64_t>(gathered_.capacity())) {
    if (file_.writef(interleaved, frames) != frames) {
      throw UsageError("cannot write to '" + path_ + "': " + file_.strError());
    }
    return;
  }
  gathered_.insert(gathered_.end(), interleaved, interleaved + n);
}

void AudioWriter::Flush() {
  if (gathered_.empty()) return;
  const sf_count_t frames = static_cast<sf_count_t>(gathered_.size()) / summary_.channels;
  if (file_.writef(gathered_.data(), frames) != frames) {
    throw UsageError("cannot write to '" + path_ + "': " + file_.strError());
  }
  gathered_.clear();
}

void AudioWriter::Finish() {
  Flush();
  // The handle's own close cannot fail aloud; a close that fails (the last
  // block or the header not written) must fail the run.
  const int closed = sf_close(file_.takeOwnership());
  if (closed != 0) throw UsageError("cannot write to '" + path_ + "': " + sf_error_number(closed));
  std::error_code error;
  std::filesystem::rename(PartPath(path_), path_, error);
  if (error) throw UsageError("cannot put '" + path_ + "' in place: " + error.message());
  finished_ = true;
}

void AudioWriter::Withdraw() {
  if (!finished_) return;
  std::error_code error;
  std::filesystem::remove(path_, error);
}

AudioSummary AudioWriter::Summary() const {
  AudioSummary s = summary_;
  const double samples = static_cast<double>(s.frames) * s.channels;
  s.rms = samples > 0 ? std::sqrt(sumSquares_ / samples) : 0.0;
  return s;
}

}  // namespace modhost
