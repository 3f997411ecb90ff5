// Rose trees: the traversals, the star tree, fmap, the bottom-up rebuilds, the text form
// with its rejected layouts, and trees a million levels deep through every operation.
#include "Trees.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "TextIO.h"

namespace quorix {
namespace {

using Tree = RoseTree<std::string>;

// T is named at the calls because a string literal would otherwise deduce a character pointer as
// the payload. Kids given as a braced list are copied into the vector, which is fine for small
// trees but rules out move-only payloads.
template <class T>
RoseTree<T> node(T p, std::vector<RoseTree<T>> kids = {}) {
  return RoseTree<T>(std::move(p), std::move(kids));
}

// r[a[], b[c[], d[]]]
Tree sample() { return node<std::string>("r", {node<std::string>("a"), node<std::string>("b", {node<std::string>("c"), node<std::string>("d")})}); }

using Strings = std::vector<std::string>;

// The fringe is the leaves from left to right, traverse lists children before their parent, and
// the star tree hangs one leaf per fringe element under the root's payload. A lone leaf is its own
// fringe, so x[] becomes x[x[]], with two nodes.
TEST(RoseTreeOperations, FringeTraverseStar) {
  struct Case {
    const char* name;
    Tree tree;
    Strings fringe, traverse;
    Tree star;
  } cases[] = {
      {"r[a[], b[c[], d[]]]", sample(), {"a", "c", "d"}, {"a", "c", "d", "b", "r"},
       node<std::string>("r", {node<std::string>("a"), node<std::string>("c"), node<std::string>("d")})},
      {"single leaf", node<std::string>("x"), {"x"}, {"x"}, node<std::string>("x", {node<std::string>("x")})},
      {"root with one leaf", node<std::string>("p", {node<std::string>("y")}), {"y"}, {"y", "p"},
       node<std::string>("p", {node<std::string>("y")})},
      {"chain", node<std::string>("p", {node<std::string>("q", {node<std::string>("z")})}), {"z"}, {"z", "q", "p"},
       node<std::string>("p", {node<std::string>("z")})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fringe(c.tree), c.fringe) << c.name;
    EXPECT_EQ(traverse(c.tree), c.traverse) << c.name;
    EXPECT_TRUE(toStarTree(c.tree) == c.star) << c.name;
  }
}

TEST(RoseTreeOperations, FmapKeepsTheShape) {
  Tree t = node<std::string>("root", {node<std::string>(""), node<std::string>("bb", {node<std::string>("ccc")})});
  RoseTree<std::size_t> lengths = fmap([](const std::string& s) { return s.size(); }, t);
  RoseTree<std::size_t> want = node<std::size_t>(4, {node<std::size_t>(0), node<std::size_t>(2, {node<std::size_t>(3)})});
  EXPECT_TRUE(lengths == want);
  EXPECT_EQ(t.rTreeData, "root");  // the argument is unchanged

  // Over a tree that is given up, payloads are moved into the function (here move-only).
  RoseTree<std::unique_ptr<int>> owned(std::make_unique<int>(1));
  // Added in place because a braced list would have to copy its elements, and a unique_ptr cannot
  // be copied.
  owned.kids.emplace_back(std::make_unique<int>(2));
  // The std::move is required: the function takes its pointer by value, which a tree passed as an
  // lvalue could supply only by copying.
  RoseTree<int> ints = fmap([](std::unique_ptr<int> p) { return *p * 10; }, std::move(owned));
  EXPECT_TRUE(ints == node<int>(10, {node<int>(20)}));
}

// Each node's value reaches its parent in child order, moved (here move-only), and the
// parent sees its rebuilt children beside the values; rebuildUp sees the children only.
TEST(RoseTreeOperations, RebuildUpCarriesValuesToTheParent) {
  using Value = std::unique_ptr<std::string>;
  Tree t = sample();
  // The callback returns a pair: the first part becomes the node's new payload, the second goes up
  // to its parent. For b the values are "c" and "d", so its text is "b<c><d>", and the rebuilt
  // children add "|cd" to the payload alone. The root therefore shows "<b<c><d>>" without that
  // suffix, which proves that values and payloads travel separately.
  Tree built = rebuildUpCarrying<std::string, Value>(
      t, [](const std::string& own, const std::vector<Tree>& kids, std::vector<Value>& values) {
        std::string text = own;
        for (const auto& v : values) text += "<" + *v + ">";
        std::string kidNames;
        for (const auto& k : kids) kidNames += k.rTreeData.substr(0, 1);
        return std::pair<std::string, Value>(text + "|" + kidNames, std::make_unique<std::string>(text));
      });
  EXPECT_TRUE(built == node<std::string>("r<a><b<c><d>>|ab", {node<std::string>("a|"),
                                         node<std::string>("b<c><d>|cd", {node<std::string>("c|"), node<std::string>("d|")})}));
  // With no separate value, a result must be read from the rebuilt children's payloads. Leaves
  // count 1, b counts 1 + 1 + 1 = 3, and the root 1 + 1 + 3 = 5.
  RoseTree<std::size_t> sizes = rebuildUp<std::size_t>(t, [](const std::string&, const std::vector<RoseTree<std::size_t>>& kids) {
    std::size_t n = 1;
    for (const auto& k : kids) n += k.rTreeData;
    return n;
  });
  EXPECT_TRUE(sizes == node<std::size_t>(5, {node<std::size_t>(1), node<std::size_t>(3, {node<std::size_t>(1), node<std::size_t>(1)})}));
}

// A caterpillar: a spine of depth inner nodes, each with a leaf on its left.
RoseTree<std::int64_t> caterpillar(std::int64_t depth) {
  RoseTree<std::int64_t> t(depth);
  // Wraps the tree so far as the second child of a new node. Depth 2 gives 0[-1[], 1[-2[], 2[]]],
  // so kids[1] leads down the spine and spine payloads equal their level.
  for (std::int64_t i = depth - 1; i >= 0; --i) {
    std::vector<RoseTree<std::int64_t>> kids;
    kids.reserve(2);
    kids.emplace_back(-i - 1);
    // The old tree must be moved into kids before t is assigned again. A braced list of kids would
    // copy the whole spine at each level.
    kids.push_back(std::move(t));
    t = RoseTree<std::int64_t>(i, std::move(kids));
  }
  return t;
}

// Inner nodes in the spine. Each has one left leaf and the spine ends in one more leaf, giving
// kDeep + 1 leaves and 2 * kDeep + 1 nodes.
constexpr std::int64_t kDeep = 1000000;

// Holds one deep tree for the whole suite, since building it per test would be slow. Tests read
// it, or change a copy, because later comparisons rely on its original payloads.
struct DeepRoseTree : ::testing::Test {
  static void SetUpTestSuite() { tree = new RoseTree<std::int64_t>(caterpillar(kDeep)); }
  static void TearDownTestSuite() { delete tree; }
  static RoseTree<std::int64_t>* tree;
};
RoseTree<std::int64_t>* DeepRoseTree::tree = nullptr;

TEST_F(DeepRoseTree, Fringe) {
  auto f = fringe(*tree);
  // Left leaves come first, from the top down, so f[i] is -(i + 1) for i below kDeep; the bottom
  // leaf comes last.
  ASSERT_EQ(f.size(), static_cast<std::size_t>(kDeep + 1));
  EXPECT_EQ(f.front(), -1);
  EXPECT_EQ(f[kDeep - 1], -kDeep);
  EXPECT_EQ(f.back(), kDeep);
}

TEST_F(DeepRoseTree, Traverse) {
  auto t = traverse(*tree);
  ASSERT_EQ(t.size(), static_cast<std::size_t>(2 * kDeep + 1));
  // The left leaves top-down, the bottom leaf, then the spine bottom-up.
  EXPECT_EQ(t[0], -1);
  EXPECT_EQ(t[kDeep - 1], -kDeep);
  EXPECT_EQ(t[kDeep], kDeep);
  EXPECT_EQ(t[kDeep + 1], kDeep - 1);
  EXPECT_EQ(t.back(), 0);
}

TEST_F(DeepRoseTree, StarTree) {
  RoseTree<std::int64_t> star = toStarTree(*tree);
  EXPECT_EQ(star.rTreeData, 0);
  // A million levels flatten into one: every leaf is now a direct child of the root, still in
  // fringe order.
  ASSERT_EQ(star.kids.size(), static_cast<std::size_t>(kDeep + 1));
  EXPECT_EQ(star.kids.back().rTreeData, kDeep);
}

TEST_F(DeepRoseTree, CopyAndCompare) {
  RoseTree<std::int64_t> copy = *tree;
  EXPECT_TRUE(copy == *tree);
  const RoseTree<std::int64_t>* p = &copy;
  // kDeep steps through the second child end exactly at the bottom leaf.
  for (std::int64_t i = 0; i < kDeep; ++i) p = &p->kids[1];
  // The cast is legal because copy itself is not const. Changing the deepest node forces the
  // comparison to go all the way down, and also shows that the copy shares no nodes with the
  // original; otherwise both would change and still be equal.
  const_cast<RoseTree<std::int64_t>*>(p)->rTreeData = 99;
  EXPECT_FALSE(copy == *tree);
}

TEST_F(DeepRoseTree, Fmap) {
  RoseTree<std::int64_t> doubled = fmap([](std::int64_t v) { return 2 * v; }, *tree);
  const RoseTree<std::int64_t>* p = &doubled;
  for (std::int64_t i = 0; i < kDeep; ++i) p = &p->kids[1];
  EXPECT_EQ(p->rTreeData, 2 * kDeep);
  // Takes the overload for a tree that is given up, so doubled is not used again. Halving is
  // exact, negatives included, as every payload is even.
  RoseTree<std::int64_t> back = fmap([](std::int64_t v) { return v / 2; }, std::move(doubled));
  EXPECT_TRUE(back == *tree);
}

TEST_F(DeepRoseTree, RebuildUpCarrying) {
  // Payload: the subtree's node count, handed up as the value.
  RoseTree<std::int64_t> counts = rebuildUpCarrying<std::int64_t, std::int64_t>(
      *tree, [](std::int64_t, const std::vector<RoseTree<std::int64_t>>&, std::vector<std::int64_t>& values) {
        // A leaf has no values and yields 1. The lowest inner node yields 3, and each level above
        // adds 2, for itself and its left leaf, reaching 2 * kDeep + 1 at the root.
        std::int64_t n = 1;
        for (std::int64_t v : values) n += v;
        return std::pair<std::int64_t, std::int64_t>(n, n);
      });
  EXPECT_EQ(counts.rTreeData, 2 * kDeep + 1);
  EXPECT_EQ(counts.kids[1].rTreeData, 2 * kDeep - 1);
}

using ITree = RoseTree<std::int64_t>;

// 0[1[], -2[]]
ITree smallIntTree() { return node<std::int64_t>(0, {node<std::int64_t>(1), node<std::int64_t>(-2)}); }

// The exact written form: fields are separated by a comma and a space, list elements by a comma
// alone, and a negative payload has no parentheses.
const char* const kSmallText =
    "RoseTree {rTreeData = 0, kids = [RoseTree {rTreeData = 1, kids = []},RoseTree {rTreeData = -2, kids = []}]}";

TEST(RoseTreeText, Written) {
  EXPECT_EQ(showText(smallIntTree()), kSmallText);
  EXPECT_EQ(showText(smallIntTree(), 11), std::string("(") + kSmallText + ")");
  // Parentheses start at precedence 11; 10 is the highest that leaves the record bare.
  EXPECT_EQ(showText(smallIntTree(), 10), kSmallText);
  // The two UTF-8 bytes are one character, code point 233, and are written as a single decimal
  // escape. The raw literal keeps that backslash as it stands.
  EXPECT_EQ(showText(node<std::string>("Caf\xC3\xA9", {node<std::string>("")})),
            R"(RoseTree {rTreeData = "Caf\233", kids = [RoseTree {rTreeData = "", kids = []}]})");
  // A payload writer of the caller's choice.
  TextOut o;
  writeRoseTree(o, smallIntTree(), 0, [](TextOut& out, std::int64_t v) { out.put(v < 0 ? "neg" : "pos"); });
  EXPECT_EQ(o.str(),
            "RoseTree {rTreeData = pos, kids = [RoseTree {rTreeData = pos, kids = []},RoseTree {rTreeData = neg, kids = []}]}");
}

TEST(RoseTreeText, ReadAcceptedLayouts) {
  // All of these denote the same tree. Parentheses may enclose records, lists and numbers to any
  // depth, the minus may stand apart from its digits, and hexadecimal and octal numbers are read:
  // 0x0, 0o1 and -0x2 are 0, 1 and -2.
  const std::string accepted[] = {
      kSmallText,
      std::string("(") + kSmallText + ")",
      std::string("((") + kSmallText + "))",
      "RoseTree{rTreeData=0,kids=[RoseTree{rTreeData=1,kids=[ ]},RoseTree{rTreeData= -2,kids=[]}]}",
      " \t\r\nRoseTree {\n  rTreeData = 0,\n  kids = [\r\n    RoseTree {rTreeData = 1, kids = [ ]} ,\n"
      "    RoseTree {rTreeData = (-2), kids = []}\n  ]\n}\n",
      "RoseTree {rTreeData = 0, kids = ([(RoseTree {rTreeData = 1, kids = (([]))}),((RoseTree {rTreeData = - 2, "
      "kids = []}))])}",
      "RoseTree {rTreeData = 0x0, kids = [RoseTree {rTreeData = 0o1, kids = []},RoseTree {rTreeData = -0x2, kids = []}]}",
  };
  for (const auto& t : accepted) {
    auto got = readText<ITree>(t);
    ASSERT_TRUE(got.has_value()) << t;
    EXPECT_TRUE(*got == smallIntTree()) << t;
  }
}

TEST(RoseTreeText, RejectedLayouts) {
  const char* const rejected[] = {
      "RoseTree {kids = [], rTreeData = 0}",                                         // fields swapped
      "RoseTree {rTreeData = 0, kids = [,]}",                                        // empty element
      "RoseTree {rTreeData = 0, kids = [RoseTree {rTreeData = 1, kids = []},]}",     // trailing comma
      "RoseTree {rTreeData = 0, kids = [RoseTree {rTreeData = 1, kids = []},,RoseTree {rTreeData = 2, kids = []}]}",
      "RoseTree {rTreeData = 0}",                                                    // kids missing
      "RoseTree {kids = []}",                                                        // payload missing
      "RoseTree {rTreeData = 0, rTreeData = 0, kids = []}",                          // repeated field
      "RoseTree {rTreeData = 0, kids = [], kids = []}",
      "RoseTree {rTreeData = 0, kids = [],}",                                        // comma before "}"
      "Rosetree {rTreeData = 0, kids = []}",                                         // constructor name
      "RoseTreex {rTreeData = 0, kids = []}",
      "RoseTree {rtreeData = 0, kids = []}",                                         // field name
      "RoseTree {rTreeData =-2, kids = []}",                                         // "=-" is one symbol
      "RoseTree {rTreeData = 0, kids = []",                                          // unclosed
      "(RoseTree {rTreeData = 0, kids = []}",
      "RoseTree {rTreeData = 0, kids = []})",
      "RoseTree {rTreeData = 0, kids = ([)]}",
      "RoseTree {rTreeData = 0, kids = [RoseTree {rTreeData = 1, kids = []}}",
      "RoseTree {rTreeData = 0, kids = []} RoseTree {rTreeData = 0, kids = []}",     // text after the value
      "RoseTree {rTreeData = \"0\", kids = []}",                                     // payload of another type
      "RoseTree (rTreeData = 0, kids = [])",
      "",
  };
  // A valid tree at the start is not enough: when anything but whitespace follows it, the whole
  // read yields no value.
  for (const char* t : rejected) EXPECT_FALSE(readText<ITree>(t).has_value()) << t;
}

TEST(RoseTreeText, PrecedenceOfTheReader) {
  ITree t;
  // Each attempt gets its own Reader. A bare record is accepted up to precedence 11 and refused at
  // 12, where only the enclosed form reads.
  Reader at11(kSmallText);
  EXPECT_TRUE(readValue(at11, 11, t));
  EXPECT_TRUE(t == smallIntTree());
  Reader at12(kSmallText);
  EXPECT_FALSE(readValue(at12, 12, t));
  std::string enclosed = std::string("(") + kSmallText + ")";
  Reader enclosed12(enclosed);
  EXPECT_TRUE(readValue(enclosed12, 12, t));
  // A list of trees, as the model's children are read.
  auto list = readText<std::vector<ITree>>(std::string("[") + kSmallText + ",(" + kSmallText + ")]");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 2u);
}

TEST(RoseTreeText, RoundTripsTextPayloads) {
  // The literal is split before "1" because a C++ hex escape would take that digit too. The text
  // form has the same trap: "\233" followed by 1 must not read back as character 2331, nor may
  // character 14 before H turn into another control character's name.
  RoseTree<std::string> t = node<std::string>(
      "", {node<std::string>("q\"\\\t\r"), node<std::string>("", {node<std::string>("Caf\xC3\xA9" "1"), node<std::string>("\x0EH")})});
  std::string text = showText(t);
  // Tabs and carriage returns must appear as escapes, never as raw bytes.
  EXPECT_EQ(text.find_first_of("\t\r"), std::string::npos);
  auto back = readText<RoseTree<std::string>>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == t);
}

