/*
 * Opens a sound file with libsndfile, compares its header with what the module takes and returns
 * the first mismatch as a sentence, or an empty text. The tests run from the file's existence to
 * its rate, so each can rely on the earlier ones having passed.
 */
#include "SampleFileCheck.h"

#include <sndfile.h>

#include <filesystem>

#include "TextFormat.h"

namespace modhost {

namespace {

constexpr const char kLoads[] = "the module loads 16-bit PCM WAV files of 1 or 2 channels";

// 16-bit PCM has no case because Problem asks for a name after ruling that format out.
std::string SampleFormatName(int subformat) {
  switch (subformat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return "8-bit PCM";
    case SF_FORMAT_PCM_24:
      return "24-bit PCM";
    case SF_FORMAT_PCM_32:
      return "32-bit PCM";
    case SF_FORMAT_FLOAT:
      return "32-bit float";
    case SF_FORMAT_DOUBLE:
      return "64-bit float";
    default:
      return "compressed";
  }
}

}  // namespace

std::string SampleFileCheck::Problem(const std::string& path, int32_t rate, bool missingMatters) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) {
    return missingMatters ? "'" + path + "' does not exist, so nothing is loaded" : "";
  }
  if (!std::filesystem::is_regular_file(status)) return "'" + path + "' is not a regular file; " + kLoads;
  // Zeroed because libsndfile expects format to be 0 when a file is opened for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    return "'" + path + "' is not a sound file (" + sf_strerror(nullptr) + "); " + kLoads;
  }
  sf_close(file);
  const int container = info.format & SF_FORMAT_TYPEMASK;
  if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) {
    SF_FORMAT_INFO name{};
    name.format = container;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &name, sizeof(name));
    return "'" + path + "' is not a WAV file but " + (name.name != nullptr ? name.name : "another kind") +
           "; " + kLoads;
  }
  const int subformat = info.format & SF_FORMAT_SUBMASK;
  if (subformat != SF_FORMAT_PCM_16) {
    return "'" + path + "' is " + SampleFormatName(subformat) + "; " + kLoads;
  }
  // Tested after the sample format, so a 24-bit extensible file is reported as 24-bit PCM first.
  if (container == SF_FORMAT_WAVEX) {
    return "'" + path + "' is an extensible WAV file (WAVE_FORMAT_EXTENSIBLE); " + kLoads +
           " in the plain format (sox IN -b 16 -t wavpcm OUT)";
  }
  if (info.channels < 1 || info.channels > 2) {
    return Format("'%s' has %d channels; %s", path.c_str(), info.channels, kLoads);
  }
  // A 48000 Hz file in a 44100 Hz run gives 44100 / 48000, shown as 0.919 times as fast.
  if (info.samplerate != rate) {
    // Its frames are played as they are, at the run's rate.
    return Format(
        "'%s' is at %d Hz but the run is at %d Hz: it loads, but plays %.3g times as fast as recorded "
        "(resample it first: sox IN -r %d OUT)",
        path.c_str(), info.samplerate, rate, static_cast<double>(rate) / info.samplerate, rate);
  }
  return "";
}

}  // namespace modhost
