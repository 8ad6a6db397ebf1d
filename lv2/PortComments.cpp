#include "PortComments.h"

#include <cstring>
#include <iterator>

namespace lv2host {

namespace {

struct Comment {
  const char* symbol;
  const char* text;
};

constexpr Comment kLoopcatch[] = {
    {"l_input_mono", "The left channel to record (the only one in the mono form); AutoRec listens to it."},
    {"r_input", "The right channel to record."},
    {"pitch_speed",
     "Playback pitch in semitones from the recorded pitch: 12 plays twice as fast, -12 half as fast."},
    {"reverse",
     "Plays the take backwards at the same speed; with Loop Off a backward one-shot starts at the end."},
    {"gate", "Plays while on; every change to on restarts from the start point, off starts the release."},
    {"record", "Records a take while on (AutoRec Off), or arms the recorder (AutoRec On)."},
    {"loop", "Once from start to end, repeated from the loop point, or forwards and backwards in turn."},
    {"start_point", "Where playback starts, in percent of the take."},
    {"loop_point", "Where each repeat starts, in percent of the take; kept between start and end."},
    {"end_point", "Where playback ends or wraps, in percent of the take."},
    {"read_pos", "A change jumps the playback position to this share of the start-to-end stretch."},
    {"crossfade",
     "Loop crossfade: in Relative mode the share of the start-to-loop stretch faded into the loop "
     "point; in Absolute mode 100 % is one frame; 0 is a hard cut."},
    {"find_zero_x",
     "On: the loop point and the end snap to rising zero crossings whenever they move; no crossfade."},
    {"edit", "On: the point controls set the points also after a file load or save."},
    {"save", "Saves the take to the file in the background, once each time it turns on."},
    {"reload", "Loads the file again in the background, once each time it turns on."},
    {"rec_mode", "A new take replaces the old one, or (stereo form) is added to it where playback is."},
    {"autorec", "On: a take starts on a loud input and ends after AutoRec Delay of silence."},
    {"autorec_sensitivity", "The input level that starts an automatic take; silence is below half of it."},
    {"autorec_delay_beats", "The silence that ends an automatic take, in beats of the host's tempo."},
    {"l_output_mono", "The left channel (the take's only channel in the mono form)."},
    {"r_output", "The right channel (the same as the left in the mono form)."},
    {"sync", "Pulses at every restart, wrap, turn and stop of playback."},
    {"read_pos_1000s", "The playback position in seconds from the first frame of the take."},
    {"samples_1000s", "The length of the take in seconds; 0 while a take is being recorded."},
    {"max_sample_ms", "The longest take; sizes the memory when the plug-in is activated."},
    {"release_ms", "How long playback goes on after the gate turns off."},
    {"crossfade_mode", "Whether Crossfade is a share of the start-to-loop stretch or a number of frames."},
    {"control",
     "MIDI notes (a held note plays at its pitch, middle C the recorded pitch), the host's tempo "
     "and the sample file."},
    {"notify", "Tells the host the sample file in use."},
};

constexpr Comment kSifter[] = {
    {"input", "The audio recorded into the grain buffer."},
    {"pitch", "Grain pitch in semitones: 0 unchanged, 12 an octave up, -12 an octave down."},
    {"grain_size_ms", "How long each grain is."},
    {"grain_rate_ms", "The time between the starts of two grains of one output."},
    {"pitch_var", "Random change of each grain's speed, in percent of the recorded speed, either way."},
    {"grain_size_var", "Random change of each grain's size, up to this much either way."},
    {"grain_rate_var", "Random change of the time to the next grain, in percent of it, either way."},
    {"phase_shift",
     "A change moves the following grains by this share of half a grain period (180 degrees)."},
    {"off_on", "Plays the grains when on; off passes the input through (the host's bypass)."},
    {"envelope_type", "The shape of each grain's level."},
    {"latency_factor", "Variable grain pitch only: each step starts grains one grain size further back."},
    {"latency_ms", "How far behind the input the last grain started."},
    {"max_buffer_ms",
     "The length of input kept for the grains; sizes the memory when the plug-in is activated."},
    {"grain_pitch",
     "Fixed: a grain keeps the pitch it started with; Variable: it follows Pitch while it sounds."},
    {"output", "A grain stream."},
    {"latency",
     "The latency the host compensates, in frames: the start distance of a grain at the settings "
     "the plug-in was activated with."},
};

template <size_t N>
const char* Find(const Comment (&table)[N], const std::string& symbol) {
  for (const Comment& c : table) {
    if (symbol == c.symbol) return c.text;
  }
  return nullptr;
}

}  // namespace

const char* PluginComment(const std::string& module) {
  if (module.rfind("Loopcatch", 0) == 0) {
    return "A sampler-looper: records its input (also on its own when the input gets loud) and plays the "
           "take "
           "while the gate is on or a MIDI note is held, at a pitch in semitones, forwards or backwards, "
           "between "
           "a start, a loop and an end point, looped, once or back and forth, with a loop crossfade and "
           "overdub. Loads WAV, AIFF and FLAC files at any rate; saves 16-bit WAV files with their points.";
  }
  if (module == "Sifter") {
    return "A grain-cloud effect: records its input without pause and releases it as streams of short grains "
           "of a given size and rate, pitched in semitones, shaped by an envelope, with random variation of "
           "size, interval and speed. Each output carries its own stream.";
  }
  return nullptr;
}

const char* PortComment(const std::string& module, const std::string& symbol) {
  if (module.rfind("Loopcatch", 0) == 0) return Find(kLoopcatch, symbol);
  // Every copy of Output carries its own stream.
  if (symbol.rfind("output_", 0) == 0) return "A further grain stream, offset from the one before.";
  return Find(kSifter, symbol);
}

}  // namespace lv2host
