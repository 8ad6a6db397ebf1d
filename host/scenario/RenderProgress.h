// What a render tells whoever shows its progress (the command line's bar).
#pragma once

#include <cstdint>

namespace modhost {

class RenderProgress {
 public:
  virtual ~RenderProgress() = default;
  // Frames rendered so far, after every block.
  virtual void Update(int64_t frames) = 0;
  // The render is done; called once, before the report.
  virtual void Finish() = 0;
};

}  // namespace modhost
