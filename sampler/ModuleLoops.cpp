// Loopcatch: the full loops, which record and play frame by frame; the
// recorder's and the player's frames inline here.
#include <atomic>

#include "Module.h"
#include "SampleStore.h"
#include "TakeFiles.h"

using namespace loopcatch;

// The four entries fix the channel count and the role as template arguments, so neither is tested
// per frame.
void Module::RunMono(int32_t bufferOffset, int32_t sampleFrames) { RunOwner<1>(bufferOffset, sampleFrames); }
void Module::RunStereo(int32_t bufferOffset, int32_t sampleFrames) {
  RunOwner<2>(bufferOffset, sampleFrames);
}
void Module::RunMonoFollower(int32_t bufferOffset, int32_t sampleFrames) {
  RunFollower<1>(bufferOffset, sampleFrames);
}
void Module::RunStereoFollower(int32_t bufferOffset, int32_t sampleFrames) {
  RunFollower<2>(bufferOffset, sampleFrames);
}

// [audio] The lead's frames: "Record" takes a frame before playback unless
// AutoRec waits for sound; a take ends on the first frame that does not
// record.
template <int kChannels>
void Module::RunOwner(int32_t bufferOffset, int32_t sampleFrames) {
  const float startLevel = recorder.StartLevel();
  const float quietLevel = recorder.QuietLevel();
  TakeFiles& takeFiles = *files;
  const auto beforeWrite = [&takeFiles](const float* left, int32_t index) {
    takeFiles.BeforeWrite(left, index);
  };
  for (int32_t n = 0; n < sampleFrames; ++n) {
    const int32_t k = bufferOffset + n;
    const float x = Finite(inputL[k]);
    const float gate = gateIn[k];
    const float rec = recordIn[k];
    // Cleared first, so a frame that neither plays nor records leaves silence.
    player.outL = 0.0;
    player.outR = 0.0;
    syncOut[k] = 0.0f;
    // Has to come before playState and lastGate take this frame's values, because it compares with
    // the frame before.
    player.ReleaseBookkeeping(gate);

    const bool loud = Recorder::Loud(x, startLevel);
    int32_t state = kIdle;
    // A recording claim beats playback; without one, a frame that cannot play may still record. A
    // gate going from 0 to 0.5 sets trigger for a new play, while one staying at 0.5 does not.
    if (!recorder.Claims(rec, loud) && player.Plays(gate)) {
      state = kPlaying;
      if (gate != 0.0f && player.lastGate <= 0.0f) player.trigger = 1;
    } else if (recorder.Records(rec, loud, player.bufferSize)) {
      state = kRecording;
    }
    player.playState = state;
    // Ends the take before this same frame can play it. prevPlayState outlives the call, so a take
    // that stops exactly between two blocks is ended too.
    if (prevPlayState == kRecording && state != kRecording) recorder.EndTake<kChannels>(player);
    if (state == kRecording) {
      const float right = kChannels == 2 ? Finite(inputR[k]) : 0.0f;
      const bool firstFrame = prevPlayState != kRecording;
      if (recorder.RecordFrame<kChannels>(player, firstFrame, x, right, quietLevel, beforeWrite)) {
        // Time counts from the start of the stretch, hence n and not k: with bufferOffset 32 and n
        // 5 the sample sits at index 37, the event at clock + 5.
        Announce(kPinSamplesOut, SampleClock() + n, kStep);
      }
    } else if (state == kPlaying) {
      player.PlayFrame<kChannels, true>(n, Controls(k), gate, syncOut[k]);
    }

    // Stored last, since the tests above need the previous frame's values.
    prevPlayState = state;
    player.lastGate = gate;
    outputL[k] = static_cast<float>(player.outL);
    if constexpr (kChannels == 2) outputR[k] = static_cast<float>(player.outR);
    // Scaled to thousands with 1.0 = 10 V: frame 5000 gives 0.5.
    readPosOut[k] = static_cast<float>(player.readPos * kReadPosPerFrame);
    samplesOut[k] = player.samplesLevel;
  }
}

// [audio] A follower's frames: it plays the lead's take while the lead
// does not record.
template <int kChannels>
void Module::RunFollower(int32_t bufferOffset, int32_t sampleFrames) {
  const int32_t frames = OwnerFrames();
  // A new take length makes the old points stale; lastEnd = -1 differs from any end input in 0 ..
  // 1, which forces them to be worked out again.
  if (frames != player.sampleCount) {
    player.sampleCount = frames;
    player.lastEnd = -1.0f;
  }
  // Read once per call, so a lead that starts recording silences the follower from a later call
  // on. The store must already be set, as the pointer is not tested.
  const bool ownerRecording = store.load(std::memory_order_relaxed)->Recording() != 0;
  for (int32_t n = 0; n < sampleFrames; ++n) {
    const int32_t k = bufferOffset + n;
    const float gate = gateIn[k];
    player.outL = 0.0;
    player.outR = 0.0;
    syncOut[k] = 0.0f;
    player.ReleaseBookkeeping(gate);
    const bool playing = !ownerRecording && player.Plays(gate);
    player.playState = playing ? kPlaying : kIdle;
    if (playing) player.PlayFrame<kChannels, false>(n, Controls(k), gate, syncOut[k]);
    prevPlayState = player.playState;
    player.lastGate = gate;
    outputL[k] = static_cast<float>(player.outL);
    if constexpr (kChannels == 2) outputR[k] = static_cast<float>(player.outR);
  }
}
