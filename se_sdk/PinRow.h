// Answers a pin description request from a row of a module's pin table: a
// typed row of pins/PinTable.h (the modules), or a plain row of the
// contract's own numbers (PinRow, for a module without such a table).
#pragma once

#include <cstdint>
#include <type_traits>

#include "../pins/PinTable.h"
#include "Descriptions.h"

static_assert(pins::kDirectionIn == kDirIn && pins::kDirectionOut == kDirOut &&
              pins::kDirectionParameter == kDirParameter);
static_assert(pins::kDatatypeList == kDtEnum && pins::kDatatypeText == kDtText &&
              pins::kDatatypeAudio == kDtAudio && pins::kDatatypeFloat == kDtFloat);
static_assert(pins::kFlagSelfDuplicating == kFlagSelfDuplicating && pins::kFlagFileName == kFlagFileName &&
              pins::kFlag64 == kFlag64 && pins::kFlagAudioInput == kFlagAudioInput);

// Whether a pin variable of type T holds a pin of `kind`: an audio pin's
// buffer pointer, a list's item, a float's value, a text's characters.
template <typename T>
constexpr bool HoldsPin(pins::Kind kind) {
  switch (pins::Datatype(kind)) {
    case pins::kDatatypeAudio:
      return std::is_same_v<T, float*>;
    case pins::kDatatypeList:
      return std::is_same_v<T, int16_t>;
    case pins::kDatatypeFloat:
      return std::is_same_v<T, float>;
    case pins::kDatatypeText:
      return std::is_same_v<T, char*>;
    default:
      return false;
  }
}

struct PinRow {
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* defaultValue;  // null: not written
  const char* extraText;     // null: not written
  int32_t flags;             // 0: not written
};

// Writes the fields the row has; the others keep what the asker put there.
// `variable` null leaves the variable field alone too.
inline void WritePinRow(const PinRow& row, void* variable, PinInfo* info) {
  if (variable != nullptr) info->variable = variable;
  info->direction = row.direction;
  info->datatype = row.datatype;
  info->name = row.name;
  if (row.defaultValue != nullptr) info->defaultValue = row.defaultValue;
  if (row.extraText != nullptr) info->extraText = row.extraText;
  if (row.flags != 0) info->flags = row.flags;
}

// Writes the fields the row has; the others keep what the asker put there.
// `variable` null leaves the variable field alone too.
inline void WritePinRow(const pins::Row& row, void* variable, PinInfo* info) {
  if (variable != nullptr) info->variable = variable;
  info->direction = pins::Direction(row.kind);
  info->datatype = pins::Datatype(row.kind);
  info->name = row.name;
  if (row.defaultValue != nullptr) info->defaultValue = row.defaultValue;
  if (row.extraText != nullptr) info->extraText = row.extraText;
  if (row.flags != 0) info->flags = row.flags;
}
