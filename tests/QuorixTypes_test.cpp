// Residue columns and matrices: the map operations' argument orders, column and matrix
// sums and the single-precision average.
#include "TestSupport.h"
#include "QuorixTypes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>

namespace quorix {
namespace {

using test::fatalMessage;

// Entries as a plain list. As input it may be unsorted and hold repeats; as a result it is in
// stored order, so comparing two lists with == checks order as well as content.
template <class V>
using Pairs = std::vector<std::pair<Residue, V>>;

// Callers that pass a braced list must name V, since it can't be deduced from nested braces.
template <class V>
Column<V> col(const Pairs<V>& p) {
  return columnFromList(p);
}

// Reads by index rather than by lookup, so the list shows the order in which the column keeps its
// keys. A Column argument needs V spelled out, because deduction does not look through the
// conversion to ColumnView.
template <class V>
Pairs<V> pairsOf(ColumnView<V> c) {
  Pairs<V> out;
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back({c.key(i), c.value(i)});
  return out;
}

// An empty column stays in the result as an empty list, so comparisons also catch a dropped or
// added column.
template <class V>
std::vector<Pairs<V>> columnsOf(const Matrix<V>& m) {
  std::vector<Pairs<V>> out;
  for (std::size_t j = 0; j < m.size(); ++j) out.push_back(pairsOf(m[j]));
  return out;
}

template <class V>
Matrix<V> matrix(const std::vector<Pairs<V>>& cols) {
  Matrix<V> m;
  for (const auto& c : cols) m.appendColumn(col(c));
  return m;
}

// Text-valued maps make the order of a combining function's operands visible.
TEST(ColumnMapOperations, CombiningArgumentOrders) {
  // Concatenation is not commutative, so swapped operands change the text, which a numeric sum
  // would hide.
  auto cat = [](std::string a, std::string b) { return a + b; };
  // 'B' first holds "1"; when "3" arrives the call is cat("3", "1"), giving "31". 'A' occurs once,
  // so its "2" is stored without a call.
  Column<std::string> c = columnFromListWith<std::string>(cat, {{'B', "1"}, {'A', "2"}, {'B', "3"}});
  EXPECT_EQ(pairsOf<std::string>(c), (Pairs<std::string>{{'A', "2"}, {'B', "31"}}));  // f(new, so far)
  // 'A' is present, so the new value goes in front: "new" + "2". The next line's '-' is absent and
  // is stored as given, sorting ahead of the letters by code point.
  c.insertWith(cat, 'A', "new");
  c.insertWith(cat, '-', "gap");
  EXPECT_EQ(pairsOf<std::string>(c), (Pairs<std::string>{{'-', "gap"}, {'A', "new2"}, {'B', "31"}}));
  // Only 'B' is in both columns and gets combined, "31" + "b"; keys found on one side are carried
  // over untouched.
  Column<std::string> u = columnUnionWith<std::string>(cat, c, columnFromList<std::string>({{'B', "b"}, {'a', "x"}}));
  EXPECT_EQ(pairsOf<std::string>(u),
            (Pairs<std::string>{{'-', "gap"}, {'A', "new2"}, {'B', "31b"}, {'a', "x"}}));  // f(first, second)
  // Without a combining function the later entry replaces the earlier one.
  EXPECT_EQ(pairsOf<std::string>(columnFromList<std::string>({{'C', "1"}, {'C', "2"}})), (Pairs<std::string>{{'C', "2"}}));
}

TEST(ColumnMapOperations, Lookups) {
  Column<std::int64_t> c = col<std::int64_t>({{'A', -301}, {'C', 0}});
  EXPECT_EQ(c.at('A'), -301);
  // The stored 0 must come back, not the default: presence decides, not whether the value is zero.
  EXPECT_EQ(c.findWithDefault(-4000, 'C'), 0);
  EXPECT_EQ(c.findWithDefault(-4000, 'a'), -4000);  // case-sensitive
  EXPECT_EQ(fatalMessage([&] { c.at('G'); }), "Map.!: given key is not an element in the map");
  // Long columns take the binary search.
  Column<std::int64_t> wide;
  // Inserts the 32 even keys from 0x100 to 0x13E. The lookups below then hit the last key and miss
  // just past it, where a search bound that is off by one would show.
  for (char32_t r = 0x100; r < 0x140; r += 2) wide.insert(r, r);
  EXPECT_EQ(wide.at(0x13E), 0x13E);
  EXPECT_EQ(wide.find(0x13F), nullptr);
}

TEST(ColumnSums, ColSum) {
  using P = Pairs<std::int64_t>;
  struct Case {
    P a, b, sum;
  } cases[] = {
      {{{'A', 1}, {'C', 2}}, {{'C', 5}, {'G', 1}}, {{'A', 1}, {'C', 7}, {'G', 1}}},
      {{{'A', 1}, {'C', 2}}, {}, {{'A', 1}, {'C', 2}}},
      {{}, {{'-', 3}}, {{'-', 3}}},
      {{}, {}, {}},
  };
  // Each case runs in both orders, since the sum must not depend on which side holds a residue or
  // is empty.
  for (const auto& c : cases) {
    EXPECT_EQ(pairsOf<std::int64_t>(colSum(col(c.a), col(c.b))), c.sum);
    EXPECT_EQ(pairsOf<std::int64_t>(colSum(col(c.b), col(c.a))), c.sum);
  }
}

TEST(ColumnSums, MatrixSumKeepsTheShorterLength) {
  using M = std::vector<Pairs<std::int64_t>>;
  // Column 0 adds up to A = 1 + 2 and T = 1, column 1 is C = 1 plus nothing, and the G column has
  // no partner and is dropped. An empty column still counts towards the length; an empty matrix
  // makes the result empty.
  M three = {{{'A', 1}}, {{'C', 1}}, {{'G', 1}}};
  M two = {{{'A', 2}, {'T', 1}}, {}};
  EXPECT_EQ(columnsOf(matrixSum(matrix(three), matrix(two))), (M{{{'A', 3}, {'T', 1}}, {{'C', 1}}}));
  EXPECT_EQ(columnsOf(matrixSum(matrix(two), matrix(three))), (M{{{'A', 3}, {'T', 1}}, {{'C', 1}}}));
  EXPECT_TRUE(matrixSum(matrix(three), Matrix<std::int64_t>()).empty());
  EXPECT_TRUE(matrixSum(Matrix<std::int64_t>(), matrix(three)).empty());
}

TEST(ColumnSums, MatrixMapKeepsResidues) {
  // The odd value -3 becomes -1.5, so halving must happen after the conversion to float. The empty
  // middle column must keep its place.
  Matrix<std::int64_t> m = matrix<std::int64_t>({{{'A', 2}, {'C', -3}}, {}, {{'G', 5}}});
  Matrix<float> h = matrixMap([](std::int64_t v) { return static_cast<float>(v) / 2; }, m);
  EXPECT_EQ(columnsOf(h), (std::vector<Pairs<float>>{{{'A', 1.0f}, {'C', -1.5f}}, {}, {{'G', 2.5f}}}));
}

// Comparing bit patterns shows a difference in the last place and tells -0.0 from 0.0, which == on
// floats does not.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// The order of operations fixes the last bits: each value is divided by n first, and the
// sum runs from the right.
TEST(AverageRPD, SinglePrecisionOrderOfOperations) {
  using M = std::vector<Pairs<float>>;
  // Builds a matrix of one column with the single residue 'A', so each average below comes down to
  // one chain of float operations.
  auto one = [](float v) { return matrix<float>({{{'A', v}}}); };
  Matrix<float> avg3 = averageRPD({one(0.1f), one(0.1f), one(0.1f)});
  ASSERT_EQ(avg3.size(), 1u);
  EXPECT_EQ(bits(avg3[0].at('A')), 0x3DCCCCCEu);  // not 0.1 (3DCCCCCD)
  Matrix<float> avgMixed = averageRPD({one(0.1f), one(0.1f), one(0.5f)});
  EXPECT_EQ(bits(avgMixed[0].at('A')), 0x3E6EEEEFu);  // from the left it would be 0.23333335
  // With the large value first, summing from the right adds the two small quotients before it; the
  // expected expression spells out that grouping.
  EXPECT_EQ(bits(averageRPD({one(0.5f), one(0.1f), one(0.1f)})[0].at('A')), bits(0.5f / 3 + (0.1f / 3 + 0.1f / 3)));

  // Each residue occurs in one of two matrices, so both give 1.0 / 2.
  EXPECT_EQ(columnsOf(averageRPD({matrix<float>({{{'A', 1.0f}}}), matrix<float>({{{'C', 1.0f}}})})),
            (M{{{'A', 0.5f}, {'C', 0.5f}}}));
  // Lengths 2 and 1 give 1: as with matrixSum, the shortest matrix sets the length.
  EXPECT_EQ(averageRPD({matrix<float>({{{'A', 1.0f}}, {{'C', 1.0f}}}), one(1.0f)}).size(), 1u);
  // A residue in only some of the matrices is still divided by the number of all.
  EXPECT_EQ(columnsOf(averageRPD({one(0.75f), matrix<float>({{{'C', 0.75f}}}), one(0.75f)})),
            (M{{{'A', 0.75f / 3 + 0.75f / 3}, {'C', 0.75f / 3}}}));
}

// A single matrix is divided by 1, which leaves every float exact, so == is enough. A list holding
// an empty matrix is valid and gives an empty average; only a list with no matrices is fatal.
TEST(AverageRPD, OneMatrixUnchangedAndEmptyListFails) {
  Matrix<float> m = matrix<float>({{{'A', 0.1f}, {'C', 0.9f}}, {}, {{'-', 1.0f}}});
  EXPECT_EQ(averageRPD({m}), m);
  EXPECT_TRUE(averageRPD({Matrix<float>(), m}).empty());
  EXPECT_EQ(fatalMessage([] { averageRPD({}); }), "Prelude.foldr1: empty list");
}

// Parentheses appear from precedence 11 on, not at 10. Keys are written in code point order
// whatever the input order: '"' is 34, '\'' 39, '-' 45, 'a' 97 and 'é' 233, the last as a decimal
// escape.
TEST(ColumnText, Written) {
  using P = Pairs<std::int64_t>;
  struct Case {
    P column;
    int prec;
    std::string text;
  } cases[] = {
      {{}, 0, "fromList []"},
      {{{'C', -301}, {'A', 0}}, 0, "fromList [('A',0),('C',-301)]"},
      {{{'A', 1}}, 10, "fromList [('A',1)]"},
      {{{'A', 1}}, 11, "(fromList [('A',1)])"},
      {{{'a', 1}, {'-', 2}, {'\'', 3}, {U'\u00e9', 4}, {'"', 5}}, 0,
       R"(fromList [('"',5),('\'',3),('-',2),('a',1),('\233',4)])"},
      {{{'A', INT64_MIN}}, 0, "fromList [('A',-9223372036854775808)]"},
  };
  for (const auto& c : cases) EXPECT_EQ(showText(col(c.column), c.prec), c.text);
  EXPECT_EQ(showText(col<float>({{'C', 0.5f}, {'G', 0.1f}, {'T', -0.0f}})), "fromList [('C',0.5),('G',0.1),('T',-0.0)]");
}

