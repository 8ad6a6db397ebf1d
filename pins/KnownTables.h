// The pin tables of the modules this project builds, found by the unique id
// a module describes itself with, or by its pins as described.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "LoopcatchTable.h"
#include "PinTable.h"
#include "SifterTable.h"

namespace pins {

inline constexpr const Table* kKnownTables[] = {&kLoopcatch, &kSifter};

// The table of the module that describes itself as `uniqueId`; null for a
// module this project does not build.
inline const Table* FindTable(const char* uniqueId) {
  for (const Table* table : kKnownTables) {
    if (uniqueId != nullptr && std::strcmp(table->uniqueId, uniqueId) == 0) return table;
  }
  return nullptr;
}

// Whether a pin description's text fields are `row`'s: the same name,
// default and extra text, a field the row has no text for left empty.
inline bool SameText(const char* rowText, const char* described) {
  return std::strcmp(rowText != nullptr ? rowText : "", described != nullptr ? described : "") == 0;
}

// Whether a pin described with these fields is `row`'s pin, field by field
// as the module writes them.
inline bool Describes(const Row& row, const char* name, int32_t direction, int32_t datatype,
                      const char* defaultValue, const char* extraText, int32_t flags) {
  return SameText(row.name, name) && direction == Direction(row.kind) && datatype == Datatype(row.kind) &&
         SameText(row.defaultValue, defaultValue) && SameText(row.extraText, extraText) && flags == row.flags;
}

}  // namespace pins
