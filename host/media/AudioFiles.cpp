/*
 * Reads whole sound files into interleaved floats and settles the container and sample format for
 * writing. The write side rests on one table from extension to container: Container looks the path
 * up there, and the default, the warning and the final format all follow from its answer. Failures
 * leave as UsageError, with the path or the rejected choice in the message.
 */
#include "AudioFiles.h"

#include <sndfile.hh>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "UsageError.h"

namespace modhost {

namespace {

struct ContainerExtension {
  const char* extension;
  int format;
};

constexpr ContainerExtension kContainers[] = {
    {"wav", SF_FORMAT_WAV},  {"wave", SF_FORMAT_WAV},  {"w64", SF_FORMAT_W64},   {"rf64", SF_FORMAT_RF64},
    {"aif", SF_FORMAT_AIFF}, {"aiff", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"au", SF_FORMAT_AU},
    {"snd", SF_FORMAT_AU},   {"caf", SF_FORMAT_CAF},   {"flac", SF_FORMAT_FLAC}, {"ogg", SF_FORMAT_OGG},
    {"oga", SF_FORMAT_OGG},
};

// The extension in lower case, without its dot: "take.WAV" gives "wav".
std::string Extension(const std::string& path) {
  // Only the last extension counts, and a name such as ".wav" has none; the empty result matches
  // no container.
  std::string e = std::filesystem::path(path).extension().string();
  if (!e.empty()) e.erase(0, 1);
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF, which bytes beyond ASCII can be.
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

}  // namespace

AudioData AudioFiles::Read(const std::string& path) {
  SndfileHandle file(path);
  // SndfileHandle does not throw when opening fails; a null raw handle is the sign.
  if (file.rawHandle() == nullptr)
    throw UsageError("cannot read sound file '" + path + "': " + file.strError());
  AudioData data;
  data.rate = file.samplerate();
  data.channels = file.channels();
  data.samples.resize(static_cast<size_t>(file.frames()) * static_cast<size_t>(file.channels()));
  data.frames = file.readf(data.samples.data(), file.frames());
  // The read may deliver fewer frames than the header announced. With 1000 stereo frames announced
  // and 900 read, 2000 floats shrink to 1800, so no silent tail remains.
  data.samples.resize(static_cast<size_t>(data.frames) * static_cast<size_t>(file.channels()));
  if (data.channels < 1 || data.rate < 1) throw UsageError("sound file '" + path + "' has no audio");
  return data;
}

int AudioFiles::Container(const std::string& path) {
  const std::string extension = Extension(path);
  for (const ContainerExtension& c : kContainers) {
    if (extension == c.extension) return c.format;
  }
  throw UsageError("cannot tell which kind of sound file '" + path +
                   "' is from its extension; use .wav, .w64, .rf64, .aiff, .au, .caf, .flac or .ogg");
}

std::string AudioFiles::DefaultFormat(const std::string& path) {
  switch (Container(path)) {
    case SF_FORMAT_FLAC:
      return "pcm24";  // FLAC holds integers only
    case SF_FORMAT_OGG:
      return kVorbis;
    default:
      return "float";  // keeps what lies beyond full scale
  }
}

std::string AudioFiles::FormatWarning(const std::string& path, const std::string& sampleFormat) {
  // An empty format returns before Container is called, so an unknown extension throws here only
  // when a format was chosen.
  if (sampleFormat.empty() || Container(path) != SF_FORMAT_OGG) return "";
  return "'" + path + "' is Ogg Vorbis, a compressed format with no sample format: " + sampleFormat +
         " is ignored";
}

int AudioFiles::WriteFormat(const std::string& path, const std::string& sampleFormat, int32_t channels,
                            int32_t rate) {
  const int container = Container(path);
  const std::string chosen = sampleFormat.empty() ? DefaultFormat(path) : sampleFormat;
  int subtype;
  if (chosen == "pcm16") {
    subtype = SF_FORMAT_PCM_16;
  } else if (chosen == "pcm24") {
    subtype = SF_FORMAT_PCM_24;
  } else if (chosen == "float") {
    // "vorbis" is accepted for Ogg alone; for a .wav path it ends in the error below.
    subtype = SF_FORMAT_FLOAT;
  } else if (chosen == kVorbis && container == SF_FORMAT_OGG) {
    subtype = SF_FORMAT_VORBIS;
  } else {
    throw UsageError("unknown sample format '" + sampleFormat + "'; valid: " + SampleFormats());
  }
  // Comes after the name check, so "pcm16" for an .ogg path becomes Vorbis while a misspelt format
  // is still refused.
  if (container == SF_FORMAT_OGG) subtype = SF_FORMAT_VORBIS;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = container | subtype;
  // Container and subtype can each be valid and still not combine, as with float in FLAC; channels
  // and rate are checked too.
  if (sf_format_check(&info) == 0) {
    throw UsageError("a " + Extension(path) + " file cannot hold " + std::to_string(channels) +
                     (channels == 1 ? " channel of " : " channels of ") + chosen + " at " +
                     std::to_string(rate) + " Hz; choose another --format or extension");
  }
  return info.format;
}

}  // namespace modhost