TEST(MatrixText, Written) {
  EXPECT_EQ(showText(Matrix<std::int64_t>()), "[]");
  EXPECT_EQ(showText(matrix<std::int64_t>({{}})), "[fromList []]");
  // Precedence 11 is not passed on to the elements: the brackets already delimit the list, so
  // neither it nor its columns gain parentheses.
  EXPECT_EQ(showText(matrix<std::int64_t>({{{'A', 0}}, {{'C', -301}, {'G', -301}}}), 11),
            "[fromList [('A',0)],fromList [('C',-301),('G',-301)]]");
  EXPECT_EQ(showText(matrix<float>({{{'A', 1.0f}}, {}})), "[fromList [('A',1.0)],fromList []]");
}

// A score matrix many times larger than the writer's buffer, escaped residues and empty
// columns included, is written as the list of its columns' texts.
TEST(MatrixText, LargeScoreMatrixIsItsColumnsText) {
  std::mt19937_64 rng(5);
  const Residue residues[] = {'-', 'A', 'C', '\'', '\\', 14, 0xE9, 0x10FFFF};
  Matrix<std::int64_t> m;
  std::string want = "[";
  for (int j = 0; j < 5000; ++j) {
    Column<std::int64_t> c;
    // Draws 0 to 6 entries, so some columns stay empty, and a residue drawn twice leaves fewer
    // entries than draws.
    for (std::size_t n = rng() % 7; n-- > 0;) c.insert(residues[rng() % std::size(residues)], static_cast<std::int64_t>(rng()));
    m.appendColumn(c);
    if (j) want += ',';
    want += showText(c);
  }
  want += ']';
  // Guards the test itself: with a short text the comparison would no longer exercise output well
  // beyond the buffer.
  ASSERT_GT(want.size(), 100000u);
  EXPECT_EQ(showText(m), want);
}

