// The leave-one-out split over pair values and the samples, with fixed generators.
#include "ShuffleExtras.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorix {
namespace {

using Pairs = std::vector<OtuSeqPair>;

// Each seed may pick different pairs, so the checks hold for any choice: one pair held back per
// group, the others left for training, groups in name order.
TEST(Shuffle, LeaveOneOutPartitionsEveryGroupOfTwoOrMore) {
  Pairs ps = toy_pairs();
  // A group of one goes to neither side. It is appended last so that ps.end() - 1 below leaves
  // exactly this pair out of the expected union.
  ps.push_back({"single", "ACGT"});
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    auto [held, training] = leaveOneOut(SMGen::mkSMGen(seed), ps);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0].first, "otu1");
    EXPECT_EQ(held[1].first, "otu2");
    EXPECT_EQ(held[2].first, "otu3");
    ASSERT_EQ(training.size(), 9u);
    // Three training pairs remain of each group of four, so indexes 0 to 2 are otu1, 3 to 5 otu2
    // and 6 to 8 otu3.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(training[i].first, "otu" + std::to_string(i / 3 + 1));
    std::multiset<OtuSeqPair> all(held.begin(), held.end());
    all.insert(training.begin(), training.end());
    // A multiset ignores order but counts repeats, so a pair that is lost or used twice shows.
    EXPECT_EQ(all, std::multiset<OtuSeqPair>(ps.begin(), ps.end() - 1));
  }
}

TEST(Shuffle, LeaveOneOutEdgeCases) {
  SMGen g = SMGen::mkSMGen(9);
  auto [held, training] = leaveOneOut(g, Pairs{{"A", "1"}, {"B", "2"}});
  EXPECT_TRUE(held.empty());
  EXPECT_TRUE(training.empty());
  auto [held3, training3] = leaveOneOut(g, Pairs{{"A", "1"}, {"A", "2"}, {"A", "3"}});
  EXPECT_EQ(held3.size(), 1u);
  EXPECT_EQ(training3.size(), 2u);
  auto [held0, training0] = leaveOneOut(g, Pairs{});
  EXPECT_TRUE(held0.empty() && training0.empty());
}

TEST(Shuffle, Samples) {
  Pairs toy = toy_pairs();
  ASSERT_EQ(toy.size(), 12u);
  EXPECT_EQ(toy[0], (OtuSeqPair{"otu1", "AAA"}));
  EXPECT_EQ(toy[5], (OtuSeqPair{"otu2", "CCC"}));
  EXPECT_EQ(toy[11], (OtuSeqPair{"otu3", "TTT"}));
  // The extra parentheses keep the commas in the braces and template arguments from splitting the
  // macro's arguments.
  EXPECT_EQ(list2pairs(1, std::vector<char>{'a', 'b'}), (std::vector<std::pair<int, char>>{{1, 'a'}, {1, 'b'}}));
  auto ls = l();
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(ls[0], (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ls[1].size(), 11u);
  EXPECT_EQ(ls[1].front(), 100);
  EXPECT_EQ(ls[2].front(), 50);
  EXPECT_EQ(ls[2].back(), 60);
}

}  // namespace
}  // namespace quorix
