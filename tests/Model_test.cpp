// Tests of the model module: building, scoring and descent, alphabets, the text forms and
// the model file.
#include "TestSupport.h"
#include "Model.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <functional>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ModelCases.h"
#include "ModelExtras.h"
#include "ProgramRunner.h"
#include "TextIO.h"

namespace quorix {
namespace {

// ---------------------------------------------------------------------------------------
// Helpers

using test::Entries;
using test::exampleBalanced;
using test::exampleClassifier;
using test::exampleLeafA;
using test::exampleLeafB;
using test::leaf;
using test::mat;
using test::mleaf;
using test::mnode;
using test::node;

// Compares two model trees node by node (names, matrices, shape).
::testing::AssertionResult sameTree(const RoseTree<Model>& a, const RoseTree<Model>& b) {
  // An explicit stack of node pairs replaces recursion, so the depth of the trees does not use up
  // the call stack. The pointers refer into a and b, which are not changed during the walk.
  std::vector<std::pair<const RoseTree<Model>*, const RoseTree<Model>*>> todo{{&a, &b}};
  std::size_t visited = 0;
  while (!todo.empty()) {
    // The pair is copied out before pop_back, because a reference to the popped element would
    // dangle.
    auto [x, y] = todo.back();
    todo.pop_back();
    // This number in the failure texts counts nodes in visiting order. The stack takes the last
    // child first, so it is not the position in a left-to-right reading of the tree.
    ++visited;
    if (x->rTreeData.name != y->rTreeData.name)
      return ::testing::AssertionFailure() << "node " << visited << ": name «" << x->rTreeData.name << "» vs «"
                                           << y->rTreeData.name << "»";
    if (!(x->rTreeData.matrix == y->rTreeData.matrix))
      return ::testing::AssertionFailure() << "node " << visited << " («" << x->rTreeData.name
                                           << "»): matrices differ:\n"
                                           << dumpMatrix(x->rTreeData.matrix) << "\nvs\n"
                                           << dumpMatrix(y->rTreeData.matrix);
    // The child counts must be equal before the loop below, which uses one index for both child
    // lists.
    if (x->kids.size() != y->kids.size()) return ::testing::AssertionFailure() << "node " << visited << ": shape";
    for (std::size_t i = 0; i < x->kids.size(); ++i) todo.push_back({&x->kids[i], &y->kids[i]});
  }
  return ::testing::AssertionSuccess();
}

// A plain recursive map over small test trees.
template <class T, class F>
auto mapTree(const RoseTree<T>& t, F&& f) -> RoseTree<decltype(f(t.rTreeData))> {
  // The node type of the result follows from what f returns, so one helper turns labels into
  // RawModels, NamedSeqs or Models. It calls itself once per level and therefore suits shallow
  // trees.
  RoseTree<decltype(f(t.rTreeData))> r(f(t.rTreeData));
  for (const auto& k : t.kids) r.kids.push_back(mapTree(k, f));
  return r;
}

// The builders written out as the composition of their named steps, on plain lists of
// sequences (every repeat expanded), as references for the counting builders.
RoseTree<Model> referenceBalanced(std::span<const WeightedPair> pairs, const RoseTree<std::string>& tree,
                                  std::int64_t scale) {
  // Balanced order of steps: each label gets its own frequencies, mergeBalancedR then averages the
  // children's frequencies upwards, and the scores are computed last. Scoring before the merge
  // would average logarithms and give other numbers.
  SeqTable table = pairs2AlnMap(pairs);
  auto raws = mapTree(tree, [&](const std::string& label) {
    return RawModel{label, tightRawProbMatrix(1e-4f, expandSeqList(seqLookup(table, label).second))};
  });
  return mapTree(mergeBalancedR(raws), [&](const RawModel& r) { return rawModel2Model(1e-4f, scale, r); });
}

RoseTree<Model> referenceTight(std::span<const WeightedPair> pairs, const RoseTree<std::string>& tree,
                               std::int64_t scale) {
  // Unbalanced order of steps: mergeR first pools the sequences of the children into their parent,
  // and the frequencies are counted afterwards. A child with more sequences therefore weighs more.
  // In the worked example 'A' gets 2/3 at the root here and 1/2 in the balanced form.
  SeqTable table = pairs2AlnMap(pairs);
  auto named = mergeR(mapTree(tree, [&](const std::string& label) { return seqLookup(table, label); }));
  return mapTree(named, [&](const NamedSeqs& n) {
    return rawModel2Model(1e-4f, scale, RawModel{n.first, tightRawProbMatrix(1e-4f, expandSeqList(n.second))});
  });
}

// A small deterministic generator for the randomised comparisons.
struct Lcg {
  // The state is all there is, so a fixed seed gives the same cases in each run. Changing the
  // number or order of the draws in a generator below changes the cases that all later draws
  // produce.
  std::uint64_t s;
  std::uint32_t next(std::uint32_t bound) {
    // Unsigned arithmetic wraps modulo 2^64, which the recurrence relies on. The result takes the
    // upper 31 bits and reduces them, so it lies in 0..bound-1 and bound must not be 0.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>((s >> 33) % bound);
  }
};

// Comparing bit patterns demands the identical float, where a comparison with a tolerance would
// hide a difference in the last place that can move a rounded score.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

using test::fatalMessage;

// The worked example: (A, "AC-"), (A, "AG-"), (B, "TCA"), tree ""[A, B].
const std::vector<OtuSeqPair> kExamplePairs = {{"A", "AC-"}, {"A", "AG-"}, {"B", "TCA"}};
RoseTree<std::string> exampleTree() { return node("", {leaf("A"), leaf("B")}); }


// ---------------------------------------------------------------------------------------
// Frequencies and scores

TEST(FrequencyScore, TableAtScale1000) {
  // The score is the scale times log10(p), rounded: 0.75 gives -124.94 and so -125. The last two
  // inputs differ by about 0.0000014 but lie on either side of -97.5, so they round to -97 and
  // -98. A frequency a little above 1 still scores 0.
  struct Case {
    float p;
    std::int64_t score;
  } cases[] = {
      {1.0f, 0},          {0.75f, -125},       {0.6666667f, -176},   {0.5f, -301},
      {0.33333334f, -477}, {0.25f, -602},      {0.1f, -1000},        {1.0000001f, 0},
      {0.7989145f, -97},   {0.79891306f, -98},
  };
  for (const auto& c : cases) EXPECT_EQ(frequencyScore(c.p, 1000), c.score) << c.p;
}

TEST(FrequencyScore, SmallScalesRoundHalfToEven) {
  // 10 * log10(0.5) is -3.0103, so the fraction is dropped here; at scale 1 the same frequency
  // loses its whole score.
  EXPECT_EQ(frequencyScore(0.5f, 10), -3);
  EXPECT_EQ(frequencyScore(0.5f, 1), 0);  // -0.30103 rounds to 0
  EXPECT_EQ(frequencyScore(0.1f, 5), -5);
}

TEST(RepeatedSum, IsTheRepeatedSingleSum) {
  // 147 of 184: the repeated sum, not 147/184 rounded.
  float d = 1.0f / 184.0f;
  // The difference matters for scores: the repeated sum 0.7989145 scores -97 at scale 1000, while
  // 147/184 as a float, 0.79891306, scores -98. Replacing the sum by a division would change
  // models.
  EXPECT_EQ(bits(repeatedSum(d, 147)), bits(0.7989145f));
  EXPECT_NE(bits(repeatedSum(d, 147)), bits(147.0f / 184.0f));
  // Ten times 0.1f added one by one overshoots 1 by one float step. Unanimous columns of ten
  // sequences reach this value in the test of col2tightDistribution.
  EXPECT_EQ(bits(repeatedSum(0.1f, 10)), bits(1.0000001f));
  EXPECT_EQ(repeatedSum(0.25f, 1), 0.25f);
}

TEST(RepeatedSum, AgreesWithAdditionOneByOne) {
  // Frequencies 1/n, ties at half an ulp (d = 3 * 2^-25 at v in [1, 2) rounds by parity), and
  // arbitrary increments.
  std::vector<float> ds;
  for (int n = 1; n <= 400; ++n) ds.push_back(1.0f / static_cast<float>(n));
  for (int n : {1000, 4097, 65537, 1 << 20, 12345678}) ds.push_back(1.0f / static_cast<float>(n));
  for (int e = -30; e <= 2; ++e) {
    ds.push_back(std::ldexp(3.0f, e));
    ds.push_back(std::ldexp(1.0f, e));
    // This is 1.5 plus one float step, scaled by a power of two. Its odd last bit sets it apart
    // from the exact 3 * 2^e values above when a sum has to be rounded.
    ds.push_back(std::ldexp(0x1.800002p0f, e));
  }
  Lcg g{7};
  // The bit patterns run from 0x30000000 up to just below 0x3E000000, which are positive floats
  // from 2^-31 to just below 0.125. None is zero, infinite or NaN.
  for (int i = 0; i < 200; ++i) ds.push_back(std::bit_cast<float>(0x30000000u + g.next(0x0E000000u)));
  for (float d : ds) {
    // v carries the sum over k terms along, so one pass of 20,000 additions serves as reference
    // for each k that is checked.
    float v = d;
    for (std::int64_t k = 1; k <= 20000; ++k) {
      if (k > 1) v = d + v;
      // The first 39 counts are checked one by one, then each multiple of 97 and the last count,
      // which keeps the number of repeatedSum calls per increment small.
      if (k < 40 || k % 97 == 0 || k == 20000) {
        ASSERT_EQ(bits(repeatedSum(d, k)), bits(v)) << "d = " << d << ", k = " << k;
      }
    }
  }
  // Beyond 2^24 terms the sum stops moving long before k.
  const float d = 1.0f / 20000003.0f;
  // The increment is about 5.0e-8. Once v has reached 1.0, half a float step is about 6.0e-8, so
  // each further addition rounds back to 1.0 and the sum stands still. The loop has to show the
  // same end value as repeatedSum.
  float v = d;
  for (std::int64_t k = 2; k <= 20000000; ++k) v = d + v;
  EXPECT_EQ(bits(repeatedSum(d, 20000000)), bits(v));
}

TEST(Col2tightDistribution, CountsEachOccurrence) {
  // 147 of the 184 entries become 'A' and 37 stay 'C'. Each frequency is 1/184 added that many
  // times, and the column holds an entry just for the two residues that occur.
  std::vector<Residue> col(184, U'C');
  std::fill(col.begin(), col.begin() + 147, U'A');
  Column<float> c = col2tightDistribution(1e-4f, col);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(bits(*c.find(U'A')), bits(0.7989145f));
  EXPECT_EQ(bits(*c.find(U'C')), bits(repeatedSum(1.0f / 184.0f, 37)));

  // A column in which ten sequences agree does not give exactly 1.0, yet it has to score 0 and not
  // a positive number.
  std::vector<Residue> ten(10, U'-');
  Column<float> t = col2tightDistribution(1e-4f, ten);
  EXPECT_EQ(bits(*t.find(U'-')), bits(1.0000001f));
  EXPECT_EQ(frequencyScore(*t.find(U'-'), 1000), 0);
}

TEST(TightRawProbMatrix, TransposesSequencesOfUnequalLength) {
  // Column 1 is shared by "AC" and "A", column 2 is reached by "AC" alone. The empty sequence
  // counts in neither, so both columns are unanimous at 1.0 and there are as many columns as the
  // longest sequence has residues.
  Matrix<float> m = tightRawProbMatrix(1e-4f, {"AC", "", "A"});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(Column<float>(m[0]), columnFromList<float>({{U'A', 1.0f}}));
  EXPECT_EQ(Column<float>(m[1]), columnFromList<float>({{U'C', 1.0f}}));
  EXPECT_TRUE(tightRawProbMatrix(1e-4f, {}).empty());
}

// ---------------------------------------------------------------------------------------
// The sequence table

TEST(SequenceTable, LaterPairsComeFirst) {
  std::vector<OtuSeqPair> pairs = {{"A", "x"}, {"B", "y"}, {"A", "z"}};
  SeqTable t = pairs2AlnMap(unweightedPairs(pairs));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.at("A"), (SeqList{{"z", 1}, {"x", 1}}));
  EXPECT_EQ(t.at("B"), (SeqList{{"y", 1}}));
  // A label without sequences is no error: the lookup returns the label with an empty list, from
  // which the builders make an empty matrix.
  EXPECT_EQ(seqLookup(t, "C"), (NamedSeqs{"C", {}}));
  // A pair that occurs no times is not in the table.
  std::vector<WeightedPair> w = {{"A", "x", 0}, {"B", "y", 3}};
  EXPECT_EQ(pairs2AlnMap(w).count("A"), 0u);
  EXPECT_EQ(pairs2AlnMap(w).at("B"), (SeqList{{"y", 3}}));
}

// ---------------------------------------------------------------------------------------
// Builders

TEST(Builders, WorkedExampleBalanced) {
  // Leaf A has 'C' and 'G' at 1/2 each in column 2 and leaf B has 'C' at 1. The root averages them
  // to 'C' 0.75 and 'G' 0.25, which score -125 and -602, although A has twice as many sequences as
  // B.
  EXPECT_TRUE(sameTree(balancedModelRTree(1e-4f, 1000, kExamplePairs, exampleTree()), exampleBalanced()));
}

TEST(Builders, WorkedExampleUnbalanced) {
  // Here the three sequences are pooled at the root. In column 2 'C' occurs in two of them and 'G'
  // in one, so the scores are -176 for 2/3 and -477 for 1/3.
  RoseTree<Model> expected =
      mnode("", mat({{{'A', -176}, {'T', -477}}, {{'C', -176}, {'G', -477}}, {{'-', -176}, {'A', -477}}}),
            {mleaf("A", exampleLeafA()), mleaf("B", exampleLeafB())});
  EXPECT_TRUE(sameTree(pairs2tightModelRTree(1e-4f, 1000, kExamplePairs, exampleTree()), expected));
}

TEST(Builders, UnbalancedInnerNodesKeepTheirLabel) {
  // "inner" has a single child, so both builders give it A's matrix and the test can tell names
  // and matrices apart. The unbalanced builder keeps the labels "root" and "inner"; the balanced
  // one gives inner nodes the empty name.
  RoseTree<std::string> t = node("root", {node("inner", {leaf("A")}), leaf("B")});
  RoseTree<Model> m = pairs2tightModelRTree(1e-4f, 1000, kExamplePairs, t);
  EXPECT_EQ(m.rTreeData.name, "root");
  EXPECT_EQ(m.kids[0].rTreeData.name, "inner");
  EXPECT_EQ(m.kids[0].rTreeData.matrix, exampleLeafA());
  RoseTree<Model> b = balancedModelRTree(1e-4f, 1000, kExamplePairs, t);
  EXPECT_EQ(b.rTreeData.name, "");
  EXPECT_EQ(b.kids[0].rTreeData.name, "");  // a single child passes its frequencies up
  EXPECT_EQ(b.kids[0].rTreeData.matrix, exampleLeafA());
}

TEST(Builders, LeafWithoutSequences) {
  // "E" occurs in the tree but in none of the pairs, so its matrix has no columns. The two
  // builders differ in what this does to the ancestors.
  RoseTree<std::string> t = node("", {node("", {leaf("A"), leaf("E")}), leaf("B")});
  RoseTree<Model> b = balancedModelRTree(1e-4f, 1000, kExamplePairs, t);
  EXPECT_TRUE(b.kids[0].kids[1].rTreeData.matrix.empty());
  EXPECT_TRUE(b.kids[0].rTreeData.matrix.empty());  // the average is as short as its shortest child
  EXPECT_TRUE(b.rTreeData.matrix.empty());
  // Pooling adds nothing for E, so the inner node keeps A's full matrix, whereas averaging has cut
  // it down to no columns.
  RoseTree<Model> u = pairs2tightModelRTree(1e-4f, 1000, kExamplePairs, t);
  EXPECT_TRUE(u.kids[0].kids[1].rTreeData.matrix.empty());
  EXPECT_EQ(u.kids[0].rTreeData.matrix, exampleLeafA());
  // An inner node all of whose leaves lack sequences.
  RoseTree<Model> e = pairs2tightModelRTree(1e-4f, 1000, kExamplePairs, node("", {node("", {leaf("X"), leaf("Y")}), leaf("B")}));
  EXPECT_TRUE(e.kids[0].rTreeData.matrix.empty());
  EXPECT_EQ(e.rTreeData.matrix, exampleLeafB());
}

TEST(Builders, LeafCases) {
  // Both builders have to give the same leaf matrix for these inputs, since merging starts above
  // the leaves. In the first case column 2 is reached by one sequence, so 'C' scores 0 and not
  // -301. In the non-ASCII case "é" is one residue even though it takes two bytes, so column 2
  // compares '-' with 'e'.
  struct Case {
    const char* what;
    std::vector<WeightedPair> pairs;
    Matrix<std::int64_t> leafA;
  } cases[] = {
      {"unequal lengths: column 2 has n = 1", {{"A", "AC"}, {"A", "A"}}, mat({{{'A', 0}}, {{'C', 0}}})},
      {"repeated pairs count as sequences",
       {{"A", "C"}, {"A", "C"}, {"A", "G"}},
       mat({{{'C', -176}, {'G', -477}}})},
      {"a count stands for repeats", {{"A", "C", 2}, {"A", "G", 1}}, mat({{{'C', -176}, {'G', -477}}})},
      {"pairs of other OTUs take no part", {{"Z", "GG"}, {"A", "C"}}, mat({{{'C', 0}}})},
      {"case and gaps are residues", {{"A", "a-"}, {"A", "A-"}}, mat({{{'A', -301}, {'a', -301}}, {{'-', 0}}})},
      {"non-ASCII residues", {{"A", "é-"}, {"A", "ée"}}, mat({{{U'é', 0}}, {{'-', -301}, {'e', -301}}})},
      {"an empty sequence takes part in no column", {{"A", ""}, {"A", "C"}}, mat({{{'C', 0}}})},
  };
  for (const auto& c : cases) {
    for (bool balanced : {true, false}) {
      RoseTree<std::string> t = node("", {leaf("A")});
      RoseTree<Model> m = balanced ? balancedModelRTree(1e-4f, 1000, c.pairs, t)
                                   : pairs2tightModelRTree(1e-4f, 1000, c.pairs, t);
      EXPECT_EQ(m.kids[0].rTreeData.matrix, c.leafA) << c.what << (balanced ? " (balanced)" : " (unbalanced)");
    }
  }
}

TEST(Builders, SmallProbabilityIsIgnoredAndSingleLeafTreesAgree) {
  std::vector<WeightedPair> pairs = unweightedPairs(kExamplePairs);
  // The tight distributions hold entries just for residues that occur, so there is no absent
  // residue to which a floor could be given, and 0.5 and 1e-4 lead to the same models.
  EXPECT_TRUE(sameTree(balancedModelRTree(0.5f, 1000, pairs, exampleTree()),
                       balancedModelRTree(1e-4f, 1000, pairs, exampleTree())));
  EXPECT_TRUE(sameTree(pairs2tightModelRTree(0.5f, 1000, pairs, exampleTree()),
                       pairs2tightModelRTree(1e-4f, 1000, pairs, exampleTree())));
  // With one leaf there is nothing to average or to pool, so the two builders must agree down to
  // the leaf's name.
  RoseTree<Model> b = balancedModelRTree(1e-4f, 1000, pairs, leaf("A"));
  EXPECT_TRUE(b.kids.empty());
  EXPECT_TRUE(sameTree(b, pairs2tightModelRTree(1e-4f, 1000, pairs, leaf("A"))));
  EXPECT_TRUE(sameTree(b, mleaf("A", exampleLeafA())));
}

TEST(Builders, NamedStepsAgree) {
  // The counts stand for six sequences. Column 1 has n = 6 with 'A' and 'T' three times each. "T"
  // then ends, so columns 2 and 3 have n = 3. Counting with weights has to give the same as
  // writing the repeats out.
  NamedSeqs n{"A", {{"AC-", 2}, {"AG-", 1}, {"T", 3}}};
  RawModel raw = pair2RawModel(1e-4f, n);
  EXPECT_EQ(raw.otuName, "A");
  EXPECT_EQ(raw.rawMatrix, tightRawProbMatrix(1e-4f, expandSeqList(n.second)));
  // The direct way from sequences to scores must equal the way through the frequencies, because
  // the builders and the references above take different routes.
  Model m = pair2tightModel(1e-4f, 1000, n);
  Model viaRaw = rawModel2Model(1e-4f, 1000, raw);
  EXPECT_EQ(m.name, "A");
  EXPECT_EQ(m.matrix, viaRaw.matrix);
}

struct RandomCase {
  std::vector<std::string> names;
  std::vector<std::string> seqs;
  std::vector<WeightedPair> pairs;
  RoseTree<std::string> tree;
};

// Random trees over OTUs O0..Ok (some without sequences, one pair of duplicate labels),
// random weighted pairs of aligned-ish sequences with some unequal lengths and non-ASCII
// residues.
RandomCase randomCase(std::uint64_t seed) {
  // Sequences are given to the first otus names, while the leaves include one name more, which
  // therefore has no sequences. The first name is put in as a leaf twice.
  Lcg g{seed};
  RandomCase c;
  const std::uint32_t otus = 2 + g.next(9);
  for (std::uint32_t i = 0; i < otus + 2; ++i) c.names.push_back(std::to_string(i).insert(0, 1, 'O'));
  const std::uint32_t len = 1 + g.next(30);
  const char* alphabet[] = {"A", "C", "G", "T", "-", ".", "a", "é", "\xF0\x9F\x98\x80"};
  const std::uint32_t npairs = g.next(25);
  c.seqs.reserve(npairs);
  for (std::uint32_t i = 0; i < npairs; ++i) {
    std::string s;
    // About one sequence in five gets a length of its own, from 0 to len + 2, so columns differ in
    // how many sequences reach them and empty sequences occur too.
    std::uint32_t l = g.next(5) == 0 ? g.next(len + 3) : len;
    // Three positions in four draw from the first five residues, the rest from all nine, which
    // makes common residues frequent and still brings in lower case and characters of two and four
    // bytes.
    for (std::uint32_t j = 0; j < l; ++j) s += alphabet[g.next(g.next(4) == 0 ? 9 : 5)];
    c.seqs.push_back(s);
  }
  // The count is 0 to 3, so some pairs occur no times and must leave no trace in the model. The
  // braces evaluate their parts from left to right, which keeps the order of the two draws fixed.
  for (std::uint32_t i = 0; i < npairs; ++i)
    c.pairs.push_back({c.names[g.next(otus)], c.seqs[i], static_cast<std::int64_t>(g.next(4))});
  // A random tree: repeatedly group a few of the pending subtrees under a new node.
  std::vector<RoseTree<std::string>> pending;
  for (std::uint32_t i = 0; i < otus + 1; ++i) pending.push_back(leaf(c.names[i]));
  pending.push_back(leaf(c.names[0]));
  while (pending.size() > 1) {
    // With k = 1 a subtree is wrapped in a node with a single child and the list does not get
    // shorter; larger groups shrink it until one tree is left. The upper limit keeps the group
    // within the pending subtrees.
    std::uint32_t k = 1 + g.next(std::min<std::uint32_t>(4, static_cast<std::uint32_t>(pending.size())));
    std::uint32_t at = g.next(static_cast<std::uint32_t>(pending.size() - k + 1));
    // The subtrees are moved into the new node, after which the erase removes their emptied
    // places. The node goes in at the same position, so the left-to-right order of the leaves is
    // kept.
    std::vector<RoseTree<std::string>> kids(std::make_move_iterator(pending.begin() + at),
                                            std::make_move_iterator(pending.begin() + at + k));
    pending.erase(pending.begin() + at, pending.begin() + at + k);
    pending.insert(pending.begin() + at, node(g.next(2) ? std::string() : std::to_string(pending.size()).insert(0, 1, 'n'), std::move(kids)));
  }
  c.tree = std::move(pending[0]);
  return c;
}

TEST(Builders, CountingAgreesWithTheNamedSteps) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    // The same pairs and tree go through both builders and both references. The seed in the
    // message is enough to build a failing case again.
    RandomCase c = randomCase(seed);
    EXPECT_TRUE(sameTree(balancedModelRTree(1e-4f, 1000, c.pairs, c.tree), referenceBalanced(c.pairs, c.tree, 1000)))
        << "balanced, seed " << seed;
    EXPECT_TRUE(sameTree(pairs2tightModelRTree(1e-4f, 1000, c.pairs, c.tree), referenceTight(c.pairs, c.tree, 1000)))
        << "unbalanced, seed " << seed;
  }
}