TEST(MatrixText, ReadAnyAcceptedForm) {
  using M = std::vector<Pairs<std::int64_t>>;
  // The expected columns are in key order whatever the text's order. Spaces, extra parentheses and
  // a detached minus sign are accepted, and 0x1F reads as 31, 0o17 as 15, '\\SOH' as key 1.
  struct Case {
    const char* text;
    M columns;
  } cases[] = {
      {"[]", {}},
      {"[fromList []]", {{}}},
      {"[fromList [('A',0)],fromList [('C',-301),('G',-301)]]", {{{'A', 0}}, {{'C', -301}, {'G', -301}}}},
      {"[fromList [('G',-301),('C',-5),('C',-301)]]", {{{'C', -301}, {'G', -301}}}},  // last repeat wins
      {"[fromList [('B',1),('A',2),('B',3),('A',4),('-',5)]]", {{{'-', 5}, {'A', 4}, {'B', 3}}}},
      {" ( [ ( fromList ( [ ( ( 'A' ) , ( - 5 ) ) ] ) ) , fromList[] ] ) ", {{{'A', -5}}, {}}},
      {"\t[fromList\r\n[('\\233',0x1F),('\\SOH',0o17)]]", {{{1, 15}, {0xE9, 31}}}},
  };
  for (const auto& c : cases) {
    auto m = readText<Matrix<std::int64_t>>(c.text);
    ASSERT_TRUE(m.has_value()) << c.text;
    EXPECT_EQ(columnsOf(*m), c.columns) << c.text;
    // The column reader agrees on each single column.
    for (std::size_t j = 0; j < c.columns.size(); ++j) {
      auto one = readText<Column<std::int64_t>>(showText(col(c.columns[j])));
      ASSERT_TRUE(one.has_value());
      EXPECT_EQ(pairsOf<std::int64_t>(*one), c.columns[j]);
    }
  }
  auto shuffled = readText<Column<std::int64_t>>("fromList [('G',-301),('C',-5),('C',-301)]");
  ASSERT_TRUE(shuffled.has_value());
  EXPECT_EQ(pairsOf<std::int64_t>(*shuffled), (Pairs<std::int64_t>{{'C', -301}, {'G', -301}}));
}

