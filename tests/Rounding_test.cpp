// Rounding half to even: halves of both signs, values near the float's integer limit, NaN and
// the saturation at both ends of the 64-bit range.
#include "Rounding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quorix {
namespace {

TEST(Rounding, RoundHalfEven) {
  struct {
    float x;
    std::int64_t r;
  } cases[] = {{0.5f, 0},   {1.5f, 2},   {2.5f, 2},  {3.5f, 4},  {-0.5f, 0},        {-1.5f, -2},
               {-2.5f, -2}, {2.4999998f, 2}, {1.0000001f, 1}, {0.0f, 0}, {16777216.0f, 16777216},
               {1e10f, 10000000000}};
  for (auto c : cases) EXPECT_EQ(roundHalfEven(c.x), c.r) << c.x;
  EXPECT_EQ(roundHalfEven(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(roundHalfEven(std::numeric_limits<float>::infinity()), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(roundHalfEven(-std::numeric_limits<float>::infinity()), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(roundHalfEven(-9.2233720e18f), std::numeric_limits<std::int64_t>::min());  // -2^63 itself
}

}  // namespace
}  // namespace quorix
