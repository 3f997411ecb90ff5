// The difference kernel in 32 lanes of 8 bits (AVX2). Compiled alone with its -m flags;
// called only through fillTable() after the CPU check. The recurrence and the layout are in
// AlignKernel.h; fillStrips_scalar() is the same loop lane by lane.
//
// A step's critical path is the shift of h by one lane across the register (two shuffles)
// followed by max and sub, so one strip alone waits on latency. Strips therefore run in
// pairs: the second strip follows the first by 32 steps, which is exactly when the first
// has finished the columns the second reads from the row above, and the two independent
// chains overlap.
#include <immintrin.h>

#include <cstring>

#include "AlignKernel.h"

namespace quorix::kernel {

namespace {

constexpr std::size_t L = 32;
constexpr std::size_t kMaxSpecialised = 6;  // strips with more classes take the general loop

// ab = the row above's h at column t in byte 0. Returns b: lane r gets h[r+1] of the
// previous step (the cell above), lane 31 gets ab.
inline __m256i cellsAbove(__m256i h, __m256i ab) {
  __m256i t1 = _mm256_permute2x128_si256(h, ab, 0x21);  // 128-bit halves [h.hi, ab.lo]
  return _mm256_alignr_epi8(t1, h, 1);                  // b[r] = h[r+1], b[31] = ab[0]
}

// One strip: its residue classes (the score row of each and the lanes that use it), where
// its masks go, and the d of its last 32 steps.
struct Strip {
  std::size_t i0 = 0, k = 0;
  const std::uint8_t* rows[L];
  __m256i lanes[L];
  std::uint8_t* dirs;
  alignas(32) std::uint8_t tail[L][L];

  // Lane r holds row i0 + 32 - r; rows past n copy the class of the lane above them, so
  // they add none (lane 31 is always a real row).
  void start(const StripArgs& a, std::size_t first, std::uint8_t* out) {
    i0 = first;
    dirs = out;
    alignas(32) std::uint8_t laneClass[L];
    for (std::size_t r = 0; r < L; ++r) {
      std::size_t row = i0 + L - r;
      laneClass[r] = row <= a.n ? a.qClass[row - 1] : 0;
    }
    for (std::size_t r = L - 1; r-- > 0;)
      if (i0 + L - r > a.n) laneClass[r] = laneClass[r + 1];
    const __m256i lc = _mm256_load_si256(reinterpret_cast<const __m256i*>(laneClass));
    k = 0;
    std::uint32_t seen = 0;  // lanes already given a class
    for (std::size_t r = 0; r < L; ++r) {
      if (seen >> r & 1) continue;
      __m256i mk = _mm256_cmpeq_epi8(lc, _mm256_set1_epi8(static_cast<char>(laneClass[r])));
      seen |= static_cast<std::uint32_t>(_mm256_movemask_epi8(mk));
      rows[k] = a.scores + laneClass[r] * a.stride;
      lanes[k++] = mk;
    }
  }

  // Pads the classes to kc with lane-free copies, so that a pair can share one loop.
  void padClasses(std::size_t kc) {
    for (; k < kc; ++k) rows[k] = rows[0], lanes[k] = _mm256_setzero_si256();
  }

  // Lane r reaches column m at step m + 31 - r.
  void finish(const StripArgs& a) const {
    for (std::size_t r = 0; r < L; ++r) {
      std::size_t row = i0 + L - r;
      if (row <= a.n) a.lastDiff[row - 1] = tail[L - 1 - r][r];
    }
  }
};

// A strip's running state, held in locals of the loops below (never behind a pointer that
// the stores might alias, so that it stays in registers). K: the number of classes when
// known at compile time (0: k).
template <std::size_t K>
struct Running {
  static constexpr std::size_t kRows = K != 0 ? K : L;
  std::size_t k;
  const std::uint8_t* rows[kRows];
  __m256i lanes[kRows];
  __m256i h, d;
  std::uint8_t* dirs;
  std::uint8_t (*tail)[L];

  Running(Strip& st, std::uint8_t gapDiff) : k(K != 0 ? K : st.k), dirs(st.dirs), tail(st.tail) {
    for (std::size_t c = 0; c < k; ++c) rows[c] = st.rows[c], lanes[c] = st.lanes[c];
    h = _mm256_setzero_si256();                        // h = 0 above virtual columns
    d = _mm256_set1_epi8(static_cast<char>(gapDiff));  // d(i,0) = -g
  }