TEST(Builders, ManyDistinctResiduesAgreeWithTheNamedSteps) {
  // 300 distinct characters over 15,000 columns is too many for the dense count table.
  std::string s1, s2;
  // 7 and 300 have no common factor, so s2 also runs through all 300 characters. The two strings
  // agree where j is a multiple of 50; elsewhere OTU A, with counts 1 and 2, has two residues at
  // 1/3 and 2/3.
  for (int j = 0; j < 15000; ++j) {
    utf8::append(s1, static_cast<char32_t>(0x100 + j % 300));
    utf8::append(s2, static_cast<char32_t>(0x100 + (j * 7) % 300));
  }
  std::vector<WeightedPair> pairs = {{"A", s1, 1}, {"A", s2, 2}, {"B", s2, 1}};
  RoseTree<std::string> t = node("", {leaf("A"), leaf("B")});
  EXPECT_TRUE(sameTree(balancedModelRTree(1e-4f, 1000, pairs, t), referenceBalanced(pairs, t, 1000)));
  EXPECT_TRUE(sameTree(pairs2tightModelRTree(1e-4f, 1000, pairs, t), referenceTight(pairs, t, 1000)));
}

TEST(Builders, DenseTableWithMoreThan64ResiduesAgreesWithTheNamedSteps) {
  // 94 printable characters: the dense table's presence bits take two words per column.
  // Sequences of unequal lengths, one of them not ASCII, with repeats in OTU A.
  Lcg g{7};
  std::vector<std::string> seqs;
  for (int i = 0; i < 6; ++i) {
    std::string s;
    // The length, 40 to 69, is drawn once in the loop's first part; drawing it in the condition
    // would change it at each step. The characters run from '!' to '~', so the blank does not
    // occur.
    for (std::uint32_t j = 0, len = 40 + g.next(30); j < len; ++j) s += static_cast<char>('!' + g.next(94));
    seqs.push_back(s);
  }
  // Appending after the loop keeps the first columns of this sequence ASCII and adds one character
  // that does not fit in a byte at its end.
  seqs[3] += "é";
  std::vector<WeightedPair> pairs = {{"A", seqs[0], 1}, {"A", seqs[1], 3}, {"B", seqs[2], 1},
                                     {"B", seqs[3], 2}, {"C", seqs[4], 1}, {"A", seqs[5], 1}};
  RoseTree<std::string> t = node("", {node("", {leaf("A"), leaf("B")}), leaf("C")});
  EXPECT_TRUE(sameTree(balancedModelRTree(1e-4f, 1000, pairs, t), referenceBalanced(pairs, t, 1000)));
  EXPECT_TRUE(sameTree(pairs2tightModelRTree(1e-4f, 1000, pairs, t), referenceTight(pairs, t, 1000)));
}

