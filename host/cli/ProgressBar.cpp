/*
 * Draws a one-line progress bar on standard error and erases it again. The constructor decides
 * once whether there is a bar at all. Update drops calls that come too early or too soon after the
 * last drawing and hands the rest to Draw. Draw sets a flag by which Finish knows whether there is
 * a line to clear.
 */
#include "ProgressBar.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace modhost {

namespace {

constexpr double kShortRender = 2.0;  // seconds of audio rendered without a bar
constexpr int kBarWidth = 30;         // characters
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr auto kFirstDraw = std::chrono::milliseconds(500);  // quick renders show no bar

}  // namespace

// The length test is strict: 88200 frames at 44100 Hz are exactly 2.0 s and get no bar. lastDraw
// copies start, so start must stay declared before it in the class.
ProgressBar::ProgressBar(int64_t totalFrames, double sampleRate, bool allowed)
    : total(totalFrames),
      rate(sampleRate),
      shown(allowed && isatty(STDERR_FILENO) == 1 &&
            static_cast<double>(totalFrames) / sampleRate > kShortRender),
      start(std::chrono::steady_clock::now()),
      lastDraw(start) {}

double ProgressBar::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ProgressBar::Update(int64_t frames) {
  if (!shown) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start < kFirstDraw || now - lastDraw < kRedraw) return;
  lastDraw = now;
  Draw(frames);
}

void ProgressBar::Draw(int64_t frames) {
  const double fraction = total > 0 ? static_cast<double>(frames) / static_cast<double>(total) : 1.0;
  // Rounds down: a fraction of 0.5 gives 15 '#' and 15 '-'.
  const int filled = static_cast<int>(fraction * kBarWidth);
  const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                          std::string(static_cast<size_t>(kBarWidth - filled), '-');
  // With a quarter of the frames done after 10 s, the time left is 10 * 3 = 30 s, shown as 0:30.
  const double elapsed = Elapsed();
  const double audio = static_cast<double>(frames) / rate;
  // The time left at the speed so far.
  const int left =
      frames > 0 ? static_cast<int>(
                       elapsed * static_cast<double>(total - frames) / static_cast<double>(frames) + 0.5)
                 : 0;
  // "\r" goes back to the line's start, and "\033[K" erases what a longer earlier text left
  // behind.
  std::fprintf(stderr, "\r[%s] %3d%%  %.1f s of %.1f s  ETA %d:%02d  %.0fx real time\033[K", bar.c_str(),
               static_cast<int>(fraction * 100.0), audio, static_cast<double>(total) / rate, left / 60,
               left % 60, elapsed > 0.0 ? audio / elapsed : 0.0);
  std::fflush(stderr);
  drawn = true;
}

void ProgressBar::Finish() {
  if (!drawn) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn = false;
}

}  // namespace modhost
