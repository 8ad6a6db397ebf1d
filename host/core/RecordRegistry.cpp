#include "RecordRegistry.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

namespace modhost {

namespace {

constexpr unsigned kFirstBits = 12;  // 4096 slots
// A slot given up holds kGone, which lookups pass over and registrations reuse.
const void* const kGone = reinterpret_cast<const void*>(uintptr_t{1});

struct Slot {
  std::atomic<const void*> record{nullptr};
  std::atomic<ContractHost*> host{nullptr};
};

struct Table {
  explicit Table(unsigned tableBits)
      : bits(tableBits), mask((size_t{1} << tableBits) - 1), slots(new (std::nothrow) Slot[mask + 1]) {}

  // Fibonacci hashing: the top bits of the product depend on every bit of
  // the address. (The low bits of a product depend only on the low bits of
  // the address, and large instances sit at page-aligned addresses: their
  // records then shared a few homes, and a lookup among 100 instances
  // probed dozens of slots at every request.)
  size_t Home(const void* record) const {
    const uint64_t product = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record)) * 0x9E3779B97F4A7C15u;
    return static_cast<size_t>(product >> (64 - bits));
  }

  Slot* Find(const void* record) const {
    for (size_t i = 0, at = Home(record); i <= mask; ++i, at = (at + 1) & mask) {
      const void* held = slots[at].record.load(std::memory_order_acquire);
      if (held == record) return &slots[at];
      if (held == nullptr) break;
    }
    return nullptr;
  }

  // [registering] Into the first free or given-up slot from the record's home.
  void Place(const void* record, ContractHost* host) {
    size_t at = Home(record);
    while (true) {
      const void* held = slots[at].record.load(std::memory_order_relaxed);
      if (held == nullptr || held == kGone) break;
      at = (at + 1) & mask;
    }
    if (slots[at].record.load(std::memory_order_relaxed) == nullptr) ++taken;
    ++live;
    slots[at].host.store(host, std::memory_order_relaxed);
    slots[at].record.store(record, std::memory_order_release);
  }

  bool Crowded() const { return 4 * (taken + 1) > 3 * (mask + 1); }

  const unsigned bits;
  const size_t mask;
  const std::unique_ptr<Slot[]> slots;
  size_t taken = 0;  // slots ever placed in, live or given up [registering]
  size_t live = 0;   // [registering]
  // The table this one replaced, never freed: a lookup that began there may
  // still be reading it.
  const Table* older = nullptr;
};

std::mutex registering;
std::atomic<Table*> current{nullptr};

// [registering] A table holding the live records of `old` (null: none),
// with at least half its slots free.
Table* Rebuilt(const Table* old) {
  const size_t live = old != nullptr ? old->live : 0;
  unsigned bits = kFirstBits;
  while ((size_t{1} << bits) < 2 * (live + 1)) ++bits;
  auto* table = new (std::nothrow) Table(bits);
  if (table == nullptr || table->slots == nullptr) {
    delete table;
    return nullptr;
  }
  if (old != nullptr) {
    for (size_t at = 0; at <= old->mask; ++at) {
      const void* held = old->slots[at].record.load(std::memory_order_relaxed);
      if (held != nullptr && held != kGone)
        table->Place(held, old->slots[at].host.load(std::memory_order_relaxed));
    }
  }
  table->older = old;
  return table;
}

}  // namespace

bool RecordRegistry::Enlist(const void* record, ContractHost* host) {
  std::lock_guard<std::mutex> lock(registering);
  Table* table = current.load(std::memory_order_relaxed);
  if (table == nullptr || table->Crowded()) {
    table = Rebuilt(table);
    if (table == nullptr) return false;
    current.store(table, std::memory_order_release);
  }
  table->Place(record, host);
  return true;
}

void RecordRegistry::Delist(const void* record) {
  std::lock_guard<std::mutex> lock(registering);
  Table* table = current.load(std::memory_order_relaxed);
  if (table == nullptr) return;
  Slot* slot = table->Find(record);
  if (slot == nullptr) return;
  slot->host.store(nullptr, std::memory_order_relaxed);
  slot->record.store(kGone, std::memory_order_release);
  --table->live;
}

ContractHost* RecordRegistry::HostOf(const void* record) {
  const Table* table = current.load(std::memory_order_acquire);
  const Slot* slot = table != nullptr ? table->Find(record) : nullptr;
  return slot != nullptr ? slot->host.load(std::memory_order_acquire) : nullptr;
}

}  // namespace modhost
