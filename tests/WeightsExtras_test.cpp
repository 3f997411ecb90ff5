// The weighting's sample data.
#include "WeightsExtras.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

TEST(Weights, Samples) {
  EXPECT_EQ(cols(), (std::vector<std::string>{"GGC", "CAG", "GGG", "TTA", "TTC", "AGT", "GGA",
                                              "CAA"}));
  EXPECT_EQ(col(), "GGC");
  Column<std::int64_t> counts = res_count_map();
  // Keys are in code point order with counts at matching positions: "GGC" has one C and two G.
  EXPECT_EQ(counts.keys, (std::vector<Residue>{U'C', U'G'}));
  EXPECT_EQ(counts.vals, (std::vector<std::int64_t>{1, 2}));
  // 1 / (2 * 3), compared exactly, so the result must be the single-precision quotient.
  EXPECT_EQ(res_weight(2, 3), 1.0f / 6.0f);
}

}  // namespace
}  // namespace quorix
