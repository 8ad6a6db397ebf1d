// What the LV2 port tests drive and measure: a sine on every audio input,
// a recorded take, the output's frequency (counted zero crossings) and level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LilvRig.h"

namespace lv2test {

// Rising zero crossings per second of `x` (between the first and the last):
// the frequency of a played sine.
double Frequency(const std::vector<float>& x, double rate);

double Rms(const std::vector<float>& x);

// A sine of `hz` at `rate`, amplitude 0.5, at `frame`.
float Sine(double hz, double rate, int64_t frame);

// `runs` runs of `frames` with the sine (none for `hz` 0) on every audio
// input, `clock` counting the frames; answers `output` over them (empty
// name: nothing).
std::vector<float> Play(HostedPlugin& plugin, int32_t runs, uint32_t frames, double hz, int64_t& clock,
                        const std::string& output = "", double rate = kRate);

// Loopcatch with a take of `seconds` of the sine recorded (AutoRec off),
// the gate closed.
void RecordTake(HostedPlugin& plugin, double seconds, double hz, double rate = kRate);

}  // namespace lv2test
