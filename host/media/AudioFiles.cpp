#include "AudioFiles.h"

#include <sndfile.hh>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "UsageError.h"

namespace modhost {

namespace {

struct Container {
  const char* extension;
  int format;
};

constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV},  {"wave", SF_FORMAT_WAV},  {"w64", SF_FORMAT_W64},   {"rf64", SF_FORMAT_RF64},
    {"aif", SF_FORMAT_AIFF}, {"aiff", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"au", SF_FORMAT_AU},
    {"snd", SF_FORMAT_AU},   {"caf", SF_FORMAT_CAF},   {"flac", SF_FORMAT_FLAC}, {"ogg", SF_FORMAT_OGG},
    {"oga", SF_FORMAT_OGG},
};

// The extension in lower case, without its dot: "take.WAV" gives "wav".
std::string Extension(const std::string& path) {
  std::string e = std::filesystem::path(path).extension().string();
  if (!e.empty()) e.erase(0, 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

}  // namespace

AudioData AudioFiles::Read(const std::string& path) {
  SndfileHandle file(path);
  if (file.rawHandle() == nullptr)
    throw UsageError("cannot read sound file '" + path + "': " + file.strError());
  AudioData data;
  data.rate = file.samplerate();
  data.channels = file.channels();
  data.samples.resize(static_cast<size_t>(file.frames()) * static_cast<size_t>(file.channels()));
  data.frames = file.readf(data.samples.data(), file.frames());
  data.samples.resize(static_cast<size_t>(data.frames) * static_cast<size_t>(file.channels()));
  if (data.channels < 1 || data.rate < 1) throw UsageError("sound file '" + path + "' has no audio");
  return data;
}

int AudioFiles::WriteFormat(const std::string& path, const std::string& sampleFormat, int32_t channels,
                            int32_t rate) {
  const std::string extension = Extension(path);
  int container = 0;
  for (const Container& c : kContainers) {
    if (extension == c.extension) container = c.format;
  }
  if (container == 0) {
    throw UsageError("cannot tell which kind of sound file '" + path +
                     "' is from its extension; use .wav, .w64, .rf64, .aiff, .au, .caf, .flac or .ogg");
  }
  int subtype;
  if (container == SF_FORMAT_OGG) {
    subtype = SF_FORMAT_VORBIS;
  } else if (sampleFormat == "pcm16") {
    subtype = SF_FORMAT_PCM_16;
  } else if (sampleFormat == "pcm24") {
    subtype = SF_FORMAT_PCM_24;
  } else if (sampleFormat == "float") {
    subtype = SF_FORMAT_FLOAT;
  } else {
    throw UsageError("unknown sample format '" + sampleFormat + "'; valid: " + SampleFormats());
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = container | subtype;
  if (sf_format_check(&info) == 0) {
    throw UsageError("a ." + extension + " file cannot hold " + std::to_string(channels) +
                     (channels == 1 ? " channel of " : " channels of ") + sampleFormat + " at " +
                     std::to_string(rate) + " Hz; choose another --format or extension");
  }
  return info.format;
}

}  // namespace modhost
