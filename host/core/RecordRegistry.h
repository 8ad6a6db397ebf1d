// Which host answers for an instance record: the module's callback names
// only its record. Open-addressed tables of atomics, so that a lookup takes
// no lock and allocates nothing, and any number of instances may live: a
// table three quarters taken is rebuilt with its live records alone, twice
// as large when they fill half of it. A replaced table stays (with every
// table before it) for lookups already under way; a live record is found in
// either.
//
// [owner] Enlist and Delist, one at a time (a mutex); [any] HostOf.
#pragma once

namespace modhost {

class ContractHost;

class RecordRegistry {
 public:
  // [owner] `record`, unique while its instance lives, is answered by
  // `host` from now on; false without memory for a larger table.
  static bool Enlist(const void* record, ContractHost* host);
  // [owner] `record` is answered by nobody from now on.
  static void Delist(const void* record);
  // [any] The host of `record`, or null. Lock-free, allocates nothing.
  static ContractHost* HostOf(const void* record);
};

}  // namespace modhost