TEST(Builders, LargeCountsStillMatchTheRepeatedSum) {
  // n beyond 2^24: d = 1/n no longer moves the sum once it is large enough.
  std::vector<WeightedPair> pairs = {{"A", "C", 20000000}, {"A", "G", 3}};
  RoseTree<Model> m = pairs2tightModelRTree(1e-4f, 1000, pairs, leaf("A"));
  float d = 1.0f / 20000003.0f;
  EXPECT_EQ(m.rTreeData.matrix, mat({{{'C', frequencyScore(repeatedSum(d, 20000000), 1000)},
                                      {'G', frequencyScore(repeatedSum(d, 3), 1000)}}}));
}

TEST(Builders, DeepTrees) {
  // A caterpillar 100,000 levels deep: nothing may recurse on depth.
  const int depth = 100000;
  // Each round puts a leaf "B" first and the tree so far second. The outermost node therefore has
  // B as its first child, and A lies at the very bottom.
  RoseTree<std::string> t = leaf("A");
  for (int i = 0; i < depth; ++i) {
    RoseTree<std::string> n("");
    n.kids.push_back(leaf("B"));
    n.kids.push_back(std::move(t));
    t = std::move(n);
  }
  // A chain of single children over A, beside B: the chain carries A's matrix down.
  RoseTree<std::string> chain = leaf("A");
  // The vector is filled by push_back because a braced list would copy its elements:
  // {std::move(chain)} would copy the whole chain at each level and make the work grow with the
  // square of the depth.
  for (int i = 0; i < depth; ++i) chain = node("", [&] {
    std::vector<RoseTree<std::string>> k;
    k.push_back(std::move(chain));
    return k;
  }());
  // Here the braces copy the deep chain once, which is affordable, unlike a copy per level.
  chain = node("", {leaf("B"), std::move(chain)});
  for (bool balanced : {true, false}) {
    RoseTree<Model> m = balanced ? balancedModelRTree(1e-4f, 1000, kExamplePairs, t)
                                 : pairs2tightModelRTree(1e-4f, 1000, kExamplePairs, t);
    EXPECT_EQ(m.kids[0].rTreeData.matrix, exampleLeafB());
    RoseTree<Model> c = balanced ? balancedModelRTree(1e-4f, 1000, kExamplePairs, chain)
                                 : pairs2tightModelRTree(1e-4f, 1000, kExamplePairs, chain);
    // Leaf B scores -8000 for "AC-", with 'A' and '-' absent at -4000 each, so the descent enters
    // the chain and follows its single children to A: 0 - 301 + 0 = -301. The result also shows
    // that passing through 100,000 levels did not change A's frequencies.
    auto [name, score] = tightModelRTreeScore(c, "AC-");
    EXPECT_EQ(name, "A");
    EXPECT_EQ(score, -301);
  }
}

