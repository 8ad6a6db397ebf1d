#include "StoreRef.h"

#include <atomic>
#include <new>

#include "SampleStore.h"

StoreRef StoreRef::Create() { return StoreRef(new (std::nothrow) SampleStore); }

StoreRef StoreRef::Share(SampleStore* store) {
  if (store != nullptr) store->refs.fetch_add(1, std::memory_order_relaxed);
  return StoreRef(store);
}

void StoreRef::Reset() {
  // The last reference sees every other holder's writes before it deletes.
  if (target != nullptr && target->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete target;
  target = nullptr;
}
