#include "Align.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "AlignCases.h"
#include "TestSupport.h"
#include "Utf8.h"

namespace quorix {
namespace {

using test::Col;
using test::profileOf;

// ---------------------------------------------------------------------------------------
// Match score bands

TEST(SeqISLMatScore, BandsAtTheirEdges) {
  struct Case {
    std::int64_t x, score;
  } cases[] = {{-4000, -1}, {-4001, 0}, {-600, 0}, {-599, 1}, {-300, 1}, {-299, 2},
               {-1, 2},     {0, 3},     {5, 2},    {-10000, 0}};
  for (const auto& c : cases) {
    IntMatrix p = profileOf({{{'A', c.x}}});
    EXPECT_EQ(seqISLMatScore(p, queryBytes("A"), 1, 1), c.score) << "x = " << c.x;
  }
}

TEST(SeqISLMatScore, LooksUpTheRowsByteInTheColumnsOwnMap) {
  IntMatrix p = profileOf({{{'A', 0}}, {{'-', -350}, {'C', -100}}});
  QueryBytes q = queryBytes("Ca-");
  EXPECT_EQ(seqISLMatScore(p, q, 1, 2), 2);   // C in column 2
  EXPECT_EQ(seqISLMatScore(p, q, 1, 1), -1);  // C absent from column 1
  EXPECT_EQ(seqISLMatScore(p, q, 2, 1), -1);  // lower case is another residue
  EXPECT_EQ(seqISLMatScore(p, q, 3, 2), 1);   // '-' is a residue like any other
}

// ---------------------------------------------------------------------------------------
// Query bytes: low 8 bits of each code point

TEST(QueryBytes, KeepsTheLowEightBitsOfEachCharacter) {
  std::string q = "A";
  utf8::append(q, 321);  // U+0141 -> 0x41
  utf8::append(q, 0xE9);
  utf8::append(q, 0x1F600);
  EXPECT_EQ(queryBytes(q), (QueryBytes{0x41, 0x41, 0xE9, 0x00}));
  EXPECT_TRUE(queryBytes("").empty());
}

// ---------------------------------------------------------------------------------------
// The table, written out

// Query "AXC" against [{A:0}, {C:-100}]: s(1,1)=3, s(3,2)=2, everything else -1.
TEST(MsdpmatCells, FullTableOfASmallCase) {
  IntMatrix p = profileOf({{{'A', 0}}, {{'C', -100}}});
  CellTable t = msdpmatCells(defScoring, p, queryBytes("AXC"));
  using D = Direction;
  // clang-format off
  const DPCell expect[4][3] = {
      {{0, D::None}, {-2, D::Righ}, {-4, D::Righ}},
      {{0, D::Down}, { 3, D::Diag}, { 1, D::Righ}},
      {{0, D::Down}, { 1, D::Down}, { 2, D::Diag}},
      {{0, D::Down}, {-1, D::Down}, { 3, D::Diag}},
  };
  // clang-format on
  ASSERT_EQ(t.n, 3u);
  ASSERT_EQ(t.m, 2u);
  for (std::size_t i = 0; i <= 3; ++i)
    for (std::size_t j = 0; j <= 2; ++j) EXPECT_EQ(t.at(i, j), expect[i][j]) << "cell " << i << "," << j;
  DPTable packed = packTable(t);
  EXPECT_EQ(topCellInLastCol(packed), (std::pair<std::size_t, std::size_t>{3, 2}));
  EXPECT_EQ(nwMatBacktrack(packed, queryBytes("AXC")), "AC");
}

// A later candidate replaces the best so far on equal value: Righ over Down over Diag.
TEST(MsdpmatCells, TiesGoToTheLaterCandidate) {
  struct Case {
    const char* name;
    std::int64_t gap;
    std::vector<Col> profile;
    const char* query;
    std::size_t i, j;
    DPCell cell;
  } cases[] = {
      // Diag -2-1, Down -4-2, Righ -1-2
      {"Righ over Diag", -2, {{{'C', 0}}, {{'C', 0}}}, "A", 1, 2, {-3, Direction::Righ}},
      // Diag 0-1, Down 0+0, Righ 0+0
      {"Righ over Down", 0, {{{'C', 0}}}, "A", 1, 1, {0, Direction::Righ}},
      // Diag v(1,0)+1, Down v(1,1)-2 = 3-2, Righ 0-2
      {"Down over Diag", -2, {{{'A', 0}, {'X', -350}}}, "AX", 2, 1, {1, Direction::Down}},
      // all three 0
      {"Righ over both", 0, {{{'A', -700}}}, "A", 1, 1, {0, Direction::Righ}},
      // Diag 0+3, Down -2-2, Righ 0-2
      {"Diag when strictly best", -2, {{{'A', 0}}}, "A", 1, 1, {3, Direction::Diag}},
      // Diag 0+2, Down 2g, Righ g: neighbours 65536 apart once shifted by the gap cost
      {"Diag beside a large gap cost", -32767, {{{'A', -1}}}, "A", 1, 1, {2, Direction::Diag}},
      // every step Down: 4g; with a positive gap cost column 0 falls 4g = 65536 behind
      {"Down with a positive gap cost", 16384, {{{'A', -600}}}, "CCCC", 4, 1, {81920, Direction::Down}},
  };
  for (const auto& c : cases) {
    IntMatrix p = profileOf(c.profile);
    ScoringScheme scheme{&seqISLMatScore, c.gap};
    QueryBytes q = queryBytes(c.query);
    EXPECT_EQ(msdpmatCells(scheme, p, q).at(c.i, c.j), c.cell) << c.name;
    EXPECT_EQ(msdpmat(scheme, p, q).dir(c.i, c.j), c.cell.dir) << c.name << " (fast fill)";
  }
}

TEST(TopCellInLastCol, LargerRowWinsATie) {
  // "XY" against {C:0}: the last column holds -2, -1, -1.
  IntMatrix p = profileOf({{{'C', 0}}});
  QueryBytes q = queryBytes("XY");
  DPTable t = msdpmat(defScoring, p, q);
  EXPECT_EQ(t.lastCol, (std::vector<std::int64_t>{-2, -1, -1}));
  EXPECT_EQ(topCellInLastCol(t), (std::pair<std::size_t, std::size_t>{2, 1}));
  // An empty query ends in row 0.
  EXPECT_EQ(topCellInLastCol(msdpmat(defScoring, p, {})), (std::pair<std::size_t, std::size_t>{0, 1}));
}

// ---------------------------------------------------------------------------------------
// Whole alignments

TEST(Msalign, Cases) {
  for (const auto& c : test::alignCases()) {
    IntMatrix p = profileOf(c.profile);
    std::string got = msalign(defScoring, p, c.query);
    EXPECT_EQ(got, c.aligned) << c.name;
    EXPECT_EQ(utf8::length(got), p.size()) << c.name;
  }
}

TEST(NwMatBacktrack, WalkFromACellEmitsLastColumnFirst) {
  IntMatrix p = profileOf({{{'A', 0}}, {{'C', 0}}, {{'G', 0}}});
  QueryBytes q = queryBytes("ACG");
  DPTable t = msdpmat(defScoring, p, q);
  EXPECT_EQ(topCellInLastCol(t), (std::pair<std::size_t, std::size_t>{3, 3}));
  EXPECT_EQ(nwMatBacktrackFrom(t, {3, 3}, q), "GCA");
  EXPECT_EQ(nwMatBacktrack(t, q), "ACG");
  EXPECT_EQ(nwMatBacktrackFrom(t, {2, 2}, q), "CA");
  EXPECT_EQ(nwMatBacktrackFrom(t, {0, 3}, q), "---");  // row 0 emits one gap per column
  EXPECT_EQ(nwMatBacktrackFrom(t, {3, 0}, q), "");     // column 0 stops at once
}

// ---------------------------------------------------------------------------------------
// Fast fill against the reference

// Both fills give the same direction for every cell and the same last column.
void expectSameTables(const DPTable& a, const DPTable& b, const std::string& what) {
  ASSERT_EQ(a.n, b.n) << what;
  ASSERT_EQ(a.m, b.m) << what;
  ASSERT_EQ(a.lastCol, b.lastCol) << what;
  for (std::size_t i = 0; i <= a.n; ++i)
    for (std::size_t j = 0; j <= a.m; ++j)
      ASSERT_EQ(a.dir(i, j), b.dir(i, j)) << what << " cell " << i << "," << j;
}

TEST(FillTable, AgreesWithTheReferenceOnRandomInputs) {
  const unsigned seed = std::random_device{}();
  std::printf("FillTable random seed: %u\n", seed);
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Residues from a small alphabet (ties are frequent), values across every band edge.
  const Residue alphabet[] = {'A', 'C', 'G', 'T', '-', 'a', 0xE9, 321};
  const std::int64_t values[] = {0, -1, -299, -300, -301, -599, -600, -601, -4000, -4001, -8000, 7};
  const std::int64_t gaps[] = {-2, -2, -2, -1, 0, -3, 1};
  AlignWorkspace ws;
  for (int iter = 0; iter < 3000; ++iter) {
    const std::size_t m = static_cast<std::size_t>(pick(0, iter % 10 == 0 ? 140 : 40));
    const std::size_t n = static_cast<std::size_t>(pick(0, iter % 10 == 0 ? 40 : 13));
    std::vector<Col> cols(m);
    for (auto& c : cols)
      for (Residue r : alphabet)
        if (pick(0, 2) == 0) c.push_back({r, values[pick(0, 11)]});
    IntMatrix p = profileOf(cols);
    std::string query;
    for (std::size_t k = 0; k < n; ++k) utf8::append(query, alphabet[pick(0, 7)] + (pick(0, 9) == 0 ? 'X' - 'A' : 0));
    ScoringScheme scheme{&seqISLMatScore, gaps[pick(0, 6)]};
    Profile prof(scheme, p);
    QueryBytes q = queryBytes(query);
    DPTable fast, ref;
    fillTable(prof, q, fast, ws);
    fillTable_reference(prof, q, ref, ws);
    std::string what = "seed " + std::to_string(seed) + " iter " + std::to_string(iter);
    expectSameTables(fast, ref, what);
    ASSERT_EQ(nwMatBacktrack(fast, q), nwMatBacktrack(ref, q)) << what;
  }
}

TEST(FillTable, ReusedWorkspaceAcrossShrinkingAndGrowingQueries) {
  IntMatrix p = profileOf({{{'A', 0}}, {{'C', 0}}, {{'G', 0}}, {{'T', 0}}, {{'A', 0}}});
  Profile prof(defScoring, p);
  AlignWorkspace ws;
  std::string out;
  const std::pair<const char*, const char*> cases[] = {
      {"TTTTACGTATTTTTTTTT", "ACGTA"}, {"CG", "-CG--"}, {"", "-----"}, {"ACGTAACGTA", "ACGTA"}, {"GTA", "--GTA"}};
  for (const auto& [query, aligned] : cases) {
    msalign(prof, query, ws, out);
    EXPECT_EQ(out, aligned) << query;
  }
}

// A score function other than the default is honoured (through the reference fill).
std::int64_t matchOnlyA(const IntMatrix&, const QueryBytes& q, std::int64_t i, std::int64_t) {
  return q[static_cast<std::size_t>(i - 1)] == 'A' ? 5 : -5;
}

TEST(Msalign, OtherScoreFunction) {
  IntMatrix p = profileOf({{}, {}});
  EXPECT_EQ(msalign(ScoringScheme{&matchOnlyA, -1}, p, "CAAC"), "AA");
}

// ---------------------------------------------------------------------------------------
// The memory an alignment needs, and the refusal of what cannot fit

// A query of 10^6 characters against 4 columns, with a gap cost that leaves only the plain
// fill: 10^6 bytes of directions, 8·(10^6+1) of last-column values, 75 of row buffers, and
// the query, walk and text buffers (10^6 + 12).
TEST(RequireAlignmentMemory, RefusesOnlyWhatCannotFit) {
  IntMatrix m = profileOf({{{'A', 0}}, {{'C', 0}}, {{'G', 0}}, {{'T', 0}}});
  Profile p(ScoringScheme{&seqISLMatScore, -127}, m);
  const std::size_t n = 1000000;
  const std::uint64_t need = 10000095;
  ASSERT_EQ(alignmentBytes(p, n), need);
  using K = MemoryBound::Kind;
  const std::string query = "query contig 7: cannot align its 1000000 characters to the 4 columns of the model: "
                            "that needs 9.5 MiB (10000095 bytes) of memory, more than ";
  struct Case {
    MemoryBound bound;
    std::string message;
  } cases[] = {
      {{need, K::Physical}, "<no error>"},
      {{UINT64_MAX, K::Physical}, "<no error>"},
      {{need - 1, K::Physical}, query + "the 9.5 MiB of memory this machine has"},
      {{std::uint64_t(1) << 20, K::AddressSpace}, query + "the address-space limit of 1.0 MiB (ulimit -v)"},
      {{1536, K::DataSize}, query + "the data-size limit of 1.5 KiB (ulimit -d)"},
      {{1000, K::DataSize}, query + "the data-size limit of 1000 bytes (ulimit -d)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test::fatalMessage([&] { requireAlignmentMemory(p, n, "contig 7", c.bound); }), c.message)
        << c.bound.bytes;
  // Sizes beyond 64 bits saturate instead of wrapping round to a small need.
  EXPECT_EQ(alignmentBytes(p, SIZE_MAX), UINT64_MAX);
  EXPECT_NE(test::fatalMessage([&] { requireAlignmentMemory(p, SIZE_MAX, "q", {UINT64_MAX - 1, K::Physical}); }),
            "<no error>");
}

// The reference fill, for another score function, holds every cell before packing them.
TEST(RequireAlignmentMemory, ReferenceFillCountsItsCells) {
  IntMatrix m = profileOf({{}, {}});
  Profile p(ScoringScheme{&matchOnlyA, -1}, m);
  EXPECT_GE(alignmentBytes(p, 1000), 1001 * 3 * sizeof(DPCell));
}

// ---------------------------------------------------------------------------------------
// Cells: comparison

TEST(DPCell, EqualityUsesBothFieldsOrderingOnlyTheValue) {
  DPCell a{5, Direction::Diag}, b{5, Direction::Righ}, c{6, Direction::None};
  EXPECT_NE(a, b);
  EXPECT_EQ(a, (DPCell{5, Direction::Diag}));
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a < c);
  EXPECT_TRUE(std::is_eq(a <=> b));
}

}  // namespace
}  // namespace quorix