TEST(MatrixText, RejectedForms) {
  // Covers stray commas, missing or wrong brackets, a fraction where an integer is due, a string
  // in place of a character, a misspelt keyword, trailing text and empty input. One bad entry
  // rejects the whole matrix.
  const char* bad[] = {
      "[fromList [('A',0),]]",  "[fromList [,]]",         "[fromList [('A',0)],]", "[,]",
      "fromList [('A',0)]",     "[fromList [('A',1.5)]]", "[fromList [(\"A\",1)]]", "[fromList [('A',0)]",
      "[fromList [('A' 0)]]",   "[fromlist [('A',0)]]",   "[fromList ('A',0)]",    "[fromList [('A',0)]] x",
      "[fromList [('A',=-1)]]", "",
  };
  for (const char* t : bad) EXPECT_FALSE(readText<Matrix<std::int64_t>>(t).has_value()) << t;
  // A map is accepted only at precedence 10 or less unless it is in parentheses.
  Reader at11("fromList [('A',1)]");
  Column<std::int64_t> c;
  EXPECT_FALSE(readValue(at11, 11, c));
  Reader paren11("(fromList [('A',1)])");
  EXPECT_TRUE(readValue(paren11, 11, c));
  EXPECT_EQ(c.at('A'), 1);
}

// Write then read back random matrices, float bit patterns included.
TEST(MatrixText, RoundTripsRandomMatrices) {
  // The fixed seed makes every run draw the same matrices, and the seed and round in a failure
  // message identify the one that broke.
  const unsigned seed = 977;
  std::mt19937_64 rng(seed);
  const Residue residues[] = {'-', 'A', 'C', 'a', '\'', '"', '\\', 0, 14, 0x7F, 0xE9, 0x10FFFF, 0x2028};
  for (int round = 0; round < 200; ++round) {
    Matrix<std::int64_t> mi;
    Matrix<float> mf;
    std::size_t cols = rng() % 6;
    for (std::size_t j = 0; j < cols; ++j) {
      Column<std::int64_t> ci;
      Column<float> cf;
      std::size_t n = rng() % 8;
      for (std::size_t k = 0; k < n; ++k) {
        Residue r = residues[rng() % std::size(residues)];
        std::uint64_t x = rng();
        // Every third entry is small, from 0 - 1000 to 2000 - 1000; the others use all 64 bits, so
        // both short and very long numbers of either sign get written.
        ci.insert(r, static_cast<std::int64_t>(k % 3 ? x : x % 2001) - (k % 3 ? 0 : 1000));
        // The mask clears the lowest exponent bit, so the exponent is never all ones, which rules
        // out infinities as well. Both columns receive the same residue, so their keys stay alike.
        cf.insert(r, std::bit_cast<float>(static_cast<std::uint32_t>(x) & 0xFF7FFFFFu));  // no NaN
      }
      mi.appendColumn(ci);
      mf.appendColumn(cf);
    }
    auto bi = readText<Matrix<std::int64_t>>(showText(mi));
    auto bf = readText<Matrix<float>>(showText(mf));
    ASSERT_TRUE(bi && bf) << "seed " << seed << " round " << round;
    EXPECT_EQ(*bi, mi) << "seed " << seed << " round " << round;
    // Must stop the test on a mismatch, because the loop below indexes both value lists by the
    // length of one.
    ASSERT_EQ(bf->keys(), mf.keys());
    for (std::size_t i = 0; i < mf.values().size(); ++i)
      EXPECT_EQ(bits(bf->values()[i]), bits(mf.values()[i])) << "seed " << seed << " round " << round;
  }
}

}  // namespace
}  // namespace quorix
