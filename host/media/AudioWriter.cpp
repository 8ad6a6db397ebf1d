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

AudioWriter::AudioWriter(const std::string& finalPath, int32_t rate, int32_t channels,
                         const std::string& chosenFormat)
    : path(finalPath),
      sampleFormat(chosenFormat.empty() ? AudioFiles::DefaultFormat(finalPath) : chosenFormat) {
  const int format = AudioFiles::WriteFormat(finalPath, chosenFormat, channels, rate);
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) sampleFormat = AudioFiles::kVorbis;
  std::error_code error;
  if (std::filesystem::is_directory(finalPath, error)) {
    throw UsageError("cannot write sound file '" + finalPath + "': it is a folder");
  }
  file = SndfileHandle(PartPath(finalPath), SFM_WRITE, format, channels, rate);
  if (file.rawHandle() == nullptr)
    throw UsageError("cannot write sound file '" + finalPath + "': " + file.strError());
  // Integer formats clip what lies beyond full scale instead of wrapping it.
  file.command(SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // No PEAK chunk in float files: its time stamp would make two renders of
  // the same audio differ.
  file.command(SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  summary.channels = channels;
  summary.rate = rate;
  // The Vorbis encoder's stream depends on how the samples arrive: it gets
  // every block as it comes, the other formats large writes.
  if (sampleFormat != AudioFiles::kVorbis) gathered.reserve(static_cast<size_t>(kGatherFrames * channels));
}

AudioWriter::~AudioWriter() {
  if (finished) return;
  file = SndfileHandle();  // closes the file before it is removed
  std::error_code error;
  std::filesystem::remove(PartPath(path), error);
}

void AudioWriter::Write(const float* interleaved, int64_t frames) {
  const int64_t n = frames * summary.channels;
  int64_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // Four samples at a time; a NaN leaves the peak as it was, as below.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 peak = _mm_set1_ps(summary.peak);
  __m128d low = _mm_loadu_pd(sumSquares);
  __m128d high = _mm_loadu_pd(sumSquares + 2);
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(interleaved + i);
    peak = _mm_max_ps(_mm_and_ps(v, magnitude), peak);
    const __m128d v01 = _mm_cvtps_pd(v);
    const __m128d v23 = _mm_cvtps_pd(_mm_movehl_ps(v, v));
    low = _mm_add_pd(low, _mm_mul_pd(v01, v01));
    high = _mm_add_pd(high, _mm_mul_pd(v23, v23));
  }
  _mm_storeu_pd(sumSquares, low);
  _mm_storeu_pd(sumSquares + 2, high);
  alignas(16) float peaks[4];
  _mm_store_ps(peaks, peak);
  summary.peak = std::max({peaks[0], peaks[1], peaks[2], peaks[3]});
#endif
  for (; i < n; ++i) {
    const float v = interleaved[i];
    summary.peak = std::max(summary.peak, std::fabs(v));
    sumSquares[i & 3] += static_cast<double>(v) * v;
  }
  summary.frames += frames;
  if (static_cast<int64_t>(gathered.size()) + n > static_cast<int64_t>(gathered.capacity())) Flush();
  if (n > static_cast<int64_t>(gathered.capacity())) {
    if (file.writef(interleaved, frames) != frames) {
      throw UsageError("cannot write to '" + path + "': " + file.strError());
    }
    return;
  }
  gathered.insert(gathered.end(), interleaved, interleaved + n);
}

void AudioWriter::Flush() {
  if (gathered.empty()) return;
  const sf_count_t frames = static_cast<sf_count_t>(gathered.size()) / summary.channels;
  if (file.writef(gathered.data(), frames) != frames) {
    throw UsageError("cannot write to '" + path + "': " + file.strError());
  }
  gathered.clear();
}

void AudioWriter::Finish() {
  Flush();
  // The handle's own close cannot fail aloud; a close that fails (the last
  // block or the header not written) must fail the run.
  const int closed = sf_close(file.takeOwnership());
  if (closed != 0) throw UsageError("cannot write to '" + path + "': " + sf_error_number(closed));
  std::error_code error;
  std::filesystem::rename(PartPath(path), path, error);
  if (error) throw UsageError("cannot put '" + path + "' in place: " + error.message());
  finished = true;
}

void AudioWriter::Withdraw() {
  if (!finished) return;
  std::error_code error;
  std::filesystem::remove(path, error);
}

AudioSummary AudioWriter::Summary() const {
  AudioSummary s = summary;
  const double samples = static_cast<double>(s.frames) * s.channels;
  const double sum = (sumSquares[0] + sumSquares[1]) + (sumSquares[2] + sumSquares[3]);
  s.rms = samples > 0 ? std::sqrt(sum / samples) : 0.0;
  return s;
}

}  // namespace modhost