  // Step t.
  inline __attribute__((always_inline)) void step(std::size_t t, std::size_t m, std::uint8_t* above) {
    const std::ptrdiff_t col0 = std::ptrdiff_t(t) - std::ptrdiff_t(L - 1);  // column of lane 0
    // s[r] = score of lane r's row against column col0 + r: one load per class present.
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[0] + col0));
    for (std::size_t c = 1; c < (K != 0 ? K : k); ++c)
      s = _mm256_blendv_epi8(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[c] + col0)), lanes[c]);
    // (One byte: a wider load would overlap the leading strip's store of this very step and
    // wait for it.)
    __m256i ab = _mm256_set1_epi8(static_cast<char>(above[t]));
    __m256i b = cellsAbove(h, ab);                          // b = h(i-1, j)
    __m256i z = _mm256_max_epu8(_mm256_max_epu8(s, d), b);  // z = max(s', a, b), a = d(i, j-1)
    const __m256i zero = _mm256_setzero_si256();
    h = _mm256_sub_epi8(z, d);  // h(i,j) = z - a
    d = _mm256_sub_epi8(z, b);  // d(i,j) = z - b
    const std::uint32_t righ = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(h, zero)));
    const std::uint32_t down = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(d, zero)));
    std::memcpy(dirs, &righ, 4);
    std::memcpy(dirs + 4, &down, 4);
    dirs += 8;
    // Lane 0 (the bottom row, column col0) becomes the next strip's row above; lanes 1-15
    // land on columns that later steps overwrite, and above[t] has been read.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(above + col0), _mm256_castsi256_si128(h));
    if (t >= m) _mm256_store_si256(reinterpret_cast<__m256i*>(tail[t - m]), d);
  }
};

// Steps 1 .. m+31 of one strip.
template <std::size_t K>
void single(Strip& st, std::size_t m, std::uint8_t gapDiff, std::uint8_t* above) {
  Running<K> x(st, gapDiff);
  for (std::size_t t = 1; t < m + L; ++t) x.step(t, m, above);
}

// Strips x and x+1 (the row above x+1 is x's bottom row): x+1 runs 32 steps behind, when
// x has finished column t of its bottom row (at its step t + 31) before x+1 reads it at
// step t. Both write their bottom rows into the same buffer: x at columns t-31 .. t-16,
// which only x+1 reads later; x+1 at columns 32 further back, which both have read.
template <std::size_t K>
void pair(Strip& sx, Strip& sy, std::size_t m, std::uint8_t gapDiff, std::uint8_t* above) {
  Running<K> x(sx, gapDiff), y(sy, gapDiff);
  const std::size_t steps = m + L - 1;  // >= 32, the lag
  std::size_t u = 1;
  for (; u <= L; ++u) x.step(u, m, above);
  for (; u <= steps; ++u) {
    x.step(u, m, above);
    y.step(u - L, m, above);
  }
  for (; u <= steps + L; ++u) y.step(u - L, m, above);
}

// single<K> or pair<K> for the strips' number of classes.
template <std::size_t K>
void runSingle(Strip& st, std::size_t m, std::uint8_t gapDiff, std::uint8_t* above) {
  if constexpr (K > kMaxSpecialised) {
    single<0>(st, m, gapDiff, above);
  } else {
    if (st.k == K) return single<K>(st, m, gapDiff, above);
    runSingle<K + 1>(st, m, gapDiff, above);
  }
}

template <std::size_t K>
void runPair(Strip& x, Strip& y, std::size_t m, std::uint8_t gapDiff, std::uint8_t* above) {
  if constexpr (K > kMaxSpecialised) {
    pair<0>(x, y, m, gapDiff, above);
  } else {
    if (x.k == K) return pair<K>(x, y, m, gapDiff, above);
    runPair<K + 1>(x, y, m, gapDiff, above);
  }
}

}  // namespace

void fillStrips_avx2(const StripArgs& a) {
  const std::size_t steps = a.m + L - 1, stripBytes = steps * 8;
  Strip strips[2];
  std::uint8_t* dirs = a.dirs;
  std::size_t i0 = 0;
  for (; i0 + L < a.n; i0 += 2 * L, dirs += 2 * stripBytes) {
    Strip &x = strips[0], &y = strips[1];
    x.start(a, i0, dirs);
    y.start(a, i0 + L, dirs + stripBytes);
    // One loop for both: the strip with fewer classes gets empty ones.
    const std::size_t kc = x.k > y.k ? x.k : y.k;
    x.padClasses(kc);
    y.padClasses(kc);
    runPair<1>(x, y, a.m, a.gapDiff, a.above);
    x.finish(a);
    y.finish(a);
  }
  if (i0 < a.n) {
    strips[0].start(a, i0, dirs);
    runSingle<1>(strips[0], a.m, a.gapDiff, a.above);
    strips[0].finish(a);
  }
}

}  // namespace quorix::kernel
