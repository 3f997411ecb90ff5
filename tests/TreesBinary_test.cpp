// Binary trees: field access, fmap, the text form with its rejected layouts, and trees a
// million levels deep through every operation.
#include "TreesBinary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TestSupport.h"

namespace quorix {
namespace {

using test::fatalMessage;

// Number of inner nodes in the spine, so the tree built below has 2 * kDeep + 1 nodes. At this
// depth an operation using one stack frame per level would likely exhaust a usual thread stack.
constexpr std::int64_t kDeep = 1000000;

TEST(BinaryTreeOperations, FieldsAndFmap) {
  using B = BinaryTree<int>;
  B t = B::Node(0, B::Leaf(1), B::Leaf(2));
  EXPECT_EQ(t.treeData(), 0);
  EXPECT_EQ(t.left().treeData(), 1);
  EXPECT_EQ(t.right().treeData(), 2);
  EXPECT_EQ(B::Leaf(5).treeData(), 5);
  // t.left() is itself a leaf, so the second selector has no field to return and ends in the fatal
  // error whose text is compared here.
  EXPECT_EQ(fatalMessage([&] { t.left().left(); }), "No match in record selector left");
  EXPECT_EQ(fatalMessage([&] { t.right().right(); }), "No match in record selector right");
  B plus = fmap([](int v) { return v + 1; }, t);
  EXPECT_TRUE(plus == B::Node(1, B::Leaf(2), B::Leaf(3)));
  EXPECT_FALSE(plus == B::Node(1, B::Leaf(3), B::Leaf(2)));
  // Equal root payloads are not enough: a leaf and an inner node differ whatever they hold.
  EXPECT_FALSE(B::Leaf(1) == B::Node(1, B::Leaf(1), B::Leaf(1)));
  // The function may change the payload type. Here each int becomes a run of that many x's, so the
  // right leaf's 2 gives "xx" and the root's 0 gives an empty string.
  BinaryTree<std::string> named = fmap([](int v) { return std::string(v, 'x'); }, t);
  EXPECT_EQ(named.right().treeData(), "xx");
}

BinaryTree<std::int64_t> binaryCaterpillar(std::int64_t depth) {
  using B = BinaryTree<std::int64_t>;
  B t = B::Leaf(depth);
  // Built from the bottom up, each step making the tree so far the right child. Depth 2 gives
  // Node(0, Leaf(-1), Node(1, Leaf(-2), Leaf(2))). The move matters: copying the spine at each
  // level would cost quadratic time.
  for (std::int64_t i = depth - 1; i >= 0; --i) t = B::Node(i, B::Leaf(-i - 1), std::move(t));
  return t;
}

struct DeepBinaryTree : ::testing::Test {
  // Built once and shared by the suite's tests, which must leave it unchanged because later ones
  // compare against it.
  static void SetUpTestSuite() { tree = new BinaryTree<std::int64_t>(binaryCaterpillar(kDeep)); }
  static void TearDownTestSuite() { delete tree; }
  static BinaryTree<std::int64_t>* tree;
};
BinaryTree<std::int64_t>* DeepBinaryTree::tree = nullptr;

TEST_F(DeepBinaryTree, CopyAndCompare) {
  auto copy = *tree;
  EXPECT_TRUE(copy == *tree);
  // The right subtree starts with payload 1 and the whole tree with 0, so they already differ at
  // the root.
  EXPECT_FALSE(copy.right() == *tree);
}

TEST_F(DeepBinaryTree, Fmap) {
  auto mapped = fmap([](std::int64_t v) { return v + 1; }, *tree);
  // Follows the spine with a loop to the bottom leaf, whose kDeep has become kDeep + 1.
  const BinaryTree<std::int64_t>* p = &mapped;
  while (p->isNode()) p = &p->right();
  EXPECT_EQ(p->treeData(), kDeep + 1);
}

TEST(BinaryTreeText, WrittenAndRead) {
  using B = BinaryTree<std::int64_t>;
  B t = B::Node(0, B::Leaf(1), B::Leaf(2));
  const std::string text = "Node {treeData = 0, left = Leaf {treeData = 1}, right = Leaf {treeData = 2}}";
  EXPECT_EQ(showText(B::Leaf(5)), "Leaf {treeData = 5}");
  // At precedence 11 the record is wrapped in parentheses as a whole; its fields stay bare, even a
  // negative payload.
  EXPECT_EQ(showText(B::Leaf(5), 11), "(Leaf {treeData = 5})");
  EXPECT_EQ(showText(B::Leaf(-5)), "Leaf {treeData = -5}");
  EXPECT_EQ(showText(t), text);
  EXPECT_EQ(showText(t, 11), "(" + text + ")");
  const std::string accepted[] = {
      text,
      "(" + text + ")",
      "Node{treeData=0,left=(Leaf{treeData=1}),right=((Leaf {treeData = 2}))}",
      "\nNode {\n treeData = 0,\r\n left = Leaf { treeData = 1 } ,\n right = Leaf {treeData = (2)}\n}\n",
  };
  for (const auto& a : accepted) {
    auto got = readText<B>(a);
    ASSERT_TRUE(got.has_value()) << a;
    EXPECT_TRUE(*got == t) << a;
  }
  auto leaf = readText<B>(" ( Leaf {treeData = 5} ) ");
  ASSERT_TRUE(leaf.has_value());
  EXPECT_TRUE(*leaf == B::Leaf(5));
  // Fields must be complete and in order, and the whole input must be used up. The last Leaf entry
  // fails because "=-" reads as one symbol; "= -5" with a space is the written form.
  const char* const rejected[] = {
      "Node {treeData = 0, left = Leaf {treeData = 1}}",
      "Node {treeData = 0, right = Leaf {treeData = 2}, left = Leaf {treeData = 1}}",
      "Node {treeData = 0, left = Leaf {treeData = 1}, right = Leaf {treeData = 2},}",
      "Leaf {treeData = 5, left = Leaf {treeData = 1}}",
      "Leaf {}",
      "Leaf {treeData = 5",
      "Nodes {treeData = 0, left = Leaf {treeData = 1}, right = Leaf {treeData = 2}}",
      "Node {treeData = 0, left = Leaf {treeData = 1}, right = Leaf {treeData = 2}}}",
      "Branch {treeData = 5}",
      "Leaf {treeData =-5}",
      "",
  };
  for (const char* r : rejected) EXPECT_FALSE(readText<B>(r).has_value()) << r;
  TextOut o;
  // The callback writes payloads only: 0 becomes o, while 1 and 2 become x. Constructor and field
  // names are unaffected.
  writeBinaryTree(o, t, 0, [](TextOut& out, std::int64_t v) { out.put(v ? "x" : "o"); });
  EXPECT_EQ(o.str(), "Node {treeData = o, left = Leaf {treeData = x}, right = Leaf {treeData = x}}");
}

TEST_F(DeepBinaryTree, WriteAndReadBack) {
  std::string text = showText(*tree);
  auto back = readText<BinaryTree<std::int64_t>>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == *tree);
}

}  // namespace
}  // namespace quorix
