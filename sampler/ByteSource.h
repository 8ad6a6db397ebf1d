// A sample file's bytes in memory as a WaveSource: for the fuzz target and
// tests that parse a byte image without touching the file system. Reads
// never fail; the end is the image's end.
//
// [any] One object is used by one thread at a time; the image outlives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "WaveSource.h"

class ByteSource final : public WaveSource {
 public:
  ByteSource(const void* bytes, std::size_t size)
      : data(static_cast<const unsigned char*>(bytes)), size(size) {}

  std::size_t Read(void* into, std::size_t bytes) override {
    const uint64_t left = position < size ? size - position : 0;
    const std::size_t n = bytes < left ? bytes : static_cast<std::size_t>(left);
    if (n > 0) std::memcpy(into, data + position, n);
    position += n;
    return n;
  }
  // Past the end is kept as such: reads there find nothing.
  bool Skip(uint64_t bytes) override {
    position = bytes < UINT64_MAX - position ? position + bytes : UINT64_MAX;
    return true;
  }
  bool Seek(uint64_t offset) override {
    position = offset;
    return true;
  }
  bool Failed() const override { return false; }

 private:
  const unsigned char* data;
  std::size_t size;
  uint64_t position = 0;  // bytes from the start, possibly beyond the end
};
