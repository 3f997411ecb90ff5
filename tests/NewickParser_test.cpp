// The Newick reader: accepted trees, every kind of error message, deep nesting, and reading
// from pieces only up to the ';'.
#include "NewickParser.h"

#include <gtest/gtest.h>

#include "NewickCases.h"

namespace quorix {
namespace {

using Tree = RoseTree<std::string>;
using namespace test::newick;

// A compact picture of a tree for comparisons: names, parentheses, commas.
std::string picture(const Tree& t) {
  // Only a node without kids is drawn as a bare name. "()" has one kid with an empty name and is
  // drawn as "()", while ";" gives a kidless root and so the empty string.
  if (t.kids.empty()) return t.rTreeData;
  std::string s = t.rTreeData + "(";
  for (std::size_t i = 0; i < t.kids.size(); ++i) {
    if (i) s += ',';
    s += picture(t.kids[i]);
  }
  s += ')';
  return s;
}

// Error columns start at 1 and count characters, not bytes: after an opening parenthesis and three
// two-byte letters the blank is the eighth byte but column 5. The expected line depends on the
// place as well: a blank where a first child should start gives E4, one where a second child
// should start gives E6.
const Case kRoseCases[] = {
    {"Example", "((Bacillus,Sporosarcina),(Clostridium,Dorea));", "((Bacillus,Sporosarcina),(Clostridium,Dorea))", true},
    {"SingleLeaf", "A;", "A", true},
    {"OneChild", "(A);", "(A)", true},
    {"ThreeChildren", "(A,B,C);", "(A,B,C)", true},
    {"RepeatedName", "(A,A);", "(A,A)", true},
    {"DigitsUnderscoreAndLetters", "(Bacillus_1,\u00E92,\u03B1\u4E2D,\u01C5\u02B0);",
     "(Bacillus_1,\u00E92,\u03B1\u4E2D,\u01C5\u02B0)", true},
    {"EmptyLeaf", ";", "", true},
    {"InnerWithEmptyLeaf", "();", "()", true},
    {"TwoEmptyLeaves", "(,);", "(,)", true},
    {"TextAfterSemicolonIgnored", "(A,B); trailing ( junk", "(A,B)", true},
    {"CrLfAfterSemicolon", "(A,B);\r\n", "(A,B)", true},

    {"EmptyText", "", err(1, "end of input", E1), false},
    {"LeadingBlank", " (A);", err(1, "\" \"", E1), false},
    {"LeadingNewline", "\n(A);", err(1, "\"\\n\"", E1), false},
    {"LeadingTab", "\t(A);", err(1, "\"\\t\"", E1), false},
    {"ByteOrderMark", "\uFEFF(A);", err(1, "\"\\65279\"", E1), false},
    {"NameThenBlank", "A B;", err(2, "\" \"", E2), false},
    {"NameThenEnd", "AB", err(3, "end of input", E2), false},
    {"MissingSemicolon", "((A,B),C)", err(10, "end of input", E3), false},
    {"NewlineForSemicolon", "((A,B),C)\n", err(10, "\"\\n\"", E3), false},
    {"BlankBeforeSemicolon", "(A,B) ;", err(6, "\" \"", E3), false},
    {"InnerLabel", "(A,B)C;", err(6, "\"C\"", E3), false},
    {"InnerLabelWord", "(A,B)root;", err(6, "\"r\"", E3), false},
    {"ExtraClose", "(A,B));", err(6, "\")\"", E3), false},
    {"BlankStartsFirstChild", "( A,B);", err(2, "\" \"", E4), false},
    {"EndAfterOpen", "(", err(2, "end of input", E4), false},
    {"MiddleDot", "(\u00B7,B);", err(2, "\"\\183\"", E4), false},
    {"BranchLengthOnFirstChild", "((A:0.1,B),C);", err(4, "\":\"", E5), false},
    {"DashInName", "(Bacillus-1,B);", err(10, "\"-\"", E5), false},
    {"NonAsciiDigit", "(A\u0661);", err(3, "\"\\1633\"", E5), false},
    {"CombiningMark", "(e\u0301);", err(3, "\"\\769\"", E5), false},
    {"OpenAfterName", "(A(B));", err(3, "\"(\"", E5), false},
    {"EndInFirstChildName", "(A", err(3, "end of input", E5), false},
    {"BlankStartsSecondChild", "((A, B),C);", err(5, "\" \"", E6), false},
    {"BranchLengthOnSecondChild", "((B,A:0.1),C);", err(6, "\":\"", E6), false},
    {"LabelAfterFirstInnerChild", "((A,B)x,C);", err(7, "\"x\"", E6), false},
    {"SemicolonInsideParentheses", "(A,(B,C);", err(9, "\";\"", E6), false},
    {"EndAfterComma", "(A,", err(4, "end of input", E6), false},
    {"ColumnsCountCharacters", "(\u00E9\u00E9\u00E9 ,B);", err(5, "\" \"", E5), false},
};

class RoseCases : public ::testing::TestWithParam<Case> {};

TEST_P(RoseCases, TreeOrMessage) {
  const Case& c = GetParam();
  auto r = parseRoseTree(c.text);
  ASSERT_EQ(r.ok, c.ok) << (r.ok ? picture(r.value) : errorText(r.error));
  EXPECT_EQ(r.ok ? picture(r.value) : errorText(r.error), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Newick, RoseCases, ::testing::ValuesIn(kRoseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NewickDepth, MillionLevelsParse) {
  const std::size_t n = 1000000;
  std::string text = std::string(n, '(') + "A" + std::string(n, ')') + ";";
  auto r = parseRoseTree(text);
  ASSERT_TRUE(r.ok);
  std::size_t depth = 0;
  // Walks down with a pointer, because drawing this tree would recurse a million calls deep. Each
  // step demands exactly one kid, so depth ends as the number of parenthesis pairs.
  const Tree* t = &r.value;
  while (!t->kids.empty()) {
    ASSERT_EQ(t->kids.size(), 1u);
    t = &t->kids[0];
    ++depth;
  }
  EXPECT_EQ(depth, n);
  EXPECT_EQ(t->rTreeData, "A");
}

TEST(NewickDepth, MillionLevelsFail) {
  const std::size_t n = 1000000;
  // One closing parenthesis is left out: n opening ones, the A and n - 1 closing ones make 2n
  // characters, so the end of input is reported at column 2n + 1.
  auto r = parseRoseTree(std::string(n, '(') + "A" + std::string(n - 1, ')'));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(errorText(r.error), err(2 * n + 1, "end of input", E6));
}

TEST(NewickPieces, NamesSpanPiecesAndNothingIsPulledAfterTheSemicolon) {
  // The name Bacillus is cut between the first two pieces, and the ';' arrives in the fourth. One
  // pull more would raise the counter to 5 and fail the last check.
  std::vector<std::string> pieces = {"((Ba", "cillus,\u00E9", "),B", ");", "never pulled"};
  std::size_t pulled = 0;
  // The returned view points into the strings of pieces, which outlive the call.
  auto r = parseRoseTreePieces([&]() -> std::string_view { return pieces[pulled++]; });
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(picture(r.value), "((Bacillus,\u00E9),B)");
  EXPECT_EQ(pulled, 4u);
}

TEST(NewickPieces, StopsPullingAtTheError) {
  // The name A could still go on when the first piece ends, so a second pull is needed. Its first
  // character, the blank, is column 3 and settles the error, so the third piece stays untouched.
  std::vector<std::string> pieces = {"(A", " B", "never pulled"};
  std::size_t pulled = 0;
  auto r = parseRoseTreePieces([&]() -> std::string_view { return pieces[pulled++]; });
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(errorText(r.error), err(3, "\" \"", E5));
  EXPECT_EQ(pulled, 2u);
}

TEST(NewickErrorText, ExpectingLineDropsEmptyAndRepeatedLabels) {
  ParseError e;
  // Only the first entry of found is printed. From expected, the empty label and the second "a"
  // vanish and the rest is joined with "or"; a single label stands alone.
  e.column = 7;
  e.found = {"\"x\"", "\"y\""};
  e.expected = {"a", "", "b", "a"};
  EXPECT_EQ(errorText(e), "(line 1, column 7):\nunexpected \"x\"\nexpecting a or b");
  e.expected = {"a"};
  EXPECT_EQ(errorText(e), "(line 1, column 7):\nunexpected \"x\"\nexpecting a");
}

}  // namespace
}  // namespace quorix
