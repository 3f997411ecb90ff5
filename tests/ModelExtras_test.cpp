// Tests of the model operations neither program calls: strict and masked scoring, the
// alphabets and IUPAC codes, the unused building steps, leave-one-out training and save.
#include "TestSupport.h"
#include "ModelExtras.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ModelCases.h"
#include "ProgramRunner.h"
#include "TextIO.h"

namespace quorix {
namespace {

using test::exampleBalanced;
using test::exampleClassifier;
using test::exampleLeafA;
using test::fatalMessage;
using test::leaf;
using test::mat;
using test::mleaf;
using test::mnode;
using test::node;

// ---------------------------------------------------------------------------------------
// Strict and masked scoring

TEST(StrictScoring, FailsOnAbsentResiduesAndEmptyFolds) {
  // The strict scorer gives no default to a residue that a column lacks. Leaf A's first column
  // holds just 'A', so "TCA" fails there although leaf B would match it in full; an empty sequence
  // leaves the fold with no terms.
  RoseTree<Model> t = exampleBalanced();
  EXPECT_EQ(fatalMessage([&] { modelRTreeScore(t, "TCA"); }), kMapMissingKey);
  EXPECT_EQ(fatalMessage([&] { modelRTreeScore(t, ""); }), kFoldl1Empty);
  // A scores 0 - 301 + 0 = -301 and B scores 0 - 4 + 0 = -4 for "AC-", so the higher sum takes the
  // descent to B.
  EXPECT_EQ(modelRTreeScore(mnode("", {}, {mleaf("A", exampleLeafA()), mleaf("B", mat({{{'A', 0}}, {{'C', -4}}, {{'-', 0}}}))}), "AC-"),
            (std::pair<std::string, std::int64_t>{"B", -4}));
  const std::string ac = "AC";
  // The three strict forms look up the same two values, -5 and -7, and differ in how they join
  // them: the sum is -12, the product 35, and the caller's subtraction -5 - (-7) = 2.
  EXPECT_EQ(matrixScoreLog(mat({{{'A', -5}}, {{'C', -7}}}), ac), -12);
  EXPECT_EQ(matrixScoreRaw(mat({{{'A', -5}}, {{'C', -7}}}), ac), 35);
  EXPECT_EQ(matrixScore([](std::int64_t a, std::int64_t b) { return a - b; }, mat({{{'A', -5}}, {{'C', -7}}}), ac), 2);
  EXPECT_EQ(fatalMessage([&] { matrixScoreLog(Matrix<std::int64_t>{}, "A"); }), kFoldl1Empty);
}

TEST(MaskedScoring, SkipsMaskedPositions) {
  Matrix<std::int64_t> m = mat({{{'A', -5}}, {{'C', -7}}});
  EXPECT_EQ(matrixScoreLogMask(m, {true, false}, "AG"), -5);  // 'G' is not looked up
  EXPECT_EQ(matrixScoreLogMask(m, {true, true}, "AC"), -12);
  EXPECT_EQ(matrixScoreLogMask(m, {true}, "AG"), -5);          // the shortest of the three
  // With nothing left to add, the masked sum is 0, whereas matrixScoreLog above ends in
  // kFoldl1Empty.
  EXPECT_EQ(matrixScoreLogMask(m, {}, "AG"), 0);
  EXPECT_EQ(fatalMessage([&] { matrixScoreLogMask(m, {true, true}, "AG"); }), kMapMissingKey);
  RoseTree<Model> t = exampleBalanced();
  // Only column 2 counts: A scores -301, B 0.
  EXPECT_EQ(modelRTreeScoreMask(t, {false, true, false}, "TCA"), (std::pair<std::string, std::int64_t>{"B", 0}));
  // With column 1 unmasked, 'T' is looked up in leaf A's first column and the strict failure
  // returns: the mask decides which positions are read, and an absent residue gets no default
  // score.
  EXPECT_EQ(fatalMessage([&] { modelRTreeScoreMask(t, {true, true, true}, "TCA"); }), kMapMissingKey);
}

TEST(MaskMatrix, ZeroesSelectedColumns) {
  Matrix<std::int64_t> m = mat({{{'A', -5}}, {{'C', -7}}, {{'G', 0}}});
  // A selected column keeps its residues and has its scores set to 0. The result is as long as the
  // shorter input: two selectors over three columns drop the third column, and below four
  // selectors over three columns still give three.
  EXPECT_EQ(maskMatrix(std::vector<bool>{true, false}, [](bool b) { return b; }, m), mat({{{'A', 0}}, {{'C', -7}}}));
  EXPECT_EQ(maskMatrix(std::vector<int>{0, 1, 0, 1}, [](int v) { return v == 0; }, m),
            mat({{{'A', 0}}, {{'C', -7}}, {{'G', 0}}}));
}

TEST(DumpMatrix, OneLinePerColumn) {
  // The dump shows the scores without their residues, keeps an empty column as [] and puts line
  // breaks between columns, with none after the last.
  EXPECT_EQ(dumpMatrix(mat({{{'A', 0}}, {{'C', -301}, {'G', -301}}, {}})), "[0]\n[-301,-301]\n[]");
  EXPECT_EQ(dumpMatrix({}), "");
}

// ---------------------------------------------------------------------------------------
// Building steps and training variants

TEST(Col2distribution, FloorsAbsentAlphabetResidues) {
  // 'X' lies outside strict_nt but still counts: each of the two residues gets 1/2. The four
  // alphabet members that do not occur get the floor on top of that, so the column may sum to more
  // than 1.
  std::vector<Residue> col = {U'A', U'X'};
  Column<float> c = col2distribution(strict_nt, 1e-4f, col);
  EXPECT_EQ(c, columnFromList<float>({{U'-', 1e-4f}, {U'A', 0.5f}, {U'C', 1e-4f}, {U'G', 1e-4f}, {U'T', 1e-4f},
                                      {U'X', 0.5f}}));
  // With no residues at all, the five alphabet members each get the floor and nothing is divided
  // by the zero count.
  Column<float> e = col2distribution(strict_nt, 0.5f, {});
  EXPECT_EQ(e.size(), 5u);
  EXPECT_EQ(*e.find(U'G'), 0.5f);
  // Column 2 is reached by one of the two sequences, so 'C' gets 1/1 = 1.0 there and not 1/2: a
  // sequence that has ended does not count towards the total.
  Matrix<float> m = rawProbMatrix(strict_nt, 1e-4f, {"A", "AC"});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(*m[0].find(U'A'), 1.0f);
  EXPECT_EQ(*m[1].find(U'C'), 1.0f);
  EXPECT_EQ(*m[1].find(U'A'), 1e-4f);
}

TEST(SmallOperations, Pair2fastaAndTailUnlessSingle) {
  // Just '-' is taken out of the sequence; '.', lower case and the blank in the label stay as they
  // are.
  EXPECT_EQ(pair2fasta("A b", "-A-.c-"), ">A b\nA.c\n");
  EXPECT_EQ(tailUnlessSingle(std::vector<int>{1, 2, 3}), (std::vector<int>{2, 3}));
  EXPECT_EQ(tailUnlessSingle(std::vector<int>{1}), (std::vector<int>{1}));
  EXPECT_EQ(tailUnlessSingle(std::vector<int>{}), (std::vector<int>{}));
  // In a SeqList the tail is one sequence, not one entry: {"x", 3} stands for three copies, so its
  // count drops to 2. A count that would reach 0 takes its entry out, and a list that stands for a
  // single sequence is kept whole.
  EXPECT_EQ(tailUnlessSingle(SeqList{{"x", 3}, {"y", 1}}), (SeqList{{"x", 2}, {"y", 1}}));
  EXPECT_EQ(tailUnlessSingle(SeqList{{"x", 1}, {"y", 1}}), (SeqList{{"y", 1}}));
  EXPECT_EQ(tailUnlessSingle(SeqList{{"x", 1}}), (SeqList{{"x", 1}}));
  Model m = modelMap([](std::int64_t v) { return v * 2; }, Model{"A", mat({{{'A', -3}}})});
  EXPECT_EQ(m.name, "A");
  EXPECT_EQ(m.matrix, mat({{{'A', -6}}}));
}

TEST(Pairs2Leave1Out, HoldsBackEachOtusFirstTableSequence) {
  // The table puts later pairs first, so A's first sequence is "GGT": it goes to the FASTA text
  // and A is trained on "A-C" alone. B has a single sequence, which is held back and also kept for
  // training, as otherwise B's matrix would be empty.
  std::vector<OtuSeqPair> pairs = {{"A", "A-C"}, {"A", "GGT"}, {"B", "TTT"}};
  auto [tree, fasta] = pairs2Leave1Out(1e-4f, 1000, unweightedPairs(pairs), node("", {leaf("A"), leaf("B")}));
  EXPECT_EQ(fasta, ">A\nGGT\n>B\nTTT\n");
  EXPECT_EQ(tree.kids[0].rTreeData.matrix, mat({{{'A', 0}}, {{'-', 0}}, {{'C', 0}}}));
  EXPECT_EQ(tree.kids[1].rTreeData.matrix, mat({{{'T', 0}}, {{'T', 0}}, {{'T', 0}}}));
}

// ---------------------------------------------------------------------------------------
// Alphabets and IUPAC codes

TEST(Alphabets, MembersInCodePointOrder) {
  // The searches below are binary, so they give right answers just as long as the alphabets stay
  // in ascending order.
  EXPECT_EQ(strict_nt, (Alphabet{U'-', U'A', U'C', U'G', U'T'}));
  EXPECT_EQ(amino_acids.size(), 21u);
  EXPECT_EQ(nucleotides.size(), 16u);
  EXPECT_TRUE(std::binary_search(nucleotides.begin(), nucleotides.end(), U'N'));
  EXPECT_FALSE(std::binary_search(strict_nt.begin(), strict_nt.end(), U'N'));
  EXPECT_EQ(mol2set(Molecule::Nucleotide).size(), 5u);
  EXPECT_EQ(mol2set(Molecule::IUPACNucleotide).size(), 16u);
  // Comparing addresses shows that mol2set hands out a reference to the shared set and not a copy.
  EXPECT_EQ(&mol2set(Molecule::AminoAcid), &amino_acids);
  for (Residue r : {U'B', U'J', U'O', U'U', U'X', U'Z'})
    EXPECT_FALSE(std::binary_search(amino_acids.begin(), amino_acids.end(), r));
}

TEST(HandleIUPAC, SplitsAmbiguityCodes) {
  using W = std::vector<WeightedResidue>;
  // A code is replaced on the spot by its bases in order, each with an equal share of the weight:
  // 'R' at 1.0 becomes 'A' 0.5 and 'G' 0.5. The 'A' that follows stays a separate entry, so equal
  // residues are not merged here. Lower-case 'n' and the gap are not codes and pass unchanged.
  struct Case {
    W in, out;
  } cases[] = {
      {{{U'R', 1.0f}, {U'A', 0.5f}}, {{U'A', 0.5f}, {U'G', 0.5f}, {U'A', 0.5f}}},
      {{{U'N', 1.0f}}, {{U'A', 0.25f}, {U'C', 0.25f}, {U'G', 0.25f}, {U'T', 0.25f}}},
      {{{U'V', 1.0f}}, {{U'A', 0.33333334f}, {U'C', 0.33333334f}, {U'G', 0.33333334f}}},
      {{{U'n', 1.0f}}, {{U'n', 1.0f}}},
      {{{U'-', 2.0f}}, {{U'-', 2.0f}}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(handleIUPAC(c.in), c.out);
  EXPECT_EQ(ambig2unambig.size(), 11u);
  EXPECT_EQ(*ambiguityBases(U'B'), "CGT");
  EXPECT_EQ(ambiguityBases(U'U'), nullptr);
}

// ---------------------------------------------------------------------------------------
// Writing a model tree

TEST(Save, WritesTheTreeTextOnly) {
  test::Scratch dir;
  Classifier c = exampleClassifier();
  // The target exists beforehand, so the comparison below also shows that save replaces the
  // earlier content and adds no line end after the tree text.
  const std::string path = dir.write("tree", "old content that is longer than nothing at all, surely longer");
  save(c.modelTree, path);
  EXPECT_EQ(test::slurp(path), showText(c.modelTree));
  EXPECT_EQ(fatalMessage([&] { save(c.modelTree, dir.path("no/such/dir")); }),
            dir.path("no/such/dir") + ": openFile: does not exist (No such file or directory)");
}

// The path is internal text like every path taken from the command line: a byte escape
// names the byte it stands for. A write that fails names the path.
TEST(Save, PathAsGivenAndWriteErrors) {
  test::Scratch dir;
  Classifier c = exampleClassifier();
  // fromLocale turns the raw byte 0xFF into its internal escape. The file must then be found under
  // the raw byte name, which shows that save turns the escape back before it opens the path.
  save(c.modelTree, fromLocale(dir.path("m\xFF")));
  EXPECT_EQ(test::slurp(dir.path("m\xFF")), showText(c.modelTree));
  // On Linux /dev/full opens normally and refuses the data with "no space left", so this reaches
  // the write error and not the open error.
  EXPECT_EQ(fatalMessage([&] { save(c.modelTree, "/dev/full"); }),
            "/dev/full: hPutChars: resource exhausted (No space left on device)");
}

}  // namespace
}  // namespace quorix
