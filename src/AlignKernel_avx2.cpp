// The difference kernel in 32 lanes of 8 bits (AVX2). Compiled alone with its -m flags;
// called only through fillTable() after the CPU check. The recurrence and the layout are in
// AlignKernel.h; fillStrips_scalar() is the same loop lane by lane.
#include <immintrin.h>

#include <cstring>

#include "AlignKernel.h"

namespace quorix::kernel {

namespace {

constexpr std::size_t L = 32;

// ab = the row above's h at column t in byte 0. Returns b: lane r gets h[r+1] of the
// previous step (the cell above), lane 31 gets ab.
inline __m256i cellsAbove(__m256i h, __m256i ab) {
  __m256i t1 = _mm256_permute2x128_si256(h, ab, 0x21);  // 128-bit halves [h.hi, ab.lo]
  return _mm256_alignr_epi8(t1, h, 1);                  // b[r] = h[r+1], b[31] = ab[0]
}

// The residue classes present in a strip: the score row of each and the lanes that use it.
struct StripClasses {
  std::size_t k = 0;
  const std::uint8_t* rows[L];
  __m256i lanes[L];
};

// Steps 1 .. m+31 of one strip; K is the number of classes when known at compile time (0:
// take it from sc.k). Writes the masks from dirs on and returns the end of them; the d of
// the last 32 steps goes to tail.
template <std::size_t K>
std::uint8_t* stripSteps(const StripClasses& sc, std::size_t m, std::uint8_t gapDiff, std::uint8_t* above,
                         std::uint8_t* dirs, std::uint8_t (*tail)[L]) {
  const std::size_t k = K != 0 ? K : sc.k;
  const __m256i zero = _mm256_setzero_si256();
  __m256i h = zero;                                          // h = 0 above virtual columns
  __m256i d = _mm256_set1_epi8(static_cast<char>(gapDiff));  // d(i,0) = -g
  auto step = [&](std::size_t t) {
    const std::ptrdiff_t col0 = std::ptrdiff_t(t) - std::ptrdiff_t(L - 1);
    // s[r] = score of lane r's row against column col0 + r: one load per class present.
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sc.rows[0] + col0));
    for (std::size_t c = 1; c < k; ++c)
      s = _mm256_blendv_epi8(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sc.rows[c] + col0)), sc.lanes[c]);
    __m256i ab = _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(above + t)));
    __m256i b = cellsAbove(h, ab);                          // b = h(i-1, j)
    __m256i z = _mm256_max_epu8(_mm256_max_epu8(s, d), b);  // z = max(s', a, b), a = d(i, j-1)
    h = _mm256_sub_epi8(z, d);                              // h(i,j) = z - a
    d = _mm256_sub_epi8(z, b);                              // d(i,j) = z - b
    std::uint32_t righ = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(h, zero)));
    std::uint32_t down = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(d, zero)));
    std::memcpy(dirs, &righ, 4);
    std::memcpy(dirs + 4, &down, 4);
    dirs += 8;
    // Lane 0 (the bottom row, column col0) becomes the next strip's row above; lanes 1-15
    // land on columns that later steps overwrite, and above[t] has been read.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(above + col0), _mm256_castsi256_si128(h));
  };
  std::size_t t = 1;
  for (; t < m; ++t) step(t);
  for (; t < m + L; ++t) {
    step(t);
    _mm256_store_si256(reinterpret_cast<__m256i*>(tail[t - m]), d);
  }
  return dirs;
}

}  // namespace

void fillStrips_avx2(const StripArgs& a) {
  // Locals: the stores below could alias the arguments, and would force their reloads.
  const std::size_t m = a.m, n = a.n;
  std::uint8_t* dirs = a.dirs;
  for (std::size_t i0 = 0; i0 < n; i0 += L) {
    // The residue classes of the strip's lanes, and for each class present its lanes.
    alignas(32) std::uint8_t laneClass[L];
    for (std::size_t r = 0; r < L; ++r) {
      std::size_t row = i0 + L - r;
      laneClass[r] = row <= n ? a.qClass[row - 1] : 0;
    }
    // Rows past n (low lanes) copy the class of the lane above them, so they add no class;
    // lane 31 is always a real row.
    for (std::size_t r = L - 1; r-- > 0;)
      if (i0 + L - r > n) laneClass[r] = laneClass[r + 1];
    const __m256i lc = _mm256_load_si256(reinterpret_cast<const __m256i*>(laneClass));
    StripClasses sc;
    std::uint32_t seen = 0;  // lanes already given a class
    for (std::size_t r = 0; r < L; ++r) {
      if (seen >> r & 1) continue;
      __m256i mk = _mm256_cmpeq_epi8(lc, _mm256_set1_epi8(static_cast<char>(laneClass[r])));
      seen |= static_cast<std::uint32_t>(_mm256_movemask_epi8(mk));
      sc.rows[sc.k] = a.scores + laneClass[r] * a.stride;
      sc.lanes[sc.k++] = mk;
    }

    alignas(32) std::uint8_t tail[L][L];  // d of the last 32 steps
    switch (sc.k) {
      case 1:
        dirs = stripSteps<1>(sc, m, a.gapDiff, a.above, dirs, tail);
        break;
      case 2:
        dirs = stripSteps<2>(sc, m, a.gapDiff, a.above, dirs, tail);
        break;
      case 3:
        dirs = stripSteps<3>(sc, m, a.gapDiff, a.above, dirs, tail);
        break;
      case 4:
        dirs = stripSteps<4>(sc, m, a.gapDiff, a.above, dirs, tail);
        break;
      case 5:
        dirs = stripSteps<5>(sc, m, a.gapDiff, a.above, dirs, tail);
        break;
      case 6:
        dirs = stripSteps<6>(sc, m, a.gapDiff, a.above, dirs, tail);
        break;
      default:
        dirs = stripSteps<0>(sc, m, a.gapDiff, a.above, dirs, tail);
        break;
    }
    // Lane r reaches column m at step m + 31 - r.
    for (std::size_t r = 0; r < L; ++r) {
      std::size_t row = i0 + L - r;
      if (row <= n) a.lastDiff[row - 1] = tail[L - 1 - r][r];
    }
  }
}

}  // namespace quorix::kernel
