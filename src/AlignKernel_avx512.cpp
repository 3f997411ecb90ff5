// The difference kernel in 64 lanes of 8 bits (AVX-512F + AVX-512BW). Compiled alone with
// its -m flags; called only through fillTable() after the CPU check. The recurrence and the
// layout are in AlignKernel.h; fillStrips_scalar() is the same loop lane by lane.
// GCC 12's AVX-512 headers start their "undefined" vectors from themselves, which
// -Wmaybe-uninitialized reports at every use of an intrinsic that takes one.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "AlignKernel.h"

namespace quorix::kernel {

namespace {

constexpr std::size_t L = 64;

// ab = the row above's h at column t in byte 0. Returns b: lane r gets h[r+1] of the
// previous step (the cell above), lane 63 gets ab.
inline __m512i cellsAbove(__m512i h, __m512i ab) {
  // t1 = 128-bit lanes [h.1, h.2, h.3, ab.0]; then each byte of b is the next byte of h,
  // the top byte of each 128-bit lane coming from t1.
  __m512i t1 = _mm512_alignr_epi64(ab, h, 2);
  return _mm512_alignr_epi8(t1, h, 1);  // b[r] = h[r+1], b[63] = ab[0]
}

// The residue classes present in a strip: the score row of each and the lanes that use it.
struct StripClasses {
  std::size_t k = 0;
  const std::uint8_t* rows[L];
  __mmask64 lanes[L];
};

// Steps 1 .. m+63 of one strip; K is the number of classes when known at compile time (0:
// take it from sc.k). Writes the masks from dirs on and returns the end of them; the d of
// the last 64 steps goes to tail.
template <std::size_t K>
std::uint8_t* stripSteps(const StripClasses& sc, std::size_t m, std::uint8_t gapDiff, std::uint8_t* above,
                         std::uint8_t* dirs, std::uint8_t (*tail)[L]) {
  const std::size_t k = K != 0 ? K : sc.k;
  const __m512i zero = _mm512_setzero_si512();
  __m512i h = zero;                                          // h = 0 above virtual columns
  __m512i d = _mm512_set1_epi8(static_cast<char>(gapDiff));  // d(i,0) = -g
  auto step = [&](std::size_t t) {
    const std::ptrdiff_t col0 = std::ptrdiff_t(t) - std::ptrdiff_t(L - 1);
    // s[r] = score of lane r's row against column col0 + r: one load per class present.
    __m512i s = _mm512_loadu_si512(sc.rows[0] + col0);
    for (std::size_t c = 1; c < k; ++c) s = _mm512_mask_loadu_epi8(s, sc.lanes[c], sc.rows[c] + col0);
    __m512i ab = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(above + t)));
    __m512i b = cellsAbove(h, ab);                          // b = h(i-1, j)
    __m512i z = _mm512_max_epu8(_mm512_max_epu8(s, d), b);  // z = max(s', a, b), a = d(i, j-1)
    h = _mm512_sub_epi8(z, d);                              // h(i,j) = z - a
    d = _mm512_sub_epi8(z, b);                              // d(i,j) = z - b
    _store_mask64(reinterpret_cast<__mmask64*>(dirs), _mm512_cmpeq_epi8_mask(h, zero));      // Righ
    _store_mask64(reinterpret_cast<__mmask64*>(dirs + 8), _mm512_cmpeq_epi8_mask(d, zero));  // Down
    dirs += 16;
    // Lane 0 (the bottom row, column col0) becomes the next strip's row above; lanes 1-15
    // land on columns that later steps overwrite, and above[t] has been read.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(above + col0), _mm512_castsi512_si128(h));
  };
  std::size_t t = 1;
  for (; t < m; ++t) step(t);
  for (; t < m + L; ++t) {
    step(t);
    _mm512_store_si512(tail[t - m], d);
  }
  return dirs;
}

}  // namespace

void fillStrips_avx512(const StripArgs& a) {
  // Locals: the stores below could alias the arguments, and would force their reloads.
  const std::size_t m = a.m, n = a.n;
  std::uint8_t* dirs = a.dirs;
  for (std::size_t i0 = 0; i0 < n; i0 += L) {
    // The residue classes of the strip's lanes, and for each class present its lanes.
    alignas(64) std::uint8_t laneClass[L];
    for (std::size_t r = 0; r < L; ++r) {
      std::size_t row = i0 + L - r;
      laneClass[r] = row <= n ? a.qClass[row - 1] : 0;
    }
    // Rows past n (low lanes) copy the class of the lane above them, so they add no class;
    // lane 63 is always a real row.
    for (std::size_t r = L - 1; r-- > 0;)
      if (i0 + L - r > n) laneClass[r] = laneClass[r + 1];
    const __m512i lc = _mm512_load_si512(laneClass);
    StripClasses sc;
    std::uint64_t seen = 0;  // lanes already given a class
    for (std::size_t r = 0; r < L; ++r) {
      if (seen >> r & 1) continue;
      __mmask64 mk = _mm512_cmpeq_epi8_mask(lc, _mm512_set1_epi8(static_cast<char>(laneClass[r])));
      seen |= mk;
      sc.rows[sc.k] = a.scores + laneClass[r] * a.stride;
      sc.lanes[sc.k++] = mk;
    }

    alignas(64) std::uint8_t tail[L][L];  // d of the last 64 steps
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
    // Lane r reaches column m at step m + 63 - r.
    for (std::size_t r = 0; r < L; ++r) {
      std::size_t row = i0 + L - r;
      if (row <= n) a.lastDiff[row - 1] = tail[L - 1 - r][r];
    }
  }
}

}  // namespace quorix::kernel
