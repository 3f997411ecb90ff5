// The vector kernels' shared loop (AlignKernelBody.h) over portable operations, at the
// AVX2 kernel's 32 lanes and the AVX-512 kernel's 64, against the scalar twin at the same
// lane count: the same direction in every cell and the same last-column differences. This runs the
// 64-lane loop (lag, phases, padding, both forms of the recurrence) on CPUs without
// AVX-512, where the AVX-512 kernel's own tests are skipped.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Align.h"
#include "AlignCases.h"
#include "AlignKernel.h"
#include "AlignKernelBody.h"
#include "Utf8.h"

namespace quorix {
namespace {

using test::Col;
using test::profileOf;

// The body's operations lane by lane, as AlignKernelBody.h defines them.
template <std::size_t N>
struct Portable {
  static constexpr std::size_t kLanes = N;
  static constexpr bool kSkewedScores = N == 32;  // as the AVX2 kernel; the AVX-512 one gathers
  struct Vec {
    std::array<std::uint8_t, N> b{};
  };
  using LaneMask = std::uint64_t;

  static Vec load(const std::uint8_t* p) { return loadu(p); }
  static Vec loadu(const std::uint8_t* p) {
    Vec v;
    std::memcpy(v.b.data(), p, N);
    return v;
  }
  static Vec loadInto(Vec v, LaneMask mk, const std::uint8_t* p) {
    for (std::size_t r = 0; r < N; ++r)
      if (mk >> r & 1) v.b[r] = p[r];
    return v;
  }
  static Vec loadOnly(LaneMask mk, const std::uint8_t* p) { return loadInto(Vec{}, mk, p); }
  static Vec either(Vec x, Vec y) {
    for (std::size_t r = 0; r < N; ++r) x.b[r] |= y.b[r];
    return x;
  }
  static void store(std::uint8_t* p, Vec v) { std::memcpy(p, v.b.data(), N); }
  static void storeLow16(std::uint8_t* p, Vec v) { std::memcpy(p, v.b.data(), 16); }
  static Vec loadLow16(const std::uint8_t* p) {
    Vec v;
    std::memcpy(v.b.data(), p, 16);
    return v;
  }
  static Vec splat(std::uint8_t x) {
    Vec v;
    v.b.fill(x);
    return v;
  }
  static Vec zero() { return Vec{}; }
  static Vec max(Vec x, Vec y) {
    for (std::size_t r = 0; r < N; ++r) x.b[r] = x.b[r] > y.b[r] ? x.b[r] : y.b[r];
    return x;
  }
  static Vec sub(Vec x, Vec y) {
    for (std::size_t r = 0; r < N; ++r) x.b[r] = static_cast<std::uint8_t>(x.b[r] - y.b[r]);
    return x;
  }
  static Vec minSigned(Vec x, Vec y) {
    for (std::size_t r = 0; r < N; ++r)
      if (static_cast<std::int8_t>(y.b[r]) < static_cast<std::int8_t>(x.b[r])) x.b[r] = y.b[r];
    return x;
  }
  static LaneMask equalLanes(Vec v, std::uint8_t x) {
    LaneMask mk = 0;
    for (std::size_t r = 0; r < N; ++r) mk |= LaneMask{v.b[r] == x} << r;
    return mk;
  }
  static LaneMask noLanes() { return 0; }
  static std::uint64_t laneBits(LaneMask mk) { return mk; }
  static void storeBits(std::uint8_t* p, std::uint64_t bits) { std::memcpy(p, &bits, N / 8); }  // little-endian
  static void storeNonZeroMask(std::uint8_t* p, Vec v) {
    std::uint64_t bits = 0;
    for (std::size_t r = 0; r < N; ++r) bits |= std::uint64_t{v.b[r] != 0} << r;
    storeBits(p, bits);
  }
  static void storeSignMask(std::uint8_t* p, Vec v) {
    std::uint64_t bits = 0;
    for (std::size_t r = 0; r < N; ++r) bits |= std::uint64_t(v.b[r] >> 7) << r;
    storeBits(p, bits);
  }
  static void transpose(Vec* w) {
    for (std::size_t i = 0; i < N; ++i)
      for (std::size_t r = i + 1; r < N; ++r) std::swap(w[i].b[r], w[r].b[i]);
  }
  static Vec cellsAbove(Vec h, Vec ab) {
    Vec b;
    for (std::size_t r = 0; r + 1 < N; ++r) b.b[r] = h.b[r + 1];
    b.b[N - 1] = ab.b[0];
    return b;
  }
};

// One fill's inputs and outputs, laid out as fillTable lays them out.
struct Fill {
  std::vector<std::uint8_t> qClass, above, dirs, lastDiff, skewed;
  kernel::StripArgs args{};