// ---------------------------------------------------------------------------------------
// Scoring and descent

TEST(Descent, WorkedExampleCases) {
  // A residue that is absent from its column costs -4000. For "ACAXYZ" leaf A scores 0 - 301 -
  // 4000 = -4301 and leaf B scores -4000 + 0 + 0, so B wins by 301. "ac-" matches leaf A at the
  // gap alone, and B nowhere.
  RoseTree<Model> t = exampleBalanced();
  struct Case {
    const char* seq;
    const char* name;
    std::int64_t score;
  } cases[] = {
      {"TCA", "B", 0},         // A: -4000 - 301 - 4000
      {"AC-", "A", -301},      // B: -8000
      {"", "B", 0},            // a tie goes to the later child
      {"ACAXYZ", "B", -4000},  // positions past the last column are ignored
      {"ac-", "A", -8000},     // case-sensitive
  };
  for (const auto& c : cases) {
    auto [name, score] = tightModelRTreeScore(t, c.seq);
    EXPECT_EQ(name, c.name) << c.seq;
    EXPECT_EQ(score, c.score) << c.seq;
  }
}

TEST(Descent, ChoosesTheLastBestChild) {
  // Children scoring -5, -5, -7: the second wins.
  RoseTree<Model> t = mnode("", {}, {mleaf("x", mat({{{'A', -5}}})), mleaf("y", mat({{{'A', -5}}})),
                                     mleaf("z", mat({{{'A', -7}}}))});
  EXPECT_EQ(tightModelRTreeScore(t, "A"), (std::pair<std::string, std::int64_t>{"y", -5}));
  // An empty matrix scores 0: it beats negative siblings and loses ties to later ones.
  RoseTree<Model> e = mnode("", {}, {mleaf("x", mat({{{'A', -5}}})), mleaf("empty", {}), mleaf("z", mat({{{'A', 0}}}))});
  // For 'A' the children score -5, 0 and 0 and the later zero wins. For 'C' both filled matrices
  // lack the residue and score -4000, which leaves the empty one on top.
  EXPECT_EQ(tightModelRTreeScore(e, "A"), (std::pair<std::string, std::int64_t>{"z", 0}));
  EXPECT_EQ(tightModelRTreeScore(e, "C"), (std::pair<std::string, std::int64_t>{"empty", 0}));
  // The root's own matrix takes no part; a single child passes down; a leaf root scores.
  RoseTree<Model> s = mnode("", mat({{{'A', -9999}}}), {mnode("i", {}, {mleaf("only", mat({{{'A', -3}}}))})});
  // The reported score is that of the leaf reached, -3. Neither the root's -9999 nor the empty
  // matrix on the way adds to it.
  EXPECT_EQ(tightModelRTreeScore(s, "A"), (std::pair<std::string, std::int64_t>{"only", -3}));
  EXPECT_EQ(tightModelRTreeScore(mleaf("r", mat({{{'A', -3}}})), "AA"), (std::pair<std::string, std::int64_t>{"r", -3}));
}

TEST(Descent, AllTogetherAgreesWithOneByOne) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    RandomCase c = randomCase(seed);
    // Odd seeds use the balanced builder and even seeds the other, since averaged and pooled trees
    // hold different scores at their inner nodes and so lead the descent differently.
    RoseTree<Model> t = seed % 2 ? balancedModelRTree(1e-4f, 1000, c.pairs, c.tree)
                                 : pairs2tightModelRTree(1e-4f, 1000, c.pairs, c.tree);
    std::vector<std::string_view> seqs(c.seqs.begin(), c.seqs.end());
    // The empty sequence ties the children of a node at 0, and the three characters of the next
    // one occur in none of the generated sequences, so each filled column answers them with the
    // default score.
    seqs.push_back("");
    seqs.push_back("x\t~");
    auto all = tightModelRTreeScores(t, seqs);
    ASSERT_EQ(all.size(), seqs.size());
    for (std::size_t i = 0; i < seqs.size(); ++i) {
      auto one = tightModelRTreeScore(t, seqs[i]);
      // The batch form returns a pointer to the name where the single form returns a string, so
      // the names are compared and not the pointers.
      EXPECT_EQ(*all[i].first, one.first) << "seed " << seed << ", sequence " << i;
      EXPECT_EQ(all[i].second, one.second) << "seed " << seed << ", sequence " << i;
    }
  }
  RoseTree<Model> single = mleaf("r", mat({{{'A', -3}}}));
  std::vector<std::string_view> seqs = {"A", "C", ""};
  auto all = tightModelRTreeScores(single, seqs);
  EXPECT_EQ(all[0].second, -3);
  EXPECT_EQ(all[1].second, -4000);
  EXPECT_EQ(all[2].second, 0);
  // The pointer leads straight into the tree. The tree must therefore outlive the results and must
  // not be changed while they are in use.
  EXPECT_EQ(all[2].first, &single.rTreeData.name);
}

// Random hand-written model trees for the fast descents: column counts mostly equal
// (past the 64-column checkpoints) but now and then shorter, longer or empty; residues
// ASCII and not; values mostly from a small set (so that siblings tie), now and then at
// the 16-bit bounds or anywhere in 64 bits (sums that wrap).
struct RandomModels {
  RoseTree<Model> tree;
  std::vector<std::string> seqs;
};

