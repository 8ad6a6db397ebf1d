/*
 * One mutex guards the heap block and its user count together: the first Acquire builds the block,
 * later ones get the same pointer, and the Release that brings the count to 0 frees it.
 */
#include "EnvelopeShare.h"

#include <mutex>
#include <new>

#include "../dsp/EnvelopeTables.h"

namespace {

std::mutex tablesMutex;
float* tables = nullptr;
int32_t envelopeUsers = 0;

}  // namespace

const float* EnvelopeShare::Acquire() {
  std::lock_guard<std::mutex> lock(tablesMutex);
  if (envelopeUsers == 0) {
    tables = new (std::nothrow) float[dsp::EnvelopeTables::kBlockFloats];
    if (tables == nullptr) return nullptr;
    dsp::EnvelopeTables::Build(tables);
  }
  ++envelopeUsers;
  return tables;
}

void EnvelopeShare::Release() {
  std::lock_guard<std::mutex> lock(tablesMutex);
  // A call with no user counted stops here, so the count never goes negative.
  if (envelopeUsers <= 0) return;
  if (--envelopeUsers == 0) {
    delete[] tables;
    tables = nullptr;
  }
}

int32_t EnvelopeShare::Users() {
  std::lock_guard<std::mutex> lock(tablesMutex);
  return envelopeUsers;
}
