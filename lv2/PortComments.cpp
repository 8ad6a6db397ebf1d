/*
 * Supplies the English description of a plug-in and of each of its ports. The address of the pin
 * table selects the module; Key then reduces a planned port to a pin index or an Extra, and Find
 * looks that key up in the module's list of comments. A table or key that is not known gives null,
 * so callers must expect it. The texts are string literals, which live as long as the library and
 * are not to be freed.
 */
#include "PortComments.h"

#include <cstring>
#include <iterator>

#include "../pins/KnownTables.h"

namespace lv2host {

namespace {

// Ports no pin stands for alone, keyed apart from the pin indices.
enum Extra : int32_t { kReverse = -1, kControl = -2, kNotify = -3, kLatency = -4 };

// A port's comment: `key` is its pin's index in the table, or an Extra.
struct Comment {
  // Extras are negative so that they cannot meet a pin index, which counts from 0; a new Extra
  // needs a negative value of its own.
  int32_t key;
  const char* text;
};

// The order of the rows is free, since Find compares keys and does not index. Should a key appear
// twice, the first row wins, and a pin without a row gets null. One text serves both the mono and
// the stereo form, so a row has to name the difference where there is one. The rows describe how
// the module behaves and have to follow it when that changes.
constexpr Comment kLoopcatch[] = {
    {loopcatch::kPinInputL,
     "The left channel to record (the only one in the mono form); AutoRec listens to it."},
    {loopcatch::kPinInputR, "The right channel to record."},
    {loopcatch::kPinPitch,
     "Playback pitch in semitones from the recorded pitch: 12 plays twice as fast, -12 half as fast."},
    {Extra::kReverse,
     "Plays the take backwards at the same speed; with Loop Off a backward one-shot starts at the end."},
    {loopcatch::kPinGate,
     "Plays while on; every change to on restarts from the start point, off starts the release."},
    {loopcatch::kPinRecord, "Records a take while on (AutoRec Off), or arms the recorder (AutoRec On)."},
    {loopcatch::kPinLoop,
     "Once from start to end, repeated from the loop point, or forwards and backwards in turn."},
    {loopcatch::kPinStartPoint, "Where playback starts, in percent of the take."},
    {loopcatch::kPinLoopPoint,
     "Where each repeat starts, in percent of the take; kept between start and end."},
    {loopcatch::kPinEndPoint, "Where playback ends or wraps, in percent of the take."},
    {loopcatch::kPinReadPos,
     "A change jumps the playback position to this share of the start-to-end stretch."},
    {loopcatch::kPinCrossfade,
     "Loop crossfade: in Relative mode the share of the start-to-loop stretch faded into the loop "
     "point; in Absolute mode 100 % is one frame; 0 is a hard cut."},
    {loopcatch::kPinFindZeroX,
     "On: the loop point and the end snap to rising zero crossings whenever they move; no crossfade."},
    {loopcatch::kPinEdit, "On: the point controls set the points also after a file load or save."},
    {loopcatch::kPinSave, "Saves the take to the file in the background, once each time it turns on."},
    {loopcatch::kPinReload, "Loads the file again in the background, once each time it turns on."},
    {loopcatch::kPinRecMode,
     "A new take replaces the old one, or (stereo form) is added to it where playback is."},
    {loopcatch::kPinAutoRec, "On: a take starts on a loud input and ends after AutoRec Delay of silence."},
    {loopcatch::kPinAutoRecSensitivity,
     "The input level that starts an automatic take; silence is below half of it."},
    {loopcatch::kPinAutoRecDelay, "The silence that ends an automatic take, in beats of the host's tempo."},
    {loopcatch::kPinOutputL, "The left channel (the take's only channel in the mono form)."},
    {loopcatch::kPinOutputR, "The right channel (the same as the left in the mono form)."},
    {loopcatch::kPinSync, "Pulses at every restart, wrap, turn and stop of playback."},
    {loopcatch::kPinReadPosOut, "The playback position in seconds from the first frame of the take."},
    {loopcatch::kPinSamplesOut, "The length of the take in seconds; 0 while a take is being recorded."},
    {loopcatch::kPinMaxSampleMs, "The longest take; sizes the memory when the plug-in is activated."},
    {loopcatch::kPinReleaseMs, "How long playback goes on after the gate turns off."},
    {loopcatch::kPinCrossfadeMode,
     "Whether Crossfade is a share of the start-to-loop stretch or a number of frames."},
    {Extra::kControl,
     "MIDI notes (a held note plays at its pitch, middle C the recorded pitch), the host's tempo "
     "and the sample file."},
    {Extra::kNotify, "Tells the host the sample file in use."},
};

// Two rows concern latency: sifter::kLatency is a pin that reports on the last grain, while
// Extra::kLatency is the port the host reads to compensate. The kOutput row describes the pin in
// the table itself; its further copies are answered in PortComment before this list is searched.
// There are no rows for event or notify ports, so such a port would get null here.
constexpr Comment kSifter[] = {
    {sifter::kInput, "The audio recorded into the grain buffer."},
    {sifter::kPitch, "Grain pitch in semitones: 0 unchanged, 12 an octave up, -12 an octave down."},
    {sifter::kGrainSize, "How long each grain is."},
    {sifter::kGrainRate, "The time between the starts of two grains of one output."},
    {sifter::kPitchVar, "Random change of each grain's speed, in percent of the recorded speed, either way."},
    {sifter::kGrainSizeVar, "Random change of each grain's size, up to this much either way."},
    {sifter::kGrainRateVar, "Random change of the time to the next grain, in percent of it, either way."},
    {sifter::kPhaseShift,
     "A change moves the following grains by this share of half a grain period (180 degrees)."},
    {sifter::kOnOff, "Plays the grains when on; off passes the input through (the host's bypass)."},
    {sifter::kEnvelopeType, "The shape of each grain's level."},
    {sifter::kLatencyFactor,
     "Variable grain pitch only: each step starts grains one grain size further back."},
    {sifter::kLatency, "How far behind the input the last grain started."},
    {sifter::kMaxBuffer,
     "The length of input kept for the grains; sizes the memory when the plug-in is activated."},
    {sifter::kGrainPitch,
     "Fixed: a grain keeps the pitch it started with; Variable: it follows Pitch while it sounds."},
    {sifter::kOutput, "A grain stream."},
    {Extra::kLatency,
     "The latency the host compensates, in frames: the start distance of a grain at the settings "
     "the plug-in was activated with."},
};

// Taking the array by reference lets the compiler work out N, so a row can be added without
// keeping a count. The scan is linear, which is enough for lists of this length.
template <size_t N>
const char* Find(const Comment (&table)[N], int32_t key) {
  for (const Comment& c : table) {
    if (key == c.key) return c.text;
  }
  // A port without a text is no error here; the null goes through PortComment to the caller.
  return nullptr;
}

// Reduces a port to the key its row is listed under. The feed is tested before the kind, because a
// reverse port of an ordinary kind would otherwise reach the default case and be described by its
// pin.
int32_t Key(const PlannedPort& port) {
  if (port.feed == Feed::kReverse) return kReverse;
  switch (port.kind) {
    case PortKind::kEvents:
      return kControl;
    case PortKind::kNotify:
      return kNotify;
    case PortKind::kLatency:
      return kLatency;
    // Each remaining kind is described by its pin. The index is passed on unchecked, and one that
    // has no row ends as null in Find.
    default:
      return port.pin;
  }
}

}  // namespace

// Compares addresses, not contents: the caller has to pass the module's own table object, and a
// copy with equal entries would get null. A new module needs a branch here and in PortComment.
const char* PluginComment(const pins::Table* table) {
  if (table == &pins::kLoopcatch) {
    // The compiler joins these pieces into one string, so each piece but the last must end with
    // its own space, or two words run together.
    return "A sampler-looper: records its input (also on its own when the input gets loud) and plays the "
           "take "
           "while the gate is on or a MIDI note is held, at a pitch in semitones, forwards or backwards, "
           "between "
           "a start, a loop and an end point, looped, once or back and forth, with a loop crossfade and "
           "overdub. Loads WAV, AIFF and FLAC files at any rate; saves 16-bit WAV files with their points.";
  }
  if (table == &pins::kSifter) {
    return "A grain-cloud effect: records its input without pause and releases it as streams of short grains "
           "of a given size and rate, pitched in semitones, shaped by an envelope, with random variation of "
           "size, interval and speed. Each output carries its own stream.";
  }
  // Reached for a null table too, as the pointer is compared but not followed.
  return nullptr;
}

// Loopcatch ports go straight to the lookup. For the other module the copies of the last pin are
// sorted out first: they are numbered from the table's size upwards, so in a table of 15 pins, 14
// would be the last pin itself and 15 its first copy. Key would pass 15 on and Find would have no
// row for it.
const char* PortComment(const pins::Table* table, const PlannedPort& port) {
  if (table == &pins::kLoopcatch) return Find(kLoopcatch, Key(port));
  // This test has to precede the size comparison below, which reads through `table` and would
  // otherwise follow a null pointer. Casting the size keeps that comparison signed: a negative pin
  // is then below it and goes on to Key, where an unsigned comparison would take it for a copy.
  if (table != &pins::kSifter) return nullptr;
  // Every copy of Output carries its own stream.
  if (port.pin >= static_cast<int32_t>(table->size))
    return "A further grain stream, offset from the one before.";
  // Left for the pins of the table itself and for the ports known by their feed or kind, such as
  // the host's latency port.
  return Find(kSifter, Key(port));
}

}  // namespace lv2host