RandomModels randomModels(std::uint64_t seed) {
  Lcg g{seed};
  const char* residues[] = {"-", "A", "C", "G", "T", ".", "N", "R", "Y", "K", "M", "S", "W", "a", "é", "\xF0\x9F\x98\x80"};
  // One model in three may have up to 200 columns, the others at most 12. This covers lengths on
  // both sides of the 64-column checkpoints and still keeps most cases small.
  const std::size_t columns = 1 + g.next(g.next(3) == 0 ? 200 : 12);
  // Cases 2 and 3 lie around the limits, at 16382 to 16384 and at -16382 to -16384. Case 1 is next
  // to INT64_MIN, where adding any negative score wraps. The default gives values in thousands,
  // some of them less 1, so that ties and near ties both occur.
  auto value = [&]() -> std::int64_t {
    switch (g.next(12)) {
      case 0: return static_cast<std::int64_t>((std::uint64_t{g.next(1u << 31)} << 33) ^ g.next(1u << 31));
      case 1: return INT64_MIN + g.next(3);
      case 2: return std::int64_t{16383} + g.next(3) - 1;
      case 3: return std::int64_t{-16383} - g.next(3) + 1;
      default: return -static_cast<std::int64_t>(g.next(4)) * 1000 - g.next(2);
    }
  };
  const bool wild = g.next(3) == 0;  // whether values may leave the small set
  auto matrix = [&]() {
    // One matrix in eight gets a length of its own, from 0 to columns + 69, so siblings may end at
    // different columns.
    std::size_t m = g.next(8) == 0 ? g.next(static_cast<std::uint32_t>(columns + 70)) : columns;
    std::vector<Entries> cols(m);
    for (auto& c : cols) {
      // A column may have no entries at all, in which case any residue there gets the default
      // score. The list may also name a residue more than once.
      const std::uint32_t n = g.next(g.next(4) == 0 ? 9 : 4);
      for (std::uint32_t e = 0; e < n; ++e) {
        std::size_t pos = 0;
        std::string_view r = residues[g.next(g.next(4) == 0 ? 16 : 6)];
        c.push_back({utf8::next(r, pos), wild ? value() : -static_cast<std::int64_t>(g.next(3)) * 1000});
      }
    }
    return mat(cols);
  };
  // A random tree, grown from the root a few levels deep.
  std::vector<RoseTree<Model>> level;
  // Depth 0 leaves the root as the single leaf, so the descents are also tried where there is
  // nothing to descend.
  const std::uint32_t depth = g.next(4);
  RoseTree<Model> root = mleaf("r", matrix());
  std::vector<RoseTree<Model>*> frontier{&root};
  for (std::uint32_t d = 0; d < depth; ++d) {
    std::vector<RoseTree<Model>*> next;
    for (RoseTree<Model>* t : frontier) {
      const std::uint32_t kids = g.next(d == 0 ? 7 : 4);
      for (std::uint32_t k = 0; k < kids; ++k) t->kids.push_back(mleaf(std::to_string(d) + "." + std::to_string(k), matrix()));
    }
    // Pointers to the kids are taken after the push_backs of this level are done. A vector that
    // grows moves its elements, so pointers taken earlier would dangle.
    for (RoseTree<Model>* t : frontier)
      for (auto& k : t->kids) next.push_back(&k);
    frontier = std::move(next);
  }
  RandomModels c{std::move(root), {}};
  const std::uint32_t nseqs = 1 + g.next(80);
  for (std::uint32_t i = 0; i < nseqs; ++i) {
    std::string s;
    const std::size_t len = g.next(4) == 0 ? g.next(static_cast<std::uint32_t>(columns + 80)) : columns;
    // With 0 the sequence consists of '-' and a rare 'x'; with 3 about three positions in four are
    // drawn from the residues. The background thus ranges from nearly everywhere to seldom.
    const std::uint32_t share = g.next(4);  // how often a position is not '-'
    for (std::size_t j = 0; j < len; ++j)
      s += g.next(4) < share ? residues[g.next(g.next(5) == 0 ? 16 : 6)] : (g.next(30) ? "-" : "x");
    c.seqs.push_back(s);
  }
  c.seqs.push_back("");
  return c;
}

TEST(Descent, FastFormsAgreeWithTheStraightforwardOne) {
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    const RandomModels c = randomModels(seed);
    std::vector<std::pair<std::string, std::int64_t>> expected;
    // The plain descent over the tree is the reference for the index and for the batch form, so an
    // error in it would not show here; the cases with written-out numbers cover it.
    for (const auto& s : c.seqs) expected.push_back(tightModelRTreeScore(c.tree, s));
    // Backgrounds common, rare, absent everywhere and not ASCII; with and without the
    // kids' columns side by side.
    for (Residue bg : {U'-', U'A', U'.', U'Z', U'é'})
      for (bool sideBySide : {true, false}) {
        // Ten indexes are built per tree, from five backgrounds with both layouts. The background
        // and the layout may change the speed but not a name or a score, ties and wrapped sums
        // included.
        const DescentIndex index(c.tree, bg, sideBySide);
        for (std::size_t i = 0; i < c.seqs.size(); ++i)
          ASSERT_EQ(tightModelRTreeScore(index, c.seqs[i]), expected[i])
              << "seed " << seed << ", background " << static_cast<std::uint32_t>(bg) << ", side by side "
              << sideBySide << ", sequence «" << c.seqs[i] << "»";
      }
    // All together (dense tables for the many, searches for the few), and one at a time.
    std::vector<std::string_view> all(c.seqs.begin(), c.seqs.end());
    auto together = tightModelRTreeScores(c.tree, all);
    for (std::size_t i = 0; i < c.seqs.size(); ++i) {
      EXPECT_EQ(*together[i].first, expected[i].first) << "seed " << seed << ", sequence " << i;
      EXPECT_EQ(together[i].second, expected[i].second) << "seed " << seed << ", sequence " << i;
      // A batch of one has to score like the same sequence among many, whichever way the batch
      // form chooses for that number.
      std::string_view one[] = {c.seqs[i]};
      EXPECT_EQ(tightModelRTreeScores(c.tree, one)[0].second, expected[i].second) << "seed " << seed << ", sequence " << i;
    }
  }
}

TEST(Descent, AllTogetherAcrossManyColumns) {
  // Sequences longer than a thousand columns against 2, 5 and 11 siblings, with runs of
  // other residues that cross every hundredth column and sequences that end anywhere.
  Lcg g{7};
  const std::size_t columns = 2500;
  auto matrix = [&]() {
    std::vector<Entries> cols(columns);
    // Each of the five residues is left out of a column about once in three, so defaults occur
    // throughout. One score in six is 16383, the largest value of this size that the bounds test
    // below treats as small.
    for (auto& c : cols)
      for (char r : std::string("-ACGT"))
        if (g.next(3)) c.push_back({static_cast<Residue>(r), g.next(6) ? -static_cast<std::int64_t>(g.next(4)) * 1000 : 16383});
    return mat(cols);
  };
  for (std::size_t siblings : {2, 5, 11}) {
    std::vector<RoseTree<Model>> kids;
    for (std::size_t k = 0; k < siblings; ++k) kids.push_back(mleaf(std::to_string(k), matrix()));
    const RoseTree<Model> t = mnode("", {}, std::move(kids));
    std::vector<std::string> seqs;
    // Four sequences have the full length, one runs 600 positions past the last column, and others
    // end at 1024, 1025 and 2047 or are empty, so sequences drop out of the batch at different
    // columns.
    for (std::size_t len : {2500, 2500, 2500, 2500, 3100, 1024, 1025, 2047, 700, 0}) {
      std::string s;
      while (s.size() < len) {
        // Runs of up to 119 gaps alternate with runs of up to 299 other residues. The gaps may
        // overshoot len, hence the cut to length below. 'x' occurs in none of the columns.
        s.append(g.next(120), '-');
        for (std::uint32_t n = g.next(300); n && s.size() < len; --n) s += "ACGTx"[g.next(5)];
      }
      seqs.push_back(s.substr(0, len));
    }
    // The added character is position 2501, past the last column, so the score must equal that of
    // the first sequence although this one is not ASCII.
    seqs.push_back(seqs[0] + "é");
    std::vector<std::string_view> views(seqs.begin(), seqs.end());
    auto together = tightModelRTreeScores(t, views);
    for (std::size_t i = 0; i < seqs.size(); ++i) {
      const auto expected = tightModelRTreeScore(t, seqs[i]);
      EXPECT_EQ(*together[i].first, expected.first) << siblings << " siblings, sequence " << i;
      EXPECT_EQ(together[i].second, expected.second) << siblings << " siblings, sequence " << i;
    }
  }
}

TEST(Descent, IndexedCasesOfTheWorkedExample) {
  // The worked example through the index, and sums that wrap past 64 bits.
  RoseTree<Model> t = exampleBalanced();
  const DescentIndex index(t, '-', true);
  EXPECT_EQ(tightModelRTreeScore(index, "TCA"), (std::pair<std::string, std::int64_t>{"B", 0}));
  EXPECT_EQ(tightModelRTreeScore(index, "AC-"), (std::pair<std::string, std::int64_t>{"A", -301}));
  EXPECT_EQ(tightModelRTreeScore(index, ""), (std::pair<std::string, std::int64_t>{"B", 0}));
  EXPECT_EQ(tightModelRTreeScore(index, "ACAXYZ"), (std::pair<std::string, std::int64_t>{"B", -4000}));
  EXPECT_EQ(tightModelRTreeScore(index, "ac-"), (std::pair<std::string, std::int64_t>{"A", -8000}));
  // This is 2^62, written so that computing the constant does not overflow itself. Two of them add
  // up to 2^63, one more than the largest 64-bit value.
  const std::int64_t big = INT64_MAX / 2 + 1;
  RoseTree<Model> w = mnode("", {}, {mleaf("wraps", mat({{{'-', big}}, {{'A', big}}})), mleaf("low", mat({{{'-', -1}}, {{'-', -1}}}))});
  const DescentIndex wi(w, '-', true);
  EXPECT_EQ(tightModelRTreeScore(wi, "-A"), (std::pair<std::string, std::int64_t>{"low", -4001}));  // big + big wraps to INT64_MIN
  // "--" finds the first 2^62 and misses in the second column, so the sum stays in range and
  // "wraps" wins. For "-A" it adds both values, becomes the lowest possible number and loses to
  // -4001.
  EXPECT_EQ(tightModelRTreeScore(wi, "--"), (std::pair<std::string, std::int64_t>{"wraps", big - 4000}));
}

