// Every fill kernel the CPU can run against the reference fill: same directions in every
// cell, same last column, same end cell and same aligned text. One test instance per kernel;
// a kernel the CPU lacks is skipped with a message.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Align.h"
#include "AlignCases.h"
#include "AlignExtras.h"
#include "Utf8.h"

namespace quorix {

// Names the kernel in failure messages of the parameterised tests.
void PrintTo(AlignKernel k, std::ostream* os) { *os << kernelName(k); }

namespace {

using test::Col;
using test::profileOf;

// Same n and m, same last column, same direction in every cell (row 0 and column 0 too).
::testing::AssertionResult sameTable(const DPTable& got, const DPTable& want) {
  if (got.n != want.n || got.m != want.m)
    return ::testing::AssertionFailure() << "size " << got.n << "x" << got.m << ", want " << want.n << "x" << want.m;
  if (got.lastCol != want.lastCol) {
    for (std::size_t i = 0; i <= got.n; ++i)
      if (got.lastCol[i] != want.lastCol[i])
        return ::testing::AssertionFailure() << "last column row " << i << ": " << got.lastCol[i] << ", want "
                                             << want.lastCol[i];
  }
  for (std::size_t i = 0; i <= got.n; ++i)
    for (std::size_t j = 0; j <= got.m; ++j)
      if (got.dir(i, j) != want.dir(i, j))
        return ::testing::AssertionFailure() << "cell " << i << "," << j << ": " << showText(got.dir(i, j))
                                             << ", want " << showText(want.dir(i, j));
  if (topCellInLastCol(got) != topCellInLastCol(want)) return ::testing::AssertionFailure() << "end cell";
  return ::testing::AssertionSuccess();
}

class Kernel : public ::testing::TestWithParam<AlignKernel> {
 protected:
  void SetUp() override {
    if (!kernelAvailable(GetParam())) GTEST_SKIP() << "this CPU cannot run the " << kernelName(GetParam()) << " kernel";
  }

  // The aligned text of the kernel's table.
  std::string align(const ScoringScheme& scheme, const IntMatrix& profile, const std::string& query) {
    Profile p(scheme, profile);
    QueryBytes q = queryBytes(query);
    fillTable(p, q, table, ws, GetParam());
    return nwMatBacktrack(table, q);
  }

  // The kernel's table against the reference's (or the plain fill's, for tables too large
  // for full cells; the plain fill is itself proven against the reference in Align_test).
  ::testing::AssertionResult agrees(const ScoringScheme& scheme, const IntMatrix& profile, const QueryBytes& q,
                                    bool againstPlain = false) {
    Profile p(scheme, profile);
    fillTable(p, q, table, ws, GetParam());
    DPTable want;
    AlignWorkspace ws2;
    if (againstPlain)
      fillTable_plain(p, q, want, ws2);
    else
      fillTable_reference(p, q, want, ws2);
    ::testing::AssertionResult r = sameTable(table, want);
    if (r && nwMatBacktrack(table, q) != nwMatBacktrack(want, q)) return ::testing::AssertionFailure() << "text";
    return r;
  }