TEST_F(DeepRoseTree, WriteAndReadBack) {
  std::string text = showText(*tree);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // does not scan the huge text.
  EXPECT_EQ(text.rfind("RoseTree {rTreeData = 0, kids = [RoseTree {rTreeData = -1, kids = []},RoseTree {", 0), 0u);
  auto back = readText<ITree>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == *tree);
}

// Written into a TextOut with a sink, the text reaches the sink in pieces while it is
// produced and comes out the same as when collected.
TEST(RoseTreeText, StreamsIntoASink) {
  auto t = caterpillar(20000);
  std::string expected = showText(t);
  char name[] = "/tmp/quorix-rose-XXXXXX";
  // mkstemp fills in the X's in place, so name has to be a writable array; unlink later uses the
  // completed path.
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  {
    OutStream sink(fd);
    TextOut o(sink);
    show(o, t, 0);
    // Must be checked before the flush, while part of the text has already left for the sink.
    EXPECT_LT(o.str().size(), expected.size());  // only the unsent tail is held
    // The order matters: first the remaining tail goes to the sink, then the sink writes to the
    // file. Both must happen before the file is read back.
    o.flush();
    sink.flush();
  }
  // One byte more than expected, so a file that is too long gives a longer string and fails the
  // comparison.
  std::string got(expected.size() + 1, '\0');
  // Reads from offset 0 explicitly, since the writes left the descriptor's position at the end.
  ssize_t n = pread(fd, got.data(), got.size(), 0);
  close(fd);
  unlink(name);
  // A failed read becomes an empty string, which cannot equal the expected text.
  got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  EXPECT_TRUE(got == expected);
}

}  // namespace
}  // namespace quorix
