// The table of speeds by pitch alone: its entries against 2^(10 x - 5) (one
// volt per octave, 5 V the recorded speed) and the lookup between entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "PitchTable.h"

namespace dsp {
namespace {

std::vector<float> Filled() {
  std::vector<float> speeds(PitchTable::kSize);
  PitchTable::Fill(speeds.data());
  return speeds;
}

TEST(PitchTableTest, EntriesAreTwoToTheTenTimesPitchMinusFive) {
  const std::vector<float> speeds = Filled();
  for (int32_t i = 0; i < PitchTable::kSize; ++i) {
    const long double pitch = i / 256.0L - 1.0L;
    const long double expected = std::exp2(10.0L * pitch - 5.0L);
    // Rounded to float once: within half a float step of the exact power.
    EXPECT_NEAR(speeds[i], static_cast<double>(expected), static_cast<double>(expected) * 6e-8) << i;
  }
  // The powers of two land exactly: 0 V, 5 V and 10 V.
  EXPECT_EQ(speeds[256], 1.0f / 32.0f);
  EXPECT_EQ(speeds[384], 1.0f);
  EXPECT_EQ(speeds[512], 32.0f);
}

TEST(PitchTableTest, SpeedOnAnEntryIsThatEntry) {
  const std::vector<float> speeds = Filled();
  for (int32_t i = 256; i < PitchTable::kSize; ++i) {
    const float pitch = static_cast<float>(i / 256.0 - 1.0);
    EXPECT_EQ(PitchTable::Speed(speeds.data(), pitch), speeds[i]) << i;
  }
}

TEST(PitchTableTest, SpeedBetweenEntriesRisesBetweenItsNeighbours) {
  const std::vector<float> speeds = Filled();
  double previous = 0.0;
  for (int32_t step = 0; step <= 256 * 16; ++step) {
    const float pitch = static_cast<float>(step / (256.0 * 16.0));
    const double speed = PitchTable::Speed(speeds.data(), pitch);
    const int32_t below = 256 + step / 16;
    const int32_t above = below < PitchTable::kSize - 1 ? below + 1 : below;
    EXPECT_GE(speed, speeds[below]) << pitch;
    EXPECT_LE(speed, speeds[above]) << pitch;
    EXPECT_GE(speed, previous) << pitch;
    previous = speed;
  }
}

TEST(PitchTableTest, OneVoltPerOctave) {
  const std::vector<float> speeds = Filled();
  struct Case {
    float pitch;  // host scale, 1.0 = 10 V
    double speed;
    double tolerance;
  };
  const Case cases[] = {
      {0.0f, 1.0 / 32.0, 0.0}, {0.5f, 1.0, 0.0},        {1.0f, 32.0, 0.0},
      {0.6f, 2.000176, 1e-6},  {0.4f, 0.5, 0.5 * 2e-4}, {0.9f, 16.0, 16.0 * 2e-4},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(PitchTable::Speed(speeds.data(), c.pitch), c.speed, c.tolerance) << c.pitch;
  }
  // Each volt doubles the speed, within the error of the straight line
  // between entries 1/256 apart.
  for (int32_t volts = 0; volts < 10; ++volts) {
    const double low = PitchTable::Speed(speeds.data(), static_cast<float>(volts * 0.1));
    const double high = PitchTable::Speed(speeds.data(), static_cast<float>((volts + 1) * 0.1));
    EXPECT_NEAR(high / low, 2.0, 2e-4) << volts;
  }
}

}  // namespace
}  // namespace dsp
