// Henikoff weights in single precision, repeat counts, and the global and per-OTU weightings
// of training pairs.
#include "Weights.h"

#include <gtest/gtest.h>

#include <random>

namespace quorix {
namespace {

using Seqs = std::vector<std::string_view>;

struct RawCase {
  const char* name;
  Seqs seqs;
  // A residue adds 1 / (distinct residues in the column * its occurrences). For AG in
  // FourSequences, A gives 1/(2*3) and G gives 1/(3*1), together 0.5.
  std::vector<float> raw;
  // Each raw weight divided by their sum: with a total of 2, 0.5 becomes 0.25.
  std::vector<float> normalised;
  // Each weight divided by the smallest one, then rounded to a whole number.
  std::vector<std::int64_t> counts;
};

const RawCase kRawCases[] = {
    // w / m = 1, 1, 1.5, 2.5: both halves go to the even neighbour.
    {"FourSequences",
     {"AC", "AC", "AG", "TT"},
     {0.33333334f, 0.33333334f, 0.5f, 0.8333334f},
     {0.16666667f, 0.16666667f, 0.25f, 0.4166667f},
     {1, 1, 2, 2}},
    {"Example", {"GCGTTAGC", "GAGTTGGA", "CGGACTAA"}, {2.5f, 2.25f, 3.25f}, {0.3125f, 0.28125f, 0.40625f}, {1, 1, 1}},
    {"Identical", {"ACG", "ACG", "ACG"}, {1.0f, 1.0f, 1.0f}, {0.33333334f, 0.33333334f, 0.33333334f}, {1, 1, 1}},
    {"Single", {"ACGT"}, {4.0f}, {1.0f}, {1}},
    {"Empty", {}, {}, {}, {}},
    // The second sequence's extra column is credited to the first sequence.
    {"ShorterFirst", {"A", "AC"}, {1.5f, 0.5f}, {0.75f, 0.25f}, {3, 1}},
    {"ShorterLast", {"AC", "A"}, {1.5f, 0.5f}, {0.75f, 0.25f}, {3, 1}},
    // Gaps are residues, case matters, and a multi-byte character is one residue.
    {"GapsCaseAndUtf8", {"-a\u00E9", "-A\u00E9"}, {1.5f, 1.5f}, {0.5f, 0.5f}, {1, 1}},
};

class RawWeights : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawWeights, RawNormalisedAndCounts) {
  const RawCase& c = GetParam();
  // The floats are compared exactly, so a change of precision, or of summation order that alters
  // the last bit, can fail here.
  EXPECT_EQ(alnRawWeights(c.seqs), c.raw);
  EXPECT_EQ(normalize(alnRawWeights(c.seqs)), c.normalised);
  EXPECT_EQ(pairs2IntWeights(c.seqs), c.counts);
}

// The case name becomes part of the test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Weights, RawWeights, ::testing::ValuesIn(kRawCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Random sets of sequences: aligned ASCII ones take the block path, the rest go column by
// column; both must give the reference's floats exactly.
struct RandomCase {
  const char* name;
  std::size_t count;                 // number of sequences
  std::size_t minLen, maxLen;        // characters per sequence
  std::vector<std::string> letters;  // the characters drawn from
};

std::vector<std::string> asciiLetters(int from, int to) {
  std::vector<std::string> out;
  for (int c = from; c < to; ++c) out.push_back(std::string(1, static_cast<char>(c)));
  return out;
}

const std::vector<std::string> kDna = {"A", "C", "G", "T", "-", "-", "-", "a", "N"};

const RandomCase kRandomCases[] = {
    // Several blocks, the last one partial, and a count of sequences that is not a multiple of 4.
    {"AlignedSeveralBlocks", 37, 100, 100, kDna},
    {"AlignedShorterThanABlock", 3, 5, 5, kDna},
    {"AlignedWholeBlocks", 8, 64, 64, kDna},
    // Fewer and more sequences than there are ASCII characters.
    {"AlignedEveryAsciiByteFewSequences", 100, 70, 70, asciiLetters(0, 128)},
    {"AlignedEveryAsciiByte", 300, 70, 70, asciiLetters(0, 128)},
    {"AlignedManySequences", 2003, 40, 40, {"A", "C", "-"}},
    {"SingleSequence", 1, 65, 65, kDna},
    {"AllEmpty", 5, 0, 0, kDna},
    {"UnequalLengths", 50, 0, 80, kDna},
    {"SomeEmpty", 20, 0, 1, asciiLetters('A', 'D')},
    // The same number of bytes in every sequence, but the characters are two bytes each.
    {"EqualBytesNotAscii", 25, 30, 30, {"\u00E9", "\u00E8", "\u00C9"}},
    {"MixedAsciiAndNot", 25, 30, 30, {"A", "C", "\u00E9", "-"}},
};

class RandomRawWeights : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomRawWeights, MatchColumnByColumn) {
  const RandomCase& c = GetParam();
  std::mt19937 rng(11);
  std::vector<std::string> text(c.count);
  for (std::string& t : text) {
    std::size_t len = c.minLen + rng() % (c.maxLen - c.minLen + 1);
    for (std::size_t j = 0; j < len; ++j) t += c.letters[rng() % c.letters.size()];
  }
  Seqs seqs(text.begin(), text.end());
  std::vector<float> raw = alnRawWeights(seqs);
  ASSERT_EQ(raw.size(), seqs.size());
  EXPECT_EQ(raw, alnRawWeightsByColumn(seqs));
}

