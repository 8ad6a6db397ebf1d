#include "AudioWriter.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "AudioFiles.h"
#include "UsageError.h"

namespace modhost {

AudioWriter::AudioWriter(const std::string& path, int32_t rate, int32_t channels,
                         const std::string& sampleFormat)
    : path_(path), sampleFormat_(sampleFormat.empty() ? AudioFiles::DefaultFormat(path) : sampleFormat) {
  const int format = AudioFiles::WriteFormat(path, sampleFormat, channels, rate);
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) sampleFormat_ = AudioFiles::kVorbis;
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw UsageError("cannot write sound file '" + path + "': it is a folder");
  }
  file_ = SndfileHandle(PartPath(path), SFM_WRITE, format, channels, rate);
  if (file_.rawHandle() == nullptr)
    throw UsageError("cannot write sound file '" + path + "': " + file_.strError());
  // Integer formats clip what lies beyond full scale instead of wrapping it.
  file_.command(SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // No PEAK chunk in float files: its time stamp would make two renders of
  // the same audio differ.
  file_.command(SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  summary_.channels = channels;
  summary_.rate = rate;
  // The Vorbis encoder's stream depends on how the samples arrive: it gets
  // every block as it comes, the other formats large writes.
  if (sampleFormat_ != AudioFiles::kVorbis) gathered_.reserve(static_cast<size_t>(kGatherFrames * channels));
}

AudioWriter::~AudioWriter() {
  if (finished_) return;
  file_ = SndfileHandle();  // closes the file before it is removed
  std::error_code error;
  std::filesystem::remove(PartPath(path_), error);
}

void AudioWriter::Write(const float* interleaved, int64_t frames) {
  const int64_t n = frames * summary_.channels;
  int64_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // Four samples at a time; a NaN leaves the peak as it was, as below.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 peak = _mm_set1_ps(summary_.peak);
  __m128d low = _mm_loadu_pd(sumSquares_);
  __m128d high = _mm_loadu_pd(sumSquares_ + 2);
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(interleaved + i);
    peak = _mm_max_ps(_mm_and_ps(v, magnitude), peak);
    const __m128d v01 = _mm_cvtps_pd(v);
    const __m128d v23 = _mm_cvtps_pd(_mm_movehl_ps(v, v));
    low = _mm_add_pd(low, _mm_mul_pd(v01, v01));
    high = _mm_add_pd(high, _mm_mul_pd(v23, v23));
  }
  _mm_storeu_pd(sumSquares_, low);
  _mm_storeu_pd(sumSquares_ + 2, high);
  alignas(16) float peaks[4];
  _mm_store_ps(peaks, peak);
  summary_.peak = std::max({peaks[0], peaks[1], peaks[2], peaks[3]});
#endif
  for (; i < n; ++i) {
    const float v = interleaved[i];
    summary_.peak = std::max(summary_.peak, std::fabs(v));
    sumSquares_[i & 3] += static_cast<double>(v) * v;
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
  const double sum = (sumSquares_[0] + sumSquares_[1]) + (sumSquares_[2] + sumSquares_[3]);
  s.rms = samples > 0 ? std::sqrt(sum / samples) : 0.0;
  return s;
}

}  // namespace modhost
