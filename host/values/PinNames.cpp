/*
 * Maps a pin name and a role to a pin index, and an index back to its description. Copies of a
 * self-duplicating last pin have no description of their own: their indices follow that pin's, so
 * Find adds to its index and Described clamps back to it. Find counts copies beyond the first,
 * which is what CopiesFor returns.
 */
#include "PinNames.h"

#include <algorithm>
#include <cstdlib>

#include "TextParts.h"
#include "UsageError.h"

namespace modhost {

namespace {

const char* RoleName(PinNames::Role role) {
  switch (role) {
    case PinNames::Role::kSettable:
      return "inputs and parameters";
    case PinNames::Role::kFeedable:
      return "audio inputs";
    case PinNames::Role::kOutput:
      return "audio outputs";
  }
  return "";
}

}  // namespace

bool PinNames::Fits(const PinDescription& pin, Role role) {
  switch (role) {
    case Role::kSettable:
      return pin.direction != kOut;
    case Role::kFeedable:
      return pin.direction == kIn && pin.datatype == kAudio;
    case Role::kOutput:
      return pin.direction == kOut && pin.datatype == kAudio;
  }
  return false;
}

const PinDescription& PinNames::Described(const ModuleDescription& module, int32_t index) {
  const int32_t last = static_cast<int32_t>(module.pins.size()) - 1;
  // With no pins, `last` is -1, which the cast turns into a huge index, and at() throws.
  return module.pins.at(static_cast<size_t>(std::min(index, last)));
}

int32_t PinNames::CopiesFor(const ModuleDescription& module, int32_t outputs) {
  if (outputs < 1) throw UsageError("the number of outputs must be at least 1");
  if (outputs > 1 && !module.LastPinDuplicates()) {
    throw UsageError(module.name + " has no self-duplicating output, so it takes only 1 output copy");
  }
  if (outputs > 64) throw UsageError("at most 64 output copies");
  // Three outputs need two further copies.
  return outputs - 1;
}

int32_t PinNames::Find(const ModuleDescription& module, int32_t copies, const std::string& name, Role role) {
  std::string base = name;
  int32_t copy = 1;
  const size_t hash = name.rfind('#');
  if (hash != std::string::npos && hash + 1 < name.size()) {
    char* end = nullptr;
    const long n = std::strtol(name.c_str() + hash + 1, &end, 10);
    // "Out#0" and "Out#x" fail this test and are looked up as whole names.
    if (*end == '\0' && n >= 1) {
      base = name.substr(0, hash);
      copy = static_cast<int32_t>(n);
    }
  }
  for (const PinDescription& pin : module.pins) {
    // The role test lets an input and an output share a name.
    if (pin.name != base || !Fits(pin, role)) continue;
    const bool duplicating = &pin == &module.pins.back() && module.LastPinDuplicates();
    if (copy == 1) return pin.index;
    if (!duplicating) break;
    // With `copies` at 2, "Output#3" passes and "Output#4" is refused.
    if (copy - 1 > copies) {
      throw UsageError("pin '" + name + "': " + module.name + " has " + std::to_string(copies + 1) +
                       " copies of '" + base + "' here (raise the outputs)");
    }
    // A last pin at index 4 puts "Output#3" at 6.
    return pin.index + copy - 1;
  }
  std::vector<std::string> valid;
  for (const PinDescription& pin : module.pins) {
    if (Fits(pin, role)) valid.push_back(pin.name);
  }
  throw UsageError(module.name + " has no pin '" + name + "' among its " + RoleName(role) +
                   DidYouMean(name, valid) + "; valid: " + Join(valid));
}

}  // namespace modhost