  AlignWorkspace ws;
  DPTable table;
};

INSTANTIATE_TEST_SUITE_P(AlignKernels, Kernel,
                         ::testing::Values(AlignKernel::Plain, AlignKernel::Scalar, AlignKernel::Avx2,
                                           AlignKernel::Avx512),
                         [](const ::testing::TestParamInfo<AlignKernel>& info) {
                           return std::string(kernelName(info.param));
                         });

TEST_P(Kernel, EdgeCases) {
  for (const auto& c : test::alignCases()) {
    IntMatrix p = profileOf(c.profile);
    EXPECT_EQ(align(defScoring, p, c.query), c.aligned) << c.name;
    EXPECT_TRUE(agrees(defScoring, p, queryBytes(c.query))) << c.name;
  }
}

// Each band edge decides a tie somewhere: "A" scored x in column 1 of two, against a
// neighbour that makes Diag, Down and Righ meet at equal values for some x.
TEST_P(Kernel, BandEdgesAndTies) {
  const std::int64_t xs[] = {-4000, -4001, -600, -599, -300, -299, -1, 0, 5};
  for (std::int64_t x : xs)
    for (std::int64_t g : {-2, -1, 0, -3}) {
      IntMatrix p = profileOf({{{'A', x}, {'C', 0}}, {{'A', x}}, {{'C', -350}}});
      ScoringScheme scheme{&seqISLMatScore, g};
      for (const char* q : {"A", "AA", "CA", "AC", "ACA", "CCC", "AXA"})
        EXPECT_TRUE(agrees(scheme, p, queryBytes(q))) << "x " << x << " g " << g << " query " << q;
    }
}

// Strips of 32 and 64 rows: the rows at and around their edges, and profiles shorter than
// a strip.
TEST_P(Kernel, StripEdges) {
  std::mt19937 rng(7);
  for (std::size_t n : {1, 2, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200})
    for (std::size_t m : {1, 2, 3, 31, 32, 33, 64, 65, 100}) {
      std::vector<Col> cols(m);
      for (auto& c : cols) c = {{'A', -std::int64_t(rng() % 700)}, {'C', 0}, {'G', -4000}};
      std::string query;
      for (std::size_t k = 0; k < n; ++k) query += "ACGT"[rng() % 4];
      EXPECT_TRUE(agrees(defScoring, profileOf(cols), queryBytes(query))) << n << "x" << m;
    }
}

// Random profiles and queries: small alphabets (frequent ties), residues the profile lacks,
// bytes above 127 and code points above 255, gap costs around the default and a few past
// the negated form's bound.
TEST_P(Kernel, AgreesOnRandomInputs) {
  const unsigned seed = std::random_device{}();
  std::printf("AlignKernels random seed: %u\n", seed);
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  const Residue alphabet[] = {'A', 'C', 'G', 'T', '-', 'a', 0xE9, 321, 'N', '.'};
  const std::int64_t values[] = {0, -1, -299, -300, -301, -599, -600, -601, -4000, -4001, -8000, 7};
  const std::int64_t gaps[] = {-2, -2, -2, -2, -1, 0, -3, -7, -70, -126};
  for (int iter = 0; iter < 1500; ++iter) {
    const bool big = iter % 50 == 0;
    const std::size_t m = pick(0, big ? 600 : 150), n = pick(0, big ? 600 : 150);
    const std::size_t alpha = pick(1, 10);  // the profile's residues: the first alpha
    std::vector<Col> cols(m);
    for (auto& c : cols)
      for (std::size_t r = 0; r < alpha; ++r)
        if (pick(0, 2) != 0) c.push_back({alphabet[r], values[pick(0, 11)]});
    std::string query;
    for (std::size_t k = 0; k < n; ++k) utf8::append(query, alphabet[pick(0, 9)]);
    ScoringScheme scheme{&seqISLMatScore, gaps[pick(0, 9)]};
    ASSERT_TRUE(agrees(scheme, profileOf(cols), queryBytes(query)))
        << "seed " << seed << " iter " << iter << " (" << n << "x" << m << ", g " << scheme.gapOPenalty << ")";
  }
}

// Long queries and profiles, every strip full of different residues: up to 200 residue
// classes, so one strip holds up to 64 of them.
TEST_P(Kernel, ManyResidueClassesAndLongInputs) {
  const unsigned seed = std::random_device{}();
  std::printf("AlignKernels long-input seed: %u\n", seed);
  std::mt19937 rng(seed);
  struct Shape {
    std::size_t n, m, residues;
  } shapes[] = {{3000, 300, 4}, {300, 3000, 4}, {1000, 1000, 200}, {2500, 700, 60}};
  for (const Shape& s : shapes) {
    std::vector<Col> cols(s.m);
    for (auto& c : cols)
      for (std::size_t r = 0; r < s.residues; ++r)
        if (rng() % 3 == 0) c.push_back({Residue(33 + r), -std::int64_t(rng() % 900)});
    std::string query;
    for (std::size_t k = 0; k < s.n; ++k) utf8::append(query, Residue(33 + rng() % (s.residues + 5)));
    EXPECT_TRUE(agrees(defScoring, profileOf(cols), queryBytes(query), true))
        << "seed " << seed << " " << s.n << "x" << s.m << " residues " << s.residues;
  }
}

// Values far past 16 bits: v(i,m) reaches -2m, and the kernels' shifted values 2(i+j) plus
// the scores; the 8-bit differences still hold every cell exactly.
TEST_P(Kernel, TablesPastSixteenBitValues) {
  std::mt19937 rng(11);
  const std::size_t n = 2100, m = 17000;
  std::vector<Col> cols(m);
  for (auto& c : cols) c = {{"ACGT"[rng() % 4], 0}, {"ACGT"[rng() % 4], -450}};
  std::string query;
  for (std::size_t k = 0; k < n; ++k) query += "ACGT"[rng() % 4];
  IntMatrix p = profileOf(cols);
  EXPECT_TRUE(agrees(defScoring, p, queryBytes(query), true));
  EXPECT_LT(table.lastCol[0], -32768);
}

// The differences fit 8 bits while 3 - 2g <= 255: g = -126 still runs in the kernels, g =
// -127 and a positive g fall back to the plain fill; all agree with the reference. The
// kernels run negated up to g = -62 (3 - 2g <= 128) and plain from g = -63.
TEST_P(Kernel, GapCostsAtTheEightBitBound) {
  IntMatrix p = profileOf({{{'A', 0}}, {{'C', -100}}, {{'A', -400}, {'G', 0}}, {{'T', 0}}, {{'A', -4001}}});
  const bool strips = GetParam() != AlignKernel::Plain;
  struct Case {
    std::int64_t g;
    bool inKernel;
  } cases[] = {{-126, strips}, {-127, false}, {-300, false}, {0, strips}, {1, false}, {-62, strips}, {-63, strips}};
  for (const auto& c : cases)
    for (const char* q : {"A", "ACGTA", "TTTTTTTTAAAAAAAAAAAAAAAAACGT", "GAGAGAGAGAGA"}) {
      EXPECT_TRUE(agrees(ScoringScheme{&seqISLMatScore, c.g}, p, queryBytes(q))) << "g " << c.g << " query " << q;
      EXPECT_EQ(table.lanes != 0, c.inKernel) << "g " << c.g;
    }
}

// One workspace and one table through kernels and sizes in turn: the layout of the table
// follows the fill that wrote it last.
TEST_P(Kernel, ReusedTableAcrossKernels) {
  IntMatrix p = profileOf({{{'A', 0}}, {{'C', 0}}, {{'G', 0}}, {{'T', 0}}, {{'A', 0}}});
  Profile prof(defScoring, p);
  const std::pair<const char*, const char*> cases[] = {
      {"TTTTACGTATTTTTTTTT", "ACGTA"}, {"CG", "-CG--"}, {"", "-----"}, {"ACGTAACGTA", "ACGTA"}, {"GTA", "--GTA"}};
  for (AlignKernel other : {AlignKernel::Plain, GetParam()})
    for (const auto& [query, aligned] : cases) {
      QueryBytes q = queryBytes(query);
      fillTable(prof, q, table, ws, other);
      EXPECT_EQ(nwMatBacktrack(table, q), aligned) << query << " after " << kernelName(other);
      fillTable(prof, q, table, ws, GetParam());
      EXPECT_EQ(nwMatBacktrack(table, q), aligned) << query;
    }
}

// What alignmentBytes counts for a query covers everything the kernel's fill allocates
// for it, and exceeds it only by the walk back's and the aligned text's buffers.
TEST_P(Kernel, NeedCoversWhatTheFillTakes) {
  std::mt19937 rng(7);
  const std::pair<std::size_t, std::size_t> sizes[] = {{0, 5}, {1, 1}, {7, 3}, {64, 40}, {65, 100}, {300, 257}, {33, 0}};
  for (const auto& [n, m] : sizes) {
    std::vector<Col> cols(m);
    for (auto& c : cols) c.push_back({static_cast<Residue>("ACGT"[rng() % 4]), 0});
    IntMatrix profile = profileOf(cols);
    Profile p(defScoring, profile);
    QueryBytes q(n);
    for (auto& b : q) b = static_cast<std::uint8_t>("ACGT"[rng() % 4]);
    AlignWorkspace fresh;
    DPTable t;
    fillTable(p, q, t, fresh, GetParam());
    const std::uint64_t taken = q.size() + t.dirs.size() + t.lastCol.size() * sizeof(std::int64_t) +
                                fresh.row.size() * sizeof(std::int32_t) + fresh.lowBits.size() * sizeof(std::uint16_t) +
                                fresh.codes.size() + fresh.stripScratch.size() + fresh.skewed.size();
    const std::uint64_t need = alignmentBytes(p, n, GetParam());
    EXPECT_GE(need, taken) << n << " x " << m;
    EXPECT_LE(need, taken + 3 * m) << n << " x " << m;
  }
}

TEST(AlignKernels, AutoIsTheBestAvailable) {
  EXPECT_TRUE(kernelAvailable(AlignKernel::Auto));
  EXPECT_TRUE(kernelAvailable(AlignKernel::Plain));
  EXPECT_TRUE(kernelAvailable(bestKernel()));
  EXPECT_NE(bestKernel(), AlignKernel::Auto);
  if (kernelAvailable(AlignKernel::Avx512)) {
    EXPECT_EQ(bestKernel(), AlignKernel::Avx512);
  }
  std::printf("best kernel on this CPU: %s\n", kernelName(bestKernel()));
}

}  // namespace
}  // namespace quorix
