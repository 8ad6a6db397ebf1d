// The envelope tables alone: each shape's ends, middle, symmetry and range,
// its values against the shape computed here in long double, the repeated
// last entry, and which table an "Envelope Type" value picks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "EnvelopeTables.h"

namespace dsp {
namespace {

using Tables = EnvelopeTables;

std::vector<float> Built() {
  std::vector<float> block(Tables::kBlockFloats, -100.0f);
  Tables::Build(block.data());
  return block;
}

// The gain of each shape at table position i (0 .. 512), long double.
long double Expected(int32_t table, int32_t i) {
  const long double x = static_cast<long double>(i) / 512.0L;
  const long double pi = std::numbers::pi_v<long double>;
  switch (table) {
    case 1:
      return 0.5L - 0.5L * std::cos(2.0L * pi * x);
    case 2:
      return std::sin(pi * x);
    case 3:
      return x <= 0.5L ? 2.0L * x : 2.0L * (1.0L - x);
    default:
      return 1.0L;
  }
}

// Largest difference from the exact shape the single-precision table keeps:
// the angle rounded to single precision moves the sine by up to about 2e-7.
constexpr double kShapeTolerance = 4e-7;

struct ShapeCase {
  int32_t table;
  const char* name;
  bool exact;  // every entry exactly the shape (ones, Triangle)
};
const ShapeCase kShapes[] = {
    {0, "ones", true}, {1, "Sine", false}, {2, "Rectified Sine", false}, {3, "Triangle", true}};

TEST(EnvelopeTablesTest, EveryEntryIsItsShape) {
  const std::vector<float> block = Built();
  for (const ShapeCase& c : kShapes) {
    const float* table = block.data() + c.table * Tables::kStride;
    for (int32_t i = 0; i < Tables::kPoints; ++i) {
      const double expected = static_cast<double>(Expected(c.table, i));
      if (c.exact) {
        ASSERT_EQ(table[i], expected) << c.name << " entry " << i;
      } else {
        ASSERT_NEAR(table[i], expected, kShapeTolerance) << c.name << " entry " << i;
      }
    }
  }
}

// 0 at both ends and 1 at the middle (the ones 1 throughout), within the
// rounding of the angle; no entry outside 0 .. 1 by more than that; the
// entry past the end repeats the last one.
TEST(EnvelopeTablesTest, ShapesRunFromZeroUpToOneAndBackWithinZeroToOne) {
  const std::vector<float> block = Built();
  for (const ShapeCase& c : kShapes) {
    const float* table = block.data() + c.table * Tables::kStride;
    const double end = c.table == 0 ? 1.0 : 0.0;
    EXPECT_NEAR(table[0], end, kShapeTolerance) << c.name;
    EXPECT_NEAR(table[512], end, kShapeTolerance) << c.name;
    EXPECT_EQ(table[256], 1.0f) << c.name;
    EXPECT_EQ(table[Tables::kPoints], table[Tables::kPoints - 1]) << c.name;
    for (int32_t i = 0; i <= Tables::kPoints; ++i) {
      EXPECT_GE(table[i], -kShapeTolerance) << c.name << " entry " << i;
      EXPECT_LE(table[i], 1.0f) << c.name << " entry " << i;
    }
  }
}

// Symmetric about the middle: a grain sounds the same read either way.
// Rising up to the middle, then falling.
TEST(EnvelopeTablesTest, ShapesAreSymmetricAndRiseToTheMiddle) {
  const std::vector<float> block = Built();
  for (const ShapeCase& c : kShapes) {
    const float* table = block.data() + c.table * Tables::kStride;
    for (int32_t i = 0; i <= 256; ++i) {
      if (c.exact) {
        ASSERT_EQ(table[i], table[512 - i]) << c.name << " entry " << i;
      } else {
        ASSERT_NEAR(table[i], table[512 - i], 2 * kShapeTolerance) << c.name << " entry " << i;
      }
      if (i > 0 && c.table != 0) {
        ASSERT_GT(table[i], table[i - 1]) << c.name << " entry " << i;
        ASSERT_GT(table[512 - i], table[512 - i + 1]) << c.name << " entry " << 512 - i;
      }
    }
  }
}

TEST(EnvelopeTablesTest, TheEnvelopeTypePicksItsTableAndAnyOtherValueNone) {
  const std::vector<float> block = Built();
  struct Case {
    int32_t type;
    int32_t table;
  };
  const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, 0}, {4, 0}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Tables::Pick(block.data(), c.type), block.data() + c.table * Tables::kStride)
        << "type " << c.type;
  }
}

TEST(EnvelopeTablesTest, BuildingTwiceGivesTheSameBits) {
  const std::vector<float> a = Built();
  const std::vector<float> b = Built();
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace dsp