TEST(Descent, IndexedCorrectionsAtTheirBounds) {
  // Corrections of +-32766 still fit in 16 bits; values of +-16384 must be read in place.
  // Each leaf's own score says which one was read wrongly.
  for (std::int64_t v : {16383, 16384}) {
    // For 'A' the correction against the background '-' is v - (-v) = 2v. That is 32766 for 16383,
    // but 32768 for 16384, one more than a signed 16-bit number holds. Leaf y lacks 'A' and scores
    // -4000, so x must win with exactly v.
    RoseTree<Model> t = mnode("", {}, {mleaf("x", mat({{{'-', -v}, {'A', v}}})), mleaf("y", mat({{{'-', 0}, {'C', 0}}}))});
    const DescentIndex index(t, '-', true);
    std::string_view seqs[] = {"A"};
    EXPECT_EQ(tightModelRTreeScore(index, "A"), (std::pair<std::string, std::int64_t>{"x", v})) << v;
    EXPECT_EQ(tightModelRTreeScores(t, seqs)[0].second, v) << v;
  }
  // 7 to 11 residues other than the background in one column among the kids, dealt out
  // to three kids in turn (each scores its residues -1, -2, ...). The first kid's '-'
  // scores -24, so its correction for any other residue, -4000 + 24, has the low byte
  // 'x': a byte past the listed residues must not be taken for one.
  const std::string letters = "ACGTNRYKMSW";
  // The sizes go from few residues in the column to the full list, so that an error tied to one
  // particular number of listed residues shows up.
  for (std::size_t n = 7; n <= letters.size(); ++n) {
    std::vector<Entries> cols = {{{'-', -24}}, {{'-', -5}}, {{'-', -5}}};
    // With i % 3 the first kid gets 'A' at -1, 'G' at -4 and so on, the second starts with 'C' at
    // -2 and the third with 'T'... as the list runs on. No two letters share a score, so a mix-up
    // of residues changes the result.
    for (std::size_t i = 0; i < n; ++i) cols[i % 3].push_back({letters[i], -static_cast<std::int64_t>(i) - 1});
    RoseTree<Model> many = mnode("", {}, {mleaf("p", mat({cols[0]})), mleaf("q", mat({cols[1]})), mleaf("s", mat({cols[2]}))});
    const DescentIndex index(many, '-', true);
    // The loop also asks for letters beyond the first n, for 'x' and for the background itself.
    // For 'x' the three kids tie at -4000 and the last one wins; for '-' the second and third tie
    // at -5.
    for (char r : letters + "x-")
      EXPECT_EQ(tightModelRTreeScore(index, std::string(1, r)), tightModelRTreeScore(many, std::string(1, r)))
          << n << " residues, " << r;
  }
}

