// Loopcatch's player: the points (start, loop, end, the snap to rising zero
// crossings), the speed from "Pitch/Speed", the step of the position in each
// loop mode, the release after the gate falls, the read of each frame and
// the steady loop (PlayerSteady.cpp). It knows nothing of the host: the
// module hands it the frame's controls and its output buffers, and learns
// of the restarts and Sync pulses from what PlayFrame and RunSteady return
// (it calls nothing of the module). Positions are in
// frames of the take; a member without a tag is [audio], and nothing here
// allocates after Open.
#pragma once

#include <cstdint>

#include "../dsp/PitchTable.h"
#include "ReadPosition.h"
#include "SampleBuffers.h"

namespace loopcatch {

enum PlayState : int32_t { kIdle = 0, kRecording = 1, kPlaying = 2 };

// Playback needs more than this many frames in the buffer.
inline constexpr int32_t kPlayableFrames = 2000;
inline constexpr float kLevelPerFrame = 0.0001f;    // "# Samples (1000s)" per frame
inline constexpr double kReadPosPerFrame = 0.0001;  // "Read Pos (1000s)" per frame

// The `limit` of a read (ReadView) in a buffer of `frames` frames, or 0
// without a buffer.
inline uint32_t ReadLimit(const float* buffer, int32_t frames) {
  return buffer != nullptr ? static_cast<uint32_t>(frames) + SampleBuffers::kSpareFrames - 1 : 0;
}

// A position limited to 0 .. top; NaN gives 0.
inline double Limit(double pos, double top) {
  if (!(pos >= 0.0)) return 0.0;
  return pos > top ? top : pos;
}

// [audio] What a playing frame reports to its module, as bits of
// PlayFrame's result: the module announces them after the frame, so the
// player calls nothing outside itself.
enum FrameReport : int32_t {
  kReportNone = 0,
  // A new play began at the frame (the lead has just set samplesLevel), and
  // with it a Sync pulse.
  kReportRestart = 1,
  // A Sync pulse of the step starts at the frame (and ends at the frame
  // after); after a restart's pulse on the same frame there are two.
  kReportPulse = 2,
};

// One frame's control inputs (host scale, 1.0 = 10 V).
struct PlayControls {
  float start;
  float end;
  float loop;
  float readPos;
  float crossfade;
  float pitch;
};

// The buffers of a stretch the steady loop plays: the gate input and the
// outputs, from frame `offset` on for `frames` frames.
struct PlayBlock {
  const float* gates;
  float* outLeft;
  float* outRight;  // null with one channel
  float* sync;
  float* position;  // "Read Pos (1000s)"
  int32_t offset;
  int32_t frames;
};

class Player {
 public:
  Player() = default;
  ~Player() { delete[] pitchTable; }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // [owner] Fills the table of speeds by pitch (without memory for it every
  // pitch plays at the recorded speed).
  void Open();
  // [audio] The buffers (each `frames` frames and the zeroed spare frames)
  // the take lives in from now on; the take and the points shrink to fit.
  void UseBuffers(float* left, float* right, int32_t frames);
  // [audio] The points limited to 0 .. sampleCount, and their frame indices.
  void LimitPositions();

  // [audio] "Pitch/Speed" (1.0 = 10 V) to a signed speed: 1 V per octave,
  // 5 V the recorded speed, negative values backwards, beyond 10 V or NaN
  // the 5 V speed.
  void SetSpeed(float value);
  // [audio] One output frame's step of readPos in the current loop mode.
  void AdvanceReadPos();
  // [audio] Point inputs (1.0 = the end of the recording) to positions, the
  // zero-crossing snap, the "Read Pos" jump or the ordinary step, and the
  // crossfade. The positions stay within 0 .. sampleCount.
  void SetPoints(float st, float en, float lp, float rp, float xf);
  // [any] The positions the point inputs give (1.0 = the end of the
  // recording), and with `snap` the loop and end moved onto rising zero
  // crossings, as a new play sets them.
  void PointsFrom(float st, float en, float lp, bool snap, double& start, double& loop, double& end,
                  int32_t& loopAt, int32_t& endAt) const;
  // [audio] The output at readPos into outL (and outR with two channels).
  void ReadMono();
  void ReadStereo();

  // [audio] Counts the release down while the gate stays at 0 after play,
  // and starts it again when the gate has just fallen.
  void ReleaseBookkeeping(float gate) {
    if (playState == kPlaying && gate == 0.0f) {
      if (lastGate == 0.0f) {
        --releaseCounter;
      } else {
        releaseCounter = releaseSamples;
      }
    }
  }
  // [audio] The gate is held or the release runs, and there is a take to play.
  bool Plays(float gate) const {
    return (gate > 0.0f || releaseCounter > 0) && sampleCount > kPlayableFrames;
  }
  bool LoopIsOff() const { return loopMode != kLoopOn && loopMode != kLoopAlternating; }
  ReadView View() const {
    return ReadView{bufferL,
                    bufferR,
                    ReadLimit(bufferL, bufferSize),
                    loopMode == kLoopOn && findZeroX != 1 && xfade.on == 1,
                    loopPos,
                    endPos,
                    xfade};
  }

