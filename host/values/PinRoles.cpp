/*
 * Ties a described pin to its row in the module's pin table, and falls back to the pin's own name
 * for its units when no row applies.
 */
#include "PinRoles.h"

#include "../../pins/KnownTables.h"

namespace modhost {

const pins::Row* TableRow(const ModuleDescription& module, const PinDescription& pin) {
  const pins::Table* table = pins::FindTable(module.uniqueId.c_str());
  if (table == nullptr || pin.isCopy || pin.index < 0 || static_cast<size_t>(pin.index) >= table->size) {
    return nullptr;
  }
  const pins::Row& row = (*table)[static_cast<size_t>(pin.index)];
  // Finding the table by id is not enough: the row counts only when the pin's description matches
  // it too.
  const bool same = pins::Describes(row, pin.name.c_str(), pin.direction, pin.datatype,
                                    pin.defaultValue.c_str(), pin.extraText.c_str(), pin.flags);
  return same ? &row : nullptr;
}

bool HasRole(const ModuleDescription& module, const PinDescription& pin, pins::Role role) {
  const pins::Row* row = TableRow(module, pin);
  return row != nullptr && row->Has(role);
}

bool InMilliseconds(const pins::Row* row, const PinDescription& pin) {
  if (row != nullptr) return row->unit == pins::Unit::kMilliseconds;
  const bool named = pin.name.find("(ms)") != std::string::npos;
  // "Time ms" counts as milliseconds on a float pin but not on an audio pin.
  return pin.datatype == kAudio ? named : named || pin.name.find(" ms") != std::string::npos;
}

}  // namespace modhost
