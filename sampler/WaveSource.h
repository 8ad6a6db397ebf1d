// The bytes of a sample file as Wavefile reads them: front to back, with
// skips over chunks it does not need and one move back to the sample data.
// FileReader reads a file through it, ByteSource a byte image in memory.
//
// [any] One object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

class WaveSource {
 public:
  virtual ~WaveSource() = default;

  // Copies up to `bytes` bytes from the position into `into` and moves on by
  // as many. Answers the bytes copied: fewer at the end or on an error.
  virtual std::size_t Read(void* into, std::size_t bytes) = 0;
  // Moves the position forward by `bytes`; false when it cannot get there
  // (a C runtime may stop at 2 GiB). Past the end is allowed: reads there
  // find nothing.
  virtual bool Skip(uint64_t bytes) = 0;
  // Moves the position to `offset` bytes from the start; false as for Skip.
  virtual bool Seek(uint64_t offset) = 0;
  // Whether a read failed for another reason than the end.
  virtual bool Failed() const = 0;
};
