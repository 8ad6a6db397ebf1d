#include "AudioWriter.h"

#include <sndfile.h>

#include <cmath>
#include <filesystem>

#include "AudioFiles.h"
#include "UsageError.h"

namespace modhost {

AudioWriter::AudioWriter(const std::string& path, int32_t rate, int32_t channels,
                         const std::string& sampleFormat)
    : path_(path), sampleFormat_(sampleFormat) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = AudioFiles::WriteFormat(path, sampleFormat, channels, rate);
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) sampleFormat_ = "vorbis";
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw UsageError("cannot write sound file '" + path + "': it is a folder");
  }
  file_ = sf_open(PartPath(path).c_str(), SFM_WRITE, &info);
  if (file_ == nullptr) {
    throw UsageError("cannot write sound file '" + path + "': " + sf_strerror(nullptr));
  }
  // Integer formats clip what lies beyond full scale instead of wrapping it.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  summary_.channels = channels;
  summary_.rate = rate;
}

AudioWriter::~AudioWriter() {
  if (finished_) return;
  if (file_ != nullptr) sf_close(file_);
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
  if (sf_writef_float(file_, interleaved, frames) != frames) {
    throw UsageError("cannot write to '" + path_ + "': " + sf_strerror(file_));
  }
}

void AudioWriter::Finish() {
  const int closed = sf_close(file_);
  file_ = nullptr;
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