  Fill(const StripProfile& sp, const QueryBytes& q, std::size_t m, std::int64_t g, std::size_t lanes)
      : above(kernel::kPadBefore + m + kernel::kPadAfter, 0), lastDiff(q.size()) {
    for (std::uint8_t b : q) qClass.push_back(sp.classOf[b]);
    const std::size_t strips = (q.size() + lanes - 1) / lanes;
    dirs.assign(strips * (m + lanes - 1) * (lanes / 4), 0xA5);  // every byte is written
    args = {sp.scores.data() + kernel::kPadBefore,
            sp.stride,
            qClass.data(),
            q.size(),
            m,
            static_cast<std::uint8_t>(-g),
            sp.negated,
            above.data() + kernel::kPadBefore,
            dirs.data(),
            lastDiff.data(),
            nullptr};
    if (lanes == 32) {
      // The skewed scores, aligned to the lanes.
      skewed.assign(2 * ((m + lanes - 1 + lanes - 1) / lanes) * lanes * lanes + lanes, 0);
      args.skewed = skewed.data() + (lanes - reinterpret_cast<std::uintptr_t>(skewed.data()) % lanes) % lanes;
    }
  }
};

// The loop over portable operations against the scalar twin, at L lanes.
template <std::size_t L>
::testing::AssertionResult sameAsScalar(const ScoringScheme& scheme, const IntMatrix& profile, const QueryBytes& q) {
  const StripProfile sp = makeStripProfile(scheme, profile);
  if (!sp.usable || q.empty()) return ::testing::AssertionFailure() << "no kernel for this case";
  Fill got(sp, q, profile.size(), scheme.gapOPenalty, L), want(sp, q, profile.size(), scheme.gapOPenalty, L);
  kernel::fillStrips<Portable<L>>(got.args);
  kernel::fillStrips_scalar(want.args, L);
  // Lanes of rows past n and steps of columns past m hold what nothing reads: compare the
  // cells of the table.
  DPTable a, b;
  a.resetStrips(q.size(), profile.size(), L);
  b.resetStrips(q.size(), profile.size(), L);
  a.dirs = got.dirs;
  b.dirs = want.dirs;
  for (std::size_t i = 1; i <= q.size(); ++i)
    for (std::size_t j = 1; j <= profile.size(); ++j)
      if (a.dir(i, j) != b.dir(i, j)) return ::testing::AssertionFailure() << "cell " << i << "," << j;
  for (std::size_t i = 0; i < q.size(); ++i)
    if (got.lastDiff[i] != want.lastDiff[i]) return ::testing::AssertionFailure() << "last column row " << i + 1;
  return ::testing::AssertionSuccess();
}

// Random shapes around the strip sizes (fewer rows than a strip, an odd number of strips,
// fewer columns than the lag), small and large alphabets (past the specialised class
// counts), and gap costs of both forms.
TEST(AlignKernelBody, PortableLoopMatchesTheScalarTwin) {
  const unsigned seed = std::random_device{}();
  std::printf("AlignKernelBody random seed: %u\n", seed);
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  const std::int64_t values[] = {0, -1, -299, -300, -301, -599, -600, -601, -4000, -4001, -8000, 7};
  const std::int64_t gaps[] = {-2, -2, -1, 0, -7, -62, -63, -126};
  for (int iter = 0; iter < 300; ++iter) {
    const std::size_t n = pick(1, iter % 10 == 0 ? 300 : 140), m = pick(1, iter % 10 == 0 ? 400 : 150);
    const std::size_t residues = pick(1, iter % 4 == 0 ? 40 : 5);
    std::vector<Col> cols(m);
    for (auto& c : cols)
      for (std::size_t r = 0; r < residues; ++r)
        if (pick(0, 2) != 0) c.push_back({Residue(65 + r), values[pick(0, 11)]});
    std::string query;
    for (std::size_t k = 0; k < n; ++k) utf8::append(query, Residue(65 + pick(0, residues + 1)));
    const ScoringScheme scheme{&seqISLMatScore, gaps[pick(0, 7)]};
    const IntMatrix profile = profileOf(cols);
    const QueryBytes q = queryBytes(query);
    ASSERT_TRUE(sameAsScalar<32>(scheme, profile, q)) << "32 lanes, seed " << seed << " iter " << iter;
    ASSERT_TRUE(sameAsScalar<64>(scheme, profile, q)) << "64 lanes, seed " << seed << " iter " << iter;
  }
}

}  // namespace
}  // namespace quorix
