// A progress bar on standard error while a render runs, for renders of more
// than a couple of seconds and only when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdint>

#include "RenderProgress.h"

namespace modhost {

class ProgressBar : public RenderProgress {
 public:
  ProgressBar(int64_t totalFrames, double sampleRate, bool allowed);
  // Frames rendered so far; redraws at most ten times a second.
  void Update(int64_t frames) override;
  // Clears the bar.
  void Finish() override;

 private:
  void Draw(int64_t frames);
  // Wall-clock seconds since construction.
  double Elapsed() const;

  int64_t total;
  double rate;
  bool shown;
  bool drawn = false;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point lastDraw;
};

}  // namespace modhost
