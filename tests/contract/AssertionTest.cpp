// A build with the contract checks stops on a breach and names the check.
#include <gtest/gtest.h>

#include "ProbeHost.h"

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)

TEST(ContractChecks, AnEmptyBlockStops) {
  ProbeHost h(Blocks64(0));
  h.instance->Open();
  EXPECT_DEATH(h.instance->ProcessRaw(0, 0),
               "Assertion failed: sampleFrames > 0, file se_sdk\\\\SEModule_base");
}

TEST(ContractChecks, AnEventBeforeTheClockStops) {
  ProbeHost h(Blocks64(0), 1000);
  h.instance->Open();
  // The clock stands at 1000 and the event is stamped 10, so it would take effect 990 frames in
  // the past.
  EXPECT_DEATH(h.instance->QueueRaw({10, 0, 1, 1, nullptr}),
               "p_event->time_stamp >= SampleClock\\(\\), file se_sdk\\\\SEModule_base");
}

TEST(ContractChecks, GetPinBeforeOpenStops) {
  ProbeHost h;
  // The pin array does not exist until Open, so even index 0 is a breach here.
  EXPECT_DEATH(h.Module().GetPin(0), "m_pins != 0, file se_sdk\\\\SEModule_base");
}

#endif