  // [audio] One playing frame: restart, read, speed, step, Sync pulse
  // (`sync` the frame's Sync output, set to 1 at a pulse). The lead
  // restarts on `trigger`, a follower on the gate's rising edge. Returns
  // the FrameReport bits of the frame.
  template <int kChannels, bool kOwner>
  int32_t PlayFrame(const PlayControls& c, float gate, float& sync);
  // [audio] Plays `block` while only the gate and the position move (the
  // points, speed and every other control as last used); the loop mode
  // stays as it is throughout. Stops after the first frame that starts a
  // Sync pulse and returns that frame's index into the buffers (the module
  // announces it and calls again for the rest), or -1 when the whole block
  // played without one.
  template <int kChannels>
  int32_t RunSteady(const PlayBlock& block) {
    // Inline, so the block routine calls the loop of the mode directly.
    switch (loopMode) {
      case kLoopOn:
        return RunSteadyLoop<kChannels, kLoopOn>(block);
      case kLoopAlternating:
        return RunSteadyLoop<kChannels, kLoopAlternating>(block);
      default:
        return RunSteadyLoop<kChannels, kLoopOff>(block);
    }
  }

  // Pin values: the list inputs the player reads.
  int16_t loopMode = 1;
  int16_t findZeroX = 0;
  int16_t edit = 0;
  int16_t crossfadeMode = 0;

  // Sample memory: the current buffers (an owner's store's, or those a
  // follower holds a use of).
  float* bufferL = nullptr;
  float* bufferR = nullptr;
  int32_t bufferSize = 0;     // frames in each buffer (16 zeroed spare frames follow)
  int32_t sampleCount = 0;    // valid frames: the last take or the last loaded file
  float samplesLevel = 0.0f;  // "# Samples (1000s)": sampleCount x 0.0001
  // A file the module holds (the last load or save): while so and "Edit" is
  // Off the points stay as the file or the take set them.
  bool fileHeld = false;

  // Positions in frames, and playback.
  double startPos = 0.0;
  double loopPos = 0.2;
  double endPos = 0.0;
  int32_t loopIndex = 0;
  int32_t endIndex = 0;
  double readPos = 0.0;
  double lastReadPos = 0.0;  // -1.0 forces a read
  float speed = 1.0f;        // frames per output frame, negative backwards
  float playDirection = 1.0f;
  int32_t loopPhase = 0;  // 0 first pass, 1 looping, 2 finished
  double outL = 0.0;
  double outR = 0.0;
  float* pitchTable = nullptr;  // dsp::PitchTable::kSize speeds by pitch
  Crossfade xfade;              // at the loop seam, set with the points

  int32_t playState = kIdle;
  int32_t trigger = 0;  // 1: the next playing frame restarts (and snaps the points)
  int32_t syncPending = 0;
  int32_t releaseSamples = 220500;  // frames
  int32_t releaseCounter = 0;

  // Control inputs last seen (1.0 = 10 V); -1.0 in lastLoop or lastEnd
  // forces SetPoints on the next playing frame.
  float lastPitch = 0.5f;
  float lastGate = 0.0f;
  float lastStart = 0.0f;
  float lastLoop = 0.0f;
  float lastEnd = 1.0f;
  float lastReadPosIn = 0.5f;
  float lastCrossfade = 0.02f;

 private:
  template <int kChannels, int kLoop>
  int32_t RunSteadyLoop(const PlayBlock& block);
};

template <int kChannels, bool kOwner>
inline int32_t Player::PlayFrame(const PlayControls& c, float gate, float& sync) {
  int32_t report = kReportNone;
  bool restart;
  if constexpr (kOwner) {
    restart = trigger == 1;
  } else {
    restart = gate != 0.0f && lastGate <= 0.0f;
  }
  if (restart) {
    if constexpr (kOwner) {
      samplesLevel = static_cast<float>(sampleCount) * kLevelPerFrame;
    } else {
      trigger = 1;
    }
    lastCrossfade = c.crossfade;
    lastStart = c.start;
    SetPoints(c.start, c.end, c.loop, c.readPos, c.crossfade);
    trigger = 0;
    // NaN plays forwards at the recorded speed (SetSpeed), so it starts here.
    readPos = !(c.pitch <= 0.0f) || !LoopIsOff() ? startPos : endPos;
    loopPhase = 0;
    lastReadPosIn = c.readPos;
    lastReadPos = -1.0;
    playDirection = 1.0f;
    releaseCounter = 0;
    sync = 1.0f;
    report = kReportRestart;
  }
  if ((loopPos < endPos || (readPos < loopPos && loopPhase == 0)) && readPos != lastReadPos) {
    lastReadPos = readPos;
    if constexpr (kChannels == 1) ReadMono();
    if constexpr (kChannels == 2) ReadStereo();
  }
  if (c.pitch != lastPitch) {
    lastPitch = c.pitch;
    SetSpeed(c.pitch);
  }
  if (c.end == lastEnd && c.start == lastStart && c.loop == lastLoop && c.readPos == lastReadPosIn &&
      c.crossfade == lastCrossfade) {
    AdvanceReadPos();
  } else {
    lastCrossfade = c.crossfade;
    lastStart = c.start;
    SetPoints(c.start, c.end, c.loop, c.readPos, c.crossfade);
  }
  if (syncPending == 1) {
    sync = 1.0f;
    report |= kReportPulse;
    syncPending = 0;
  }
  return report;
}

}  // namespace loopcatch