TEST(TightMatrixScore, Cases) {
  const std::int64_t big = INT64_MAX / 2 + 1;
  // d is the score of a residue that its column lacks. "AT" against one column is -5, as 'T' is
  // past the end; with a second column that lacks 'T' it is -5 - 1 = -6. Positions are characters
  // and not bytes, so "é😀" takes two columns: -7 - 3 = -10.
  struct Case {
    std::int64_t d;
    Matrix<std::int64_t> m;
    std::string seq;
    std::int64_t score;
  } cases[] = {
      {-1, mat({{{'A', -5}}}), "AT", -5},
      {-1, mat({{{'A', -5}}, {{'C', -2}}}), "AT", -6},
      {-4000, {}, "ACGT", 0},
      {-4000, mat({{{'A', -5}}}), "", 0},
      {-4000, mat({{{U'é', -7}, {U'😀', -11}}, {{U'😀', -3}}}), "é😀", -10},
      {-4000, mat({{{U'é', -7}}, {{'A', -2}}}), "xA", -4002},
      // Sums wrap modulo 2^64.
      {0, mat({{{'A', big}}, {{'A', big}}}), "AA", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(tightMatrixScore(c.d, c.m, c.seq), c.score) << c.seq;
}

// ---------------------------------------------------------------------------------------
// Text forms and the model file

// The model file of the pairs (A, "AC"), (B, "AG") and the tree (A,B), default options.
const std::string kExampleFile =
    "Classifier {modelTree = RoseTree {rTreeData = Model {name = \"\", matrix = [fromList [('A',0)],fromList "
    "[('C',-301),('G',-301)]]}, kids = [RoseTree {rTreeData = Model {name = \"A\", matrix = [fromList "
    "[('A',0)],fromList [('C',0)]]}, kids = []},RoseTree {rTreeData = Model {name = \"B\", matrix = [fromList "
    "[('A',0)],fromList [('G',0)]]}, kids = []}]}, scoreCDF = EmpiricalCDF {cdfMap = fromList [(0,2)], cdfLength = "
    "2}}\n";

// What writeClassifier puts on a stream.
std::string writtenFile(const RoseTree<Model>& tree, const EmpiricalCDF<std::int64_t>& cdf) {
  test::Scratch dir;
  const std::string path = dir.path("model");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  {
    // The flush and the inner scope finish the stream before its descriptor is closed, so the file
    // read below holds the complete text.
    OutStream os(fd);
    writeClassifier(os, tree, cdf);
    os.flush();
  }
  ::close(fd);
  return test::slurp(path);
}

// Loads a model file holding text: the record's text, or "error: <message>".
std::string loadText(const std::string& text) {
  test::Scratch dir;
  const std::string path = dir.write("model", text);
  try {
    // Loading and showing again gives the normal form of the text. A test can thus compare what
    // was understood with plain text, whatever spacing or escapes the input used.
    return showText(loadClassifier(path)) + "\n";
  } catch (const FatalError& e) {
    std::string m = e.message;
    // The scratch directory's name is cut out of the message, so that the expected errors can be
    // written as constants.
    if (m.rfind(path, 0) == 0) m.replace(0, path.size(), "<path>");
    return "error: " + m;
  }
}

TEST(ModelFile, TheExampleLine) {
  Classifier c = exampleClassifier();
  EXPECT_EQ(showText(c) + "\n", kExampleFile);
  // The writer has to produce the same text as showText plus one line end, and reading it back
  // must lose nothing. A change to one of the three shows up here.
  EXPECT_EQ(writtenFile(c.modelTree, c.scoreCDF), kExampleFile);
  EXPECT_EQ(loadText(kExampleFile), kExampleFile);
}

TEST(ModelFile, ReadsEveryFormTheNotationAllows) {
  const std::string kFewer =  // the leaves of the example without their second column
      "Classifier {modelTree = RoseTree {rTreeData = Model {name = \"\", matrix = []}, kids = []}, scoreCDF = "
      "EmpiricalCDF {cdfMap = fromList [], cdfLength = 0}}\n";
  // Each text is loaded and must come out in the normal form. \65 and \x43 are 'A' and 'C', \&
  // stands for no character, 0x0 and 0o0 are 0, and ['B'] is the string "B". Of the repeated 'C'
  // the later -301 replaces -5. The entries (5,9),(1,10) come back sorted by key, and cdfLength =
  // 2 is kept although it does not fit them.
  struct Case {
    const char* what;
    std::string text;
    std::string loaded;
  } cases[] = {
      {"CRLF line end", kExampleFile.substr(0, kExampleFile.size() - 1) + "\r\n", kExampleFile},
      {"trailing blanks and empty lines", kExampleFile + "  \n\n\t\n", kExampleFile},
      {"no line end", kExampleFile.substr(0, kExampleFile.size() - 1), kExampleFile},
      {"re-indented over many lines",
       "Classifier {\n  modelTree =\n    RoseTree {\n      rTreeData = Model { name = \"\" , matrix = [ fromList [ ( 'A' , 0 ) ] ,\n"
       "        fromList [('C', -301), ('G', -301) ] ] },\n      kids = [\n"
       "        RoseTree { rTreeData = Model {name = \"A\", matrix = [fromList [('A',0)],fromList [('C',0)]]}, kids = [ ] } ,\r\n"
       "        RoseTree {rTreeData = Model {name = ['B'], matrix = [fromList[('A',0x0)],fromList [('G',0o0)]]}, kids = []}\n"
       "      ]\n    },\n  scoreCDF = EmpiricalCDF {cdfMap = fromList [(0,2)], cdfLength = 2}\n}\n",
       kExampleFile},
      {"parentheses around values",
       "(Classifier {modelTree = (RoseTree {rTreeData = (Model {name = (\"\"), matrix = ([(fromList [('A',(0))]),fromList "
       "[(('C'),-301),('G',(-301))]])}), kids = [RoseTree {rTreeData = Model {name = \"A\", matrix = [fromList "
       "[('A',0)],fromList [('C',0)]]}, kids = []},RoseTree {rTreeData = Model {name = \"B\", matrix = [fromList "
       "[('A',0)],fromList [('G',0)]]}, kids = []}]}), scoreCDF = (EmpiricalCDF {cdfMap = fromList [(0,2)], cdfLength = "
       "2})})",
       kExampleFile},
      {"escaped residues and names",
       "Classifier {modelTree = RoseTree {rTreeData = Model {name = \"\\&\", matrix = [fromList [('\\65',0)],fromList "
       "[('\\x43',-301),('G',-301)]]}, kids = [RoseTree {rTreeData = Model {name = \"\\x41\", matrix = [fromList "
       "[('A',0)],fromList [('C',0)]]}, kids = []},RoseTree {rTreeData = Model {name = \"\\66\", matrix = [fromList "
       "[('A',0)],fromList [('G',0)]]}, kids = []}]}, scoreCDF = EmpiricalCDF {cdfMap = fromList [(0,2)], cdfLength = "
       "2}}",
       kExampleFile},
      {"unordered and repeated residues",
       "Classifier {modelTree = RoseTree {rTreeData = Model {name = \"\", matrix = [fromList [('A',0)],fromList "
       "[('G',-301),('C',-5),('C',-301)]]}, kids = [RoseTree {rTreeData = Model {name = \"A\", matrix = [fromList "
       "[('A',0)],fromList [('C',0)]]}, kids = []},RoseTree {rTreeData = Model {name = \"B\", matrix = [fromList "
       "[('A',0)],fromList [('G',0)]]}, kids = []}]}, scoreCDF = EmpiricalCDF {cdfMap = fromList [(0,2)], cdfLength = "
       "2}}",
       kExampleFile},
      {"empty matrices and no scores", kFewer, kFewer},
      // Not checked: lengths, counts, names.
      {"inconsistent content",
       "Classifier {modelTree = RoseTree {rTreeData = Model {name = \"\", matrix = [fromList []]}, kids = []}, scoreCDF = "
       "EmpiricalCDF {cdfMap = fromList [(5,9),(1,10)], cdfLength = 2}}",
       "Classifier {modelTree = RoseTree {rTreeData = Model {name = \"\", matrix = [fromList []]}, kids = []}, scoreCDF = "
       "EmpiricalCDF {cdfMap = fromList [(1,10),(5,9)], cdfLength = 2}}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(loadText(c.text), c.loaded) << c.what;
}

TEST(ModelFile, RejectsAnythingButOneClassifier) {
  const std::string noParse = "error: Prelude.read: no parse";
  const std::string body = kExampleFile.substr(0, kExampleFile.size() - 1);
  auto replaced = [&](const std::string& from, const std::string& to) {
    // The first occurrence of the fragment is replaced. If the fragment were not in the text,
    // replace would throw on the position npos, so a mistyped case fails and does not test the
    // unchanged file.
    std::string t = body;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // The reader takes the fields in one fixed order, with none left out and no extra commas, and
  // wants nothing but blanks after the record. All of these end in the same message, which does
  // not say where the text went wrong.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"only whitespace", " \n"},
      {"text after the record", body + " x"},
      {"a second record", body + "\n" + body},
      {"fields swapped",
       "Classifier {scoreCDF = EmpiricalCDF {cdfMap = fromList [], cdfLength = 0}, modelTree = RoseTree {rTreeData = "
       "Model {name = \"\", matrix = []}, kids = []}}"},
      {"kids left out", replaced(", kids = []},RoseTree", "},RoseTree")},
      {"misspelt constructor", replaced("Classifier", "Classifierx")},
      {"lower-case constructor", replaced("Classifier", "classifier")},
      {"'=' directly before '-'", replaced("('C',-301)", "('C',=-301)")},
      {"cdfLength=-2", replaced("cdfLength = 2", "cdfLength=-2")},
      {"a trailing comma in a column", replaced("('C',-301),('G',-301)]", "('C',-301),('G',-301),]")},
      {"an empty column entry", replaced("('C',-301),('G',-301)]", "('C',-301),,('G',-301)]")},
      {"a float score", replaced("('C',-301)", "('C',-301.0)")},
      {"a string residue", replaced("('C',-301)", "(\"C\",-301)")},
      {"an unquoted residue", replaced("('C',-301)", "(C,-301)")},
      {"a column without fromList", replaced("fromList [('C',-301),('G',-301)]", "[('C',-301),('G',-301)]")},
      {"a trailing comma among the kids", replaced("kids = []}]}", "kids = []},]}")},
  };
  for (const auto& c : cases) EXPECT_EQ(loadText(c.text), noParse) << c.what;
  // Every cut-off file.
  for (std::size_t n = 0; n + 1 < body.size(); ++n) ASSERT_EQ(loadText(body.substr(0, n)), noParse) << n;
}

TEST(ModelFile, OpenAndDecodeErrors) {
  test::Scratch dir;
  EXPECT_EQ(fatalMessage([&] { loadClassifier(dir.path("missing")); }),
            dir.path("missing") + ": openFile: does not exist (No such file or directory)");
  EXPECT_EQ(fatalMessage([&] { loadClassifier(dir.dir()); }),
            dir.dir() + ": openFile: inappropriate type (is a directory)");
  const std::string decode = "error: <path>: hGetContents: invalid argument (invalid byte sequence)";
  const std::string body = kExampleFile.substr(0, kExampleFile.size() - 1);
  // The text is decoded as the parser asks for it, so the fault met first decides the message.
  // After " " the parser must still look at the next byte and meets the bad one; after "x" it
  // already knows that the record is followed by something else and stops before it.
  struct Case {
    const char* what;
    std::string text;
    std::string loaded;
  } cases[] = {
      {"bad byte inside a name", std::string(body).insert(body.find("\"A\"") + 1, "\xff"), decode},
      {"bad byte after the record", body + " \xff", decode},
      {"bad byte after malformed text", std::string(body).replace(body.find("RoseTree"), 8, "RoseTrie") + "\xff", "error: Prelude.read: no parse"},
      {"bad byte after a complete record and more text", body + "x\xff", "error: Prelude.read: no parse"},
      // A token is taken whole before it is compared, so bytes that end it are read first.
      {"bad byte ending a misspelt field name", body.substr(0, body.find("modelTree") + 8) + "X\xff", decode},
      {"bad byte ending a wrong constructor name", body.substr(0, body.find("RoseTree")) + "X\xff", decode},
      {"bad byte after a wrong symbol", body.substr(0, body.find(" = ")) + " =>\xff", decode},
  };
  for (const auto& c : cases) EXPECT_EQ(loadText(c.text), c.loaded) << c.what;
}

TEST(ModelFile, EscapedNamesAndResiduesRoundTrip) {
  // The names cover quotes, backslashes, control characters, an empty name and characters followed
  // by text that could be taken as part of their escape.
  const std::vector<std::string> names = {"quote\"d", "back\\slash", "tab\there", "cr\r", "Café", "Café1", "\x0eH", "'", ""};
  std::vector<RoseTree<Model>> kids;
  for (const auto& n : names)
    kids.push_back(mleaf(n, mat({{{U'é', -1}, {U'\'', -2}, {U'\\', -3}, {'"', -4}, {'\n', 5}}, {{U'😀', INT64_MIN}}, {}})));
  RoseTree<Model> tree = mnode("root", mat({{{'A', INT64_MAX}}}), std::move(kids));
  EmpiricalCDF<std::int64_t> cdf = empiricalCdf<std::int64_t>({-5, 3, 3, INT64_MIN});
  const std::string file = writtenFile(tree, cdf);
  // Non-ASCII text must leave as escapes, so the file does not depend on the encoding in use. The
  // unsigned type keeps bytes from 128 upwards from turning negative and being printed as such.
  for (unsigned char c : file) ASSERT_TRUE((c >= 32 && c < 127) || c == '\n') << static_cast<int>(c);
  EXPECT_NE(file.find("name = \"Caf\\233\""), std::string::npos);
  // Without the \& the digit would join the escape and "\2331" would be read as one other
  // character. The plain "Café" above has nothing after the escape and so gets no separator.
  EXPECT_NE(file.find("name = \"Caf\\233\\&1\""), std::string::npos);
  EXPECT_NE(file.find("('\\'',-2)"), std::string::npos);
  EXPECT_EQ(loadText(file), file);
}

TEST(ModelFile, LargeModelsAcrossReadPieces) {
  // Columns of every shape, long enough that many of them straddle the pieces in which the
  // file is read.
  Lcg g{11};
  std::vector<RoseTree<Model>> kids;
  for (int k = 0; k < 6; ++k) {
    Matrix<std::int64_t> m;
    for (int j = 0; j < 40000; ++j) {
      Column<std::int64_t> c;
      for (std::uint32_t e = g.next(6); e-- > 0;) {
        static const Residue rs[] = {'-', '.', 'A', 'C', 'G', 'T', U'é', '\''};
        // Most scores have up to four digits; one in fifty is multiplied by 10^12 and can reach 16
        // digits, so the lengths of the columns' texts vary widely.
        c.insert(rs[g.next(8)], -static_cast<std::int64_t>(g.next(5000)) * (g.next(50) ? 1 : 1000000000000));
      }
      m.appendColumn(c);
    }
    kids.push_back(mleaf("otu" + std::to_string(k), std::move(m)));
  }
  RoseTree<Model> tree = mnode("", {}, std::move(kids));
  const std::string file = writtenFile(tree, empiricalCdf<std::int64_t>({1, 2}));
  // The 240,000 columns take at least 11 characters each, as in "fromList []", so the text spans
  // several pieces of 2^20 bytes.
  ASSERT_GT(file.size(), 1000000u);
  EXPECT_EQ(loadText(file), file);
  // The same text with blanks after every comma goes through the general readers.
  std::string spaced;
  // The names hold no commas, so the added blanks fall between tokens and the result must still
  // equal the compact file.
  for (char c : file) {
    spaced.push_back(c);
    if (c == ',') spaced.push_back(' ');
  }
  EXPECT_EQ(loadText(spaced), file);
}

// The file is read in pieces of this size.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// Score columns of the shapes the direct scan takes and of those it leaves to the general
// reader, with the file's first piece ending at every byte of them.
TEST(ModelFile, ScoreColumnsAcrossThePieceBoundary) {
  // text is what the file holds and written what comes back after loading. Scores are taken modulo
  // 2^64: 18446744073709551617 is 2^64 + 1 and becomes 1. Leading zeros and hexadecimal digits
  // vanish, -0 becomes 0, and of a repeated residue the last value stays.
  struct Column {
    const char* text;
    const char* written;
  } columns[] = {
      {"fromList []", "fromList []"},
      {"fromList [('A',0)]", "fromList [('A',0)]"},
      {"fromList [('-',-4000),('.',7),('~',999999999999999999)]", "fromList [('-',-4000),('.',7),('~',999999999999999999)]"},
      {"fromList [(' ',-999999999999999999)]", "fromList [(' ',-999999999999999999)]"},
      {"fromList [('A',1000000000000000000)]", "fromList [('A',1000000000000000000)]"},  // 19 digits
      {"fromList [('A',9223372036854775808)]", "fromList [('A',-9223372036854775808)]"},  // wraps
      {"fromList [('A',-9223372036854775808)]", "fromList [('A',-9223372036854775808)]"},
      {"fromList [('A',18446744073709551617)]", "fromList [('A',1)]"},
      {"fromList [('A',-0000000000000000000012)]", "fromList [('A',-12)]"},
      {"fromList [('A',-0),('B',007)]", "fromList [('A',0),('B',7)]"},
      {"fromList [('A',0x1F)]", "fromList [('A',31)]"},
      {"fromList [('C',1),('A',2),('C',3)]", "fromList [('A',2),('C',3)]"},
      {"fromList [('\\'',5),('\\233',6)]", "fromList [('\\'',5),('\\233',6)]"},
      {"fromList [('A', 1)]", "fromList [('A',1)]"},
  };
  std::string text, written;
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    if (i) text += i == 3 ? " , " : ",";  // one separator the scan leaves to the general reader
    if (i) written += ",";
    text += columns[i].text;
    written += columns[i].written;
  }
  const std::string head = "Classifier {modelTree = RoseTree {rTreeData = Model {name = \"";
  const std::string mid = "\", matrix = [";
  const std::string tail = "]}, kids = []}, scoreCDF = EmpiricalCDF {cdfMap = fromList [], cdfLength = 0}}\n";
  // The name is padded so that the columns begin at offset kPiece - k. With k = 0 they open the
  // second piece, and with k = text.size() the first piece ends right behind them, so each byte of
  // the text gets its turn at the boundary.
  for (std::size_t k = 0; k <= text.size(); ++k) {
    // The columns start k bytes before the end of the first piece.
    const std::string name(kPiece - head.size() - mid.size() - k, 'n');
    const std::string got = loadText(head + name + mid + text + tail);
    // Cutting off the head and the name keeps a failure message from printing a megabyte of 'n'.
    // The min keeps substr within range when got is a short error text.
    ASSERT_EQ(got.substr(std::min(got.size(), head.size() + name.size())), mid + written + tail)
        << "the first piece ends " << k << " bytes before the columns' end";
  }
}

// Undecodable bytes right after or inside columns that the direct scan reads, in a small
// file and where the first piece of the file ends just before, at or after them.
TEST(ModelFile, DecodeErrorsAtScoreColumns) {
  const std::string decode = "error: <path>: hGetContents: invalid argument (invalid byte sequence)";
  const std::string noParse = "error: Prelude.read: no parse";
  const std::string body = kExampleFile.substr(0, kExampleFile.size() - 1);
  // outcome is a reference to one of the two strings above, which live as long as the table does.
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const std::string& outcome;
  } cases[] = {
      {"right after a column", "fromList [('A',0)],", "fromList [('A',0)]\xFF", decode},
      {"inside a score", "('C',-301)", "('C',-30\xFF", decode},
      {"in place of a residue", "('C',-301)", "('\xFF", decode},
      {"after a blank after a column", "fromList [('A',0)],", "fromList [('A',0)] \xFF", decode},
      {"after text that ends the matrix wrongly", "fromList [('A',0)],", "fromList [('A',0)]x\xFF", noParse},
      {"right after the matrix", "('G',-301)]]}", "('G',-301)]]\xFF", decode},
  };
  for (const auto& c : cases) {
    std::string text = body;
    // Replacing the first match puts the damage into the root's matrix, which comes before those
    // of the kids.
    text.replace(text.find(c.from), std::strlen(c.from), c.to);
    EXPECT_EQ(loadText(text), c.outcome) << c.what;
    // The root's name, lengthened, moves the bad byte to offset kPiece + d.
    const std::size_t at = text.find('\xFF');
    // With d = -1 the bad byte is the last of the first piece and with d = 0 the first of the
    // second. The 40 positions before that let the boundary also fall behind it by various
    // distances.
    for (int d = -40; d <= 1; ++d) {
      std::string shifted = text;
      // The first "" in the text is the root's name, which lies ahead of the bad byte. Inserting
      // kPiece + d - at characters there moves that byte from at to kPiece + d.
      shifted.insert(shifted.find("\"\"") + 1, std::string(kPiece + d - at, 'n'));
      ASSERT_EQ(loadText(shifted), c.outcome) << c.what << ", bad byte at " << d << " from the first piece's end";
    }
  }
}

// A file large enough that the heap is grown for the model before its matrices are read.
TEST(ModelFile, LargeFileInTheTrainersForm) {
  Lcg g{5};
  std::vector<RoseTree<Model>> kids;
  for (int k = 0; k < 4; ++k) {
    Matrix<std::int64_t> m;
    for (int j = 0; j < 100000; ++j) {
      // The residues are listed in ascending order, the order in which a column's entries are
      // kept, as pushEntry adds them one after the other. closeColumn then ends the column, also
      // when no entry was drawn.
      for (Residue r : {'-', 'A', 'C', 'G', 'T'})
        if (g.next(2)) m.pushEntry(r, -static_cast<std::int64_t>(g.next(5000)));
      m.closeColumn();
    }
    kids.push_back(mleaf("otu" + std::to_string(k), std::move(m)));
  }
  const std::string file = writtenFile(mnode("", {}, std::move(kids)), empiricalCdf<std::int64_t>({1}));
  ASSERT_GT(file.size(), 10u << 20);
  // EXPECT_TRUE on the comparison is used in place of EXPECT_EQ, which would print both texts of
  // more than ten megabytes when they differ.
  EXPECT_TRUE(loadText(file) == file);
}

TEST(ModelFile, DeepTreesLoad) {
  // A model tree nested 100,000 levels deep writes and loads without recursion.
  RoseTree<Model> tree = mleaf("leaf", mat({{{'A', 0}}}));
  for (int i = 0; i < 100000; ++i) {
    // push_back with a move avoids the copy of the whole tree that a braced list would make at
    // each of the 100,000 levels.
    std::vector<RoseTree<Model>> k;
    k.push_back(mleaf("x", {}));
    k.push_back(std::move(tree));
    tree = mnode("", {}, std::move(k));
  }
  const std::string file = writtenFile(tree, empiricalCdf<std::int64_t>({-1}));
  test::Scratch dir;
  Classifier c = loadClassifier(dir.write("model", file));
  // The walk follows the second child, where the nested tree was put, and counts the steps. It
  // shows that no level was lost and that the innermost leaf arrived with its name.
  const RoseTree<Model>* n = &c.modelTree;
  int depth = 0;
  while (!n->kids.empty()) n = &n->kids[1], ++depth;
  EXPECT_EQ(depth, 100000);
  EXPECT_EQ(n->rTreeData.name, "leaf");
  // Every level ties at 0; the later child, the deeper tree, wins.
  EXPECT_EQ(tightModelRTreeScore(c.modelTree, "A"), (std::pair<std::string, std::int64_t>{"leaf", 0}));
}

TEST(RecordText, ModelAndRawModel) {
  Model m{"A", mat({{{'A', 0}}, {{'C', -301}, {'G', -301}}})};
  EXPECT_EQ(showText(m), "Model {name = \"A\", matrix = [fromList [('A',0)],fromList [('C',-301),('G',-301)]]}");
  // The second argument is the precedence of the surrounding text; at 11, as for a constructor's
  // argument, the record is put in parentheses.
  EXPECT_EQ(showText(m, 11), "(" + showText(m) + ")");
  // The reader accepts blanks and parentheses around the record, so text shown inside other text
  // can be read back too.
  auto back = readText<Model>(" ( " + showText(m) + " ) ");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "A");
  EXPECT_EQ(back->matrix, m.matrix);
  EXPECT_FALSE(readText<Model>("Model {matrix = [], name = \"A\"}"));

  // With n = 3 'C' gets 1/3 and 'G', counted twice, 1/3 + 1/3. The text shows 0.33333334 and
  // 0.6666667, enough digits for reading to give back the same floats, which the comparison of the
  // matrices below demands.
  RawModel raw = pair2RawModel(1e-4f, {"A", {{"C", 1}, {"G", 1}, {"G", 1}}});
  EXPECT_EQ(showText(raw), "RawModel {otuName = \"A\", rawMatrix = [fromList [('C',0.33333334),('G',0.6666667)]]}");
  auto rawBack = readText<RawModel>(showText(raw));
  ASSERT_TRUE(rawBack);
  EXPECT_EQ(rawBack->otuName, "A");
  EXPECT_EQ(rawBack->rawMatrix, raw.rawMatrix);
  EXPECT_FALSE(readText<RawModel>("RawModel {otuName = \"A\"}"));
}

}  // namespace
}  // namespace quorix
