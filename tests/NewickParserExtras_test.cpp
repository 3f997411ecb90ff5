// The Newick reader's pieces that neither program calls: the two-child grammar (accepted
// trees, its messages, deep nesting) and the diagnostic printer.
#include "NewickParserExtras.h"

#include <gtest/gtest.h>

#include "NewickCases.h"

namespace quorix {
namespace {

using namespace test::newick;

// A compact picture of a tree for comparisons: names, parentheses, commas.
std::string picture(const BinaryTree<std::string>& t) {
  // Recurses into both children, so the call depth equals the depth of the tree. That suits the
  // short cases below; the million-level test looks at the root only and never draws its tree.
  if (t.isLeaf()) return t.treeData();
  return t.treeData() + "(" + picture(t.left()) + "," + picture(t.right()) + ")";
}

// Columns count from 1: in "(A,B,C);" the second comma is the fifth character, and after a second
// child only more of its name or the closing parenthesis may follow.
const Case kBinaryCases[] = {
    {"Pairs", "((A,B),C);", "((A,B),C)", true},
    {"Leaf", "A;", "A", true},
    {"EmptyLeaves", "(,);", "(,)", true},
    {"ThirdChild", "(A,B,C);", err(5, "\",\"", "expecting letter, digit, \"_\" or \")\""), false},
    {"OneChild", "(A);", err(3, "\")\"", "expecting letter, digit, \"_\" or \",\""), false},
    {"BlankStartsRightChild", "(A, B);", err(4, "\" \"", "expecting \"(\", identifier or \")\""), false},
    {"LabelAfterLeftChild", "((A,B)x,C);", err(7, "\"x\"", "expecting \",\""), false},
    {"Empty", "", err(1, "end of input", E1), false},
    {"MissingSemicolon", "(A,B)", err(6, "end of input", E3), false},
};

class BinaryCases : public ::testing::TestWithParam<Case> {};

TEST_P(BinaryCases, TreeOrMessage) {
  const Case& c = GetParam();
  auto r = parseBifurcatingTree(c.text);
  // Draws the tree only when r.ok holds and formats the error otherwise, so a wrong outcome shows
  // what the parser really returned.
  ASSERT_EQ(r.ok, c.ok) << (r.ok ? picture(r.value) : errorText(r.error));
  EXPECT_EQ(r.ok ? picture(r.value) : errorText(r.error), c.expected);
}

// GoogleTest appends the case name to the test name, so the names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Newick, BinaryCases, ::testing::ValuesIn(kBinaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NewickDepth, MillionLevelsTwoChildGrammar) {
  const std::size_t n = 1000000;
  // The tree grows to the left: n opening parentheses, the leaf A, then n times ",B)". For n = 2
  // the text is "((A,B),B);", so each level nests in its parent's first child.
  std::string text = std::string(n, '(') + "A";
  for (std::size_t i = 0; i < n; ++i) text += ",B)";
  auto r = parseBifurcatingTree(text + ";");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.isNode());
}

TEST(NewickRun, PrintsTreeOrError) {
  EXPECT_EQ(runText(parseRoseTree, "(A,B);"),
            "RoseTree {rTreeData = \"\", kids = [RoseTree {rTreeData = \"A\", kids = []},"
            "RoseTree {rTreeData = \"B\", kids = []}]}\n");
  EXPECT_EQ(runText(parseRoseTree, "A B;"), "parse error at " + err(2, "\" \"", E2) + "\n");
  EXPECT_EQ(runText(parseBifurcatingTree, "(A,B);"),
            "Node {treeData = \"\", left = Leaf {treeData = \"A\"}, right = Leaf {treeData = \"B\"}}\n");
  EXPECT_EQ(runText(parseBifurcatingTree, "(A);"),
            "parse error at " + err(3, "\")\"", "expecting letter, digit, \"_\" or \",\"") + "\n");
}

}  // namespace
}  // namespace quorix
