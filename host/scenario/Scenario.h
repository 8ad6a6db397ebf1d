// A render as modhost runs it: the signals, the module instances with their
// inputs and pin values, the timed actions and the files to write. Built
// from a scenario file (ScenarioParser) or from the options of
// `modhost render` (RenderCommand), run by ScenarioRunner.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioFiles.h"
#include "Instance.h"
#include "ModuleLibrary.h"
#include "PinValueParser.h"
#include "SignalGenerator.h"

namespace modhost {

// Where a stream of samples comes from: a signal, or an output pin of an
// instance processed earlier in the same block.
struct SourceRef {
  int32_t signal = -1;
  int32_t instance = -1;
  int32_t pin = -1;
};

struct OutputChannel {
  std::vector<SourceRef> sum;  // the channel is the sum of these
};

struct OutputFile {
  std::string path;
  std::string shownAs;       // the name in the report ("-" for standard output); empty: the path
  std::string sampleFormat;  // empty: the container's default (AudioFiles::DefaultFormat)
  std::vector<OutputChannel> channels;
};

struct Signal {
  std::string name;
  std::vector<SignalSegment> segments;  // generated, when `file` is empty
  std::shared_ptr<const AudioData> file;
  int32_t fileChannel = 0;  // 0-based; kMixChannels: the mean of all channels
  static constexpr int32_t kMixChannels = -1;
};

struct PinSetting {
  int32_t pin = -1;
  PinValue value;
  std::string where;  // for messages: "session.json:12", "--set"
};

struct Feed {
  int32_t pin = -1;
  SourceRef source;
};

struct InstancePlan {
  std::string name;
  std::shared_ptr<ModuleLibrary> library;
  ModuleDescription description;
  int32_t copies = 0;  // of the self-duplicating output, beyond the first
  bool lead = false;
  std::vector<int32_t> connected;
  std::vector<Feed> feeds;           // streamed inputs, connected
  std::vector<PinSetting> settings;  // at time 0, after the defaults
};

struct Action {
  enum class Kind { kSet, kWait, kPause };
  Kind kind = Kind::kSet;
  uint32_t time = 0;  // frames
  int32_t instance = -1;
  std::vector<PinSetting> settings;
  std::string file;      // kWait: the file to wait for
  double seconds = 0.0;  // kPause: wall-clock seconds
};

// The modules count frames with a 32-bit sample clock; a scenario's length
// must stay below its limit.
inline bool FitsSampleClock(int64_t frames) { return frames < static_cast<int64_t>(UINT32_MAX); }
inline constexpr char kTooLongForClock[] = "too long for the modules' 32-bit sample clock";

// The refusal of a sound file at another rate than the render's: `running`
// says what rate the render has ("--rate is 48000").
inline std::string RateMismatch(const std::string& path, int32_t fileRate, const std::string& running) {
  return "'" + path + "' is at " + std::to_string(fileRate) + " Hz but " + running +
         "; resample it first (sox IN -r RATE OUT)";
}

struct Scenario {
  double rate = 44100.0;  // Hz
  int32_t block = 256;    // frames
  int64_t frames = 0;
  std::optional<double> tempo;  // beats per minute
  std::string folder = ".";     // what relative "File Name" texts resolve against
  std::vector<Signal> signals;
  std::vector<InstancePlan> instances;
  std::vector<Action> actions;  // run in time order; those at one time in this order
  std::vector<OutputFile> outputs;
};

}  // namespace modhost
