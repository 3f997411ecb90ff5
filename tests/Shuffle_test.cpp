// The splittable generator, the shuffle and the leave-one-out split, with fixed generators.
#include "Shuffle.h"

#include <gtest/gtest.h>

#include "ShuffleExtras.h"

namespace quorix {
namespace {

using Pairs = std::vector<OtuSeqPair>;

TEST(SplitMix, KnownValues) {
  SMGen g = SMGen::mkSMGen(42);
  EXPECT_EQ(g.seed(), 9297814886316923340ull);
  EXPECT_EQ(g.gamma(), 13679457532755275413ull);
  SMGen::Stream s = g.stream();
  // Draws are signed 64-bit numbers, so about half are negative, and shuffling sorts those before
  // the positive ones.
  EXPECT_EQ(s.next(), 1275548033995301424);
  EXPECT_EQ(s.next(), -8029435041741618537);
  EXPECT_EQ(s.next(), 2112719111588962399);
  auto [a, b] = g.splitSMGen();
  EXPECT_EQ(a, SMGen(0xfcb6ddacee1936f6ull, 0xbdd732262feb6e95ull));
  EXPECT_EQ(b, SMGen(0x11b3a82dc43ce230ull, 0x91eaf22bbaf0ca29ull));
}

TEST(SplitMix, GeneratorsAreValues) {
  SMGen g = SMGen::mkSMGen(7);
  SMGen::Stream s1 = g.stream(), s2 = g.stream();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s1.next(), s2.next());
  EXPECT_EQ(processGenerator(), processGenerator());
}

TEST(Shuffle, RandomGens) {
  SMGen g = SMGen::mkSMGen(1);
  EXPECT_TRUE(randomGens(g, 0).empty());
  EXPECT_TRUE(randomGens(g, -3).empty());
  SMGen g1 = g.splitSMGen().first;
  // The list is a chain: it starts with g itself, and each later generator is the first half of
  // its predecessor's split.
  EXPECT_EQ(randomGens(g, 3), (std::vector<SMGen>{g, g1, g1.splitSMGen().first}));
}

TEST(Shuffle, EqualKeysKeepTheirOrder) {
  std::vector<std::int64_t> keys = {5, -2, 5, -9, -2};
  // The sort is stable: -9 gives d, the two -2 keys give b then e, and the two 5 keys give a then
  // c.
  EXPECT_EQ(sortByKeys<char>(keys, {'a', 'b', 'c', 'd', 'e'}), (std::vector<char>{'d', 'b', 'e', 'a', 'c'}));
}

TEST(Shuffle, ShuffleListSortsByTheStream) {
  SMGen g = SMGen::mkSMGen(42);  // keys 1275548033995301424, -8029435041741618537, 2112719111588962399
  // The second key is the smallest and the third the largest, so y comes first, then x, then z.
  EXPECT_EQ(shuffleList<std::string>(g, {"x", "y", "z"}), (std::vector<std::string>{"y", "x", "z"}));
  EXPECT_TRUE(shuffleList<std::string>(g, {}).empty());
}

TEST(Shuffle, GroupsByNameEachWithItsOwnGenerator) {
  Pairs ps = {{"B", "s1"}, {"A", "s2"}, {"B", "s3"}, {"A", "s4"}, {"C", "s5"}};
  SMGen g = SMGen::mkSMGen(3);
  std::vector<SMGen> gens = randomGens(g, 3);
  // Groups come in name order, not input order, and the i-th group uses the i-th generator. Within
  // a group the pairs enter the shuffle latest first, so A is given s4 before s2; reversing that
  // would change the result for the same generator.
  std::vector<Pairs> expected = {shuffleList<OtuSeqPair>(gens[0], {{"A", "s4"}, {"A", "s2"}}),
                                 shuffleList<OtuSeqPair>(gens[1], {{"B", "s3"}, {"B", "s1"}}),
                                 {{"C", "s5"}}};
  EXPECT_EQ(shufflePairs(g, ps), expected);
  auto [held, training] = leaveOneOut(g, ps);
  // The first pair of each shuffled group is held back and the others train; C, with one pair,
  // appears in neither list.
  EXPECT_EQ(held, (Pairs{expected[0][0], expected[1][0]}));
  EXPECT_EQ(training, (Pairs{expected[0][1], expected[1][1]}));
}

TEST(Shuffle, TestSetText) {
  // Only dashes are removed, so a sequence of gaps leaves an empty line, while the dot, blank and
  // carriage return stay.
  Pairs held = {{"X", "A-C-G"}, {"Y", "---"}, {"Z", "a. \r"}};
  EXPECT_EQ(leftOutPairs2FastA<OtuSeqPair>(held), ">X\nACG\n>Y\n\n>Z\na. \r\n");
  EXPECT_EQ(leftOutPairs2FastA<OtuSeqPair>({}), "");
}

}  // namespace
}  // namespace quorix
