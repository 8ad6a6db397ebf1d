/*
 * Holds the built-in preset lists and picks one by the address of a module's pin table. A preset
 * names the controls it sets as plain strings, and nothing here checks them against the table, so
 * a renamed port symbol has to be changed here too. Pitch values count semitones, as the labels
 * show: 12 is an octave up, 7 a fifth, -12 half speed.
 */
#include "FactoryPresets.h"

#include "../pins/KnownTables.h"

namespace lv2host {

namespace {

// Loopcatch plays the take in memory: each preset sets how, from a plain
// loop to pitched, reversed and ping-pong slices.
const std::vector<FactoryPreset> kLoopcatch = {
    {"tape-loop", "Tape loop", {{"loop_point", 0.0f}, {"crossfade", 10.0f}}},
    {"octave-up", "Octave up", {{"pitch_speed", 12.0f}, {"loop_point", 0.0f}}},
    {"half-speed", "Half speed", {{"pitch_speed", -12.0f}, {"loop_point", 0.0f}, {"release_ms", 1000.0f}}},
    {"reverse", "Reverse loop", {{"reverse", 1.0f}, {"loop_point", 0.0f}}},
    {"ping-pong",
     "Ping-pong middle",
     {{"loop", 2.0f}, {"start_point", 25.0f}, {"loop_point", 25.0f}, {"end_point", 75.0f}}},
    {"fifth-stutter",
     "Fifth-up stutter",
     {{"pitch_speed", 7.0f},
      {"start_point", 40.0f},
      {"loop_point", 40.0f},
      {"end_point", 50.0f},
      {"find_zero_x", 1.0f}}},
    {"one-shot", "One-shot", {{"loop", 0.0f}, {"release_ms", 200.0f}}},
    {"autorec-beat",
     "AutoRec, one beat of silence",
     {{"autorec", 1.0f}, {"autorec_delay_beats", 4.0f}, {"autorec_sensitivity", 3.0f}, {"loop_point", 0.0f}}},
};

// Sifter: every preset plays (Off/On on).
const std::vector<FactoryPreset> kSifter = {
    {"grain-delay", "Plain grain delay", {{"off_on", 1.0f}, {"envelope_type", 0.0f}}},
    {"shimmer",
     "Octave-up shimmer",
     {{"off_on", 1.0f},
      {"pitch", 12.0f},
      {"grain_size_ms", 60.0f},
      {"grain_rate_ms", 30.0f},
      {"pitch_var", 1.0f}}},
    {"octave-down",
     "Octave down",
     {{"off_on", 1.0f}, {"pitch", -12.0f}, {"grain_size_ms", 80.0f}, {"grain_rate_ms", 40.0f}}},
    {"cloud",
     "Cloud",
     {{"off_on", 1.0f},
      {"grain_size_ms", 120.0f},
      {"grain_rate_ms", 30.0f},
      {"grain_size_var", 10.0f},
      {"grain_rate_var", 50.0f},
      {"pitch_var", 2.0f},
      {"envelope_type", 3.0f}}},
    {"stutter",
     "Stutter",
     {{"off_on", 1.0f}, {"grain_size_ms", 100.0f}, {"grain_rate_ms", 100.0f}, {"envelope_type", 2.0f}}},
    {"fifth-glide",
     "Fifth up, gliding grains",
     {{"off_on", 1.0f},
      {"pitch", 7.0f},
      {"grain_pitch", 1.0f},
      {"latency_factor", 1.0f},
      {"grain_size_ms", 50.0f},
      {"grain_rate_ms", 25.0f}}},
    {"sparse",
     "Sparse grains",
     {{"off_on", 1.0f}, {"grain_size_ms", 15.0f}, {"grain_rate_ms", 60.0f}, {"phase_shift", 90.0f}}},
};

// Lives as long as the other lists, so the lookup can return a reference even when nothing
// matches; a temporary would be gone before the caller read it.
const std::vector<FactoryPreset> kNone;

}  // namespace

const std::vector<FactoryPreset>& FactoryPresets(const pins::Table* table) {
  // Tables are told apart by address, not content: a copy of a known table, or a null pointer,
  // fails both tests and gets the empty list.
  if (table == &pins::kLoopcatch) return kLoopcatch;
  if (table == &pins::kSifter) return kSifter;
  return kNone;
}

}  // namespace lv2host
