// A row of a module's constant pin table and the writer that answers a pin
// description request from it.
#pragma once

#include <cstdint>

#include "Descriptions.h"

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