INSTANTIATE_TEST_SUITE_P(Weights, RandomRawWeights, ::testing::ValuesIn(kRandomCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Byte-identical sequences of different lengths must not be taken as aligned.
TEST(Weights, AlignedPathNeedsEqualLengths) {
  Seqs seqs = {"ACGTACGT", "ACG", "ACGTACGT"};
  EXPECT_EQ(alnRawWeights(seqs), alnRawWeightsByColumn(seqs));
  EXPECT_EQ(alnRawWeights(seqs), (std::vector<float>{3.5f, 3.5f, 1.0f}));
}

TEST(Weights, ApplyWeightsRepeatsInPlaceOverTheShorterList) {
  std::vector<std::int64_t> counts = {2, 0, -1, 1, 5};
  std::vector<std::string> items = {"a", "b", "c", "d"};
  // Counts of zero or less drop their item, and the fifth count has no item to repeat.
  EXPECT_EQ(applyWeights<std::string>(counts, items), (std::vector<std::string>{"a", "a", "d"}));
}

// Puts order, names and counts into one string. Each entry ends with a space, hence the trailing
// space in the expected texts.
std::string show(const std::vector<WeightedPair>& ps) {
  std::string s;
  for (const auto& p : ps) s += std::string(p.otu) + ":" + std::string(p.seq) + "x" + std::to_string(p.count) + " ";
  return s;
}

// Every pair starts with count 1. The arguments are string literals, which live as long as the
// program.
std::vector<WeightedPair> pairs(std::initializer_list<std::pair<const char*, const char*>> ps) {
  std::vector<WeightedPair> out;
  for (auto [o, s] : ps) out.push_back({o, s, 1});
  return out;
}

TEST(Weights, GlobalKeepsOrderAndCountsRepeats) {
  auto ps = pairs({{"X", "AC"}, {"Y", "AC"}, {"X", "AG"}, {"Z", "TT"}});
  // These are the FourSequences again with the same counts. The names play no part, so the two X
  // entries get different counts.
  EXPECT_EQ(show(henikoffWeightSeqs(ps)), "X:ACx1 Y:ACx1 X:AGx2 Z:TTx2 ");
  EXPECT_TRUE(henikoffWeightSeqs({}).empty());
}

TEST(Weights, PerOtuGroupsByNameInReverseInputOrder) {
  // Groups A: s4, s2 and B: s5, s3, s1, each weighted on its own.
  auto ps = pairs({{"B", "AC"}, {"A", "TT"}, {"B", "AC"}, {"A", "AC"}, {"B", "TT"}});
  // In group B, TT weighs 1/2 + 1/2 = 1 and each AC 1/4 + 1/4 = 0.5, giving counts 2, 1, 1. Group
  // A's two sequences share no residue in any column, so they weigh the same.
  EXPECT_EQ(show(henikoffWeightSeqsByOTU(ps)), "A:ACx1 A:TTx1 B:TTx2 B:ACx1 B:ACx1 ");
  // Over all five pairs A's TT would count 2.
  EXPECT_EQ(show(henikoffWeightSeqs(ps)), "B:ACx1 A:TTx2 B:ACx1 A:ACx1 B:TTx2 ");
  EXPECT_TRUE(henikoffWeightSeqsByOTU({}).empty());
}

TEST(Weights, PerOtuOrdersNamesByCodePoint) {
  auto ps = pairs({{"b", "A"}, {"\u00E9", "A"}, {"B", "A"}, {"Ba", "A"}});
  // Upper case sorts before lower case, a prefix before the longer name, and the accented letter
  // after all ASCII.
  EXPECT_EQ(show(henikoffWeightSeqsByOTU(ps)), "B:Ax1 Ba:Ax1 b:Ax1 \u00E9:Ax1 ");
}

TEST(Weights, ColumnWeights) {
  Column<float> w = colToWeightsMap("GGC");
  // Keys are in ascending order and vals runs parallel to them: C occurs once, 1/(2*1), and G
  // twice, 1/(2*2).
  EXPECT_EQ(w.keys, (std::vector<Residue>{U'C', U'G'}));
  EXPECT_EQ(w.vals, (std::vector<float>{0.5f, 0.25f}));
  // The same weights laid out per row, so each G repeats 0.25 and the column sums to 1.
  EXPECT_EQ(resColToWeightCol("GGC"), (std::vector<float>{0.25f, 0.25f, 0.5f}));
  EXPECT_EQ(resColToWeightCol("ACGT"), (std::vector<float>(4, 0.25f)));
}

}  // namespace
}  // namespace quorix
