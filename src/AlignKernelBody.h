// AlignKernelBody: the difference kernel's loop, written once over the vector operations of
// an instruction set. The recurrence and the layout are in AlignKernel.h;
// fillStrips_scalar() is the same loop lane by lane.
//
// Included only by the instruction-set files (AlignKernel_avx2.cpp, AlignKernel_avx512.cpp),
// each compiled with its own -m flags; each defines a traits struct V and instantiates
// fillStrips<V>(). Everything here is in an anonymous namespace, so every translation unit
// gets its own copy, compiled for its own instruction set: none can be merged into another
// (an AVX-512 copy must never run on the AVX2 path). No intrinsics here; V holds them:
//   kLanes                    L, the lane count (32 or 64), also the alignment of load/store
//   Vec                       L lanes of 8 bits
//   LaneMask                  a set of lanes, as blend() takes it
//   load(p)                   v[r] = p[r], p aligned to L bytes
//   loadu(p)                  v[r] = p[r]
//   loadInto(v, mk, p)        v[r] = mk has r ? p[r] : v[r]
//   loadOnly(mk, p)           v[r] = mk has r ? p[r] : 0
//   either(x, y)              v[r] = x[r] | y[r]
//   store(p, v)               p[r] = v[r], p aligned to L bytes
//   storeLow16(p, v)          p[r] = v[r] for r < 16
//   loadLow16(p)              v[r] = p[r] for r < 16 (the other lanes: any)
//   splat(x), zero()          v[r] = x, v[r] = 0
//   max(x, y), sub(x, y)      v[r] = max(x[r], y[r]) unsigned, v[r] = x[r] - y[r] mod 256
//   minSigned(x, y)           v[r] = min(x[r], y[r]) as signed bytes
//   equalLanes(v, x)          the lanes r with v[r] = x
//   noLanes()                 the empty set
//   laneBits(mk)              bit r set for each lane r in mk
//   storeNonZeroMask(p, v)    L/8 bytes at p, little-endian: bit r = (v[r] != 0)
//   storeSignMask(p, v)       L/8 bytes at p, little-endian: bit r = the top bit of v[r]
//   cellsAbove(h, ab)         b[r] = h[r+1] for r < L-1, b[L-1] = ab[0]
//   kSkewedScores             whether strips of many classes take their scores from a
//                             table built by transpose() (else they gather them per step)
//   transpose(w)              w[i][r] = the old w[r][i], for L vectors (if kSkewedScores)
//
// A step's critical path is the shift of h by one lane across the register (cellsAbove)
// followed by max and sub, so one strip alone waits on latency. Strips therefore run in
// pairs: the second strip follows the first by L steps, which is exactly when the first has
// finished the columns the second reads from the row above, and the two independent chains
// overlap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AlignKernel.h"

namespace quorix::kernel {

namespace {

constexpr std::size_t kMaxSpecialised = 6;  // strips with more classes take the general loop

// One strip: its residue classes (the score row of each and the lanes that use it), where
// its masks go, and the d of its last L steps.
template <class V>
struct Strip {
  static constexpr std::size_t L = V::kLanes;
  std::size_t i0 = 0, k = 0;
  const std::uint8_t* rows[L];
  typename V::LaneMask lanes[L];
  const std::uint8_t* laneRows[L];  // lane r's class row
  std::uint8_t* dirs;
  alignas(L) std::uint8_t tail[L][L];

  // Lane r holds row i0 + L - r; rows past n copy the class of the lane above them, so
  // they add none (lane L-1 is always a real row).
  void start(const StripArgs& a, std::size_t first, std::uint8_t* out) {
    i0 = first;
    dirs = out;
    alignas(L) std::uint8_t laneClass[L];
    for (std::size_t r = 0; r < L; ++r) {
      std::size_t row = i0 + L - r;
      laneClass[r] = row <= a.n ? a.qClass[row - 1] : 0;
    }
    for (std::size_t r = L - 1; r-- > 0;)
      if (i0 + L - r > a.n) laneClass[r] = laneClass[r + 1];
    for (std::size_t r = 0; r < L; ++r) laneRows[r] = a.scores + laneClass[r] * a.stride;
    const typename V::Vec lc = V::load(laneClass);
    k = 0;
    std::uint64_t seen = 0;  // lanes already given a class
    for (std::size_t r = 0; r < L; ++r) {
      if (seen >> r & 1) continue;
      const typename V::LaneMask mk = V::equalLanes(lc, laneClass[r]);  // lanes of r's class
      seen |= V::laneBits(mk);
      rows[k] = a.scores + laneClass[r] * a.stride;
      lanes[k++] = mk;
    }
  }

  // The strip's scores step by step into out (L bytes a step, step t at (t-1)·L, in blocks
  // of L steps): lane r's row read from column t0-(L-1)+r on for a block from step t0 gives
  // the block's rows as lanes, which the transpose turns into steps.
  void skew(std::size_t m, std::uint8_t* out) const {
    if constexpr (V::kSkewedScores) {
      for (std::size_t t0 = 1; t0 < m + L; t0 += L, out += L * L) {
        typename V::Vec w[L];
        for (std::size_t r = 0; r < L; ++r) w[r] = V::loadu(laneRows[r] + std::ptrdiff_t(t0 + r) - std::ptrdiff_t(L - 1));
        V::transpose(w);
        for (std::size_t i = 0; i < L; ++i) V::store(out + i * L, w[i]);
      }
    }
  }

  // Pads the classes to kc with lane-free copies, so that a pair can share one loop.
  void padClasses(std::size_t kc) {
    for (; k < kc; ++k) rows[k] = rows[0], lanes[k] = V::noLanes();
  }

  // Lane r reaches column m at step m + L-1 - r.
  void finish(const StripArgs& a) const {
    for (std::size_t r = 0; r < L; ++r) {
      std::size_t row = i0 + L - r;
      const std::uint8_t d = tail[L - 1 - r][r];
      if (row <= a.n) a.lastDiff[row - 1] = a.negated ? static_cast<std::uint8_t>(-d) : d;
    }
  }
};

// The recurrence's form (AlignKernel.h): Negated holds -s', -h and -d in signed bytes, where
// the masks are the values' top bits; otherwise s', h and d unsigned, compared with 0.
template <class V, bool Negated>
struct Form {
  using Vec = typename V::Vec;
  // max(s', a, b) in the form's values: the most negative of the negated ones.
  static Vec best(Vec x, Vec y) {
    if constexpr (Negated) return V::minSigned(x, y);
    else return V::max(x, y);
  }
  // Bit r: the difference in lane r is not 0.
  static void storeMask(std::uint8_t* p, Vec v) {
    if constexpr (Negated) V::storeSignMask(p, v);
    else V::storeNonZeroMask(p, v);
  }
};

// A strip's running state, held in locals of the loops below (never behind a pointer that
// the stores might alias, so that it stays in registers). K: the number of classes when
// known at compile time (0: k). N: the negated form.
template <class V, std::size_t K, bool N>
struct Running {
  static constexpr std::size_t L = V::kLanes;
  static constexpr std::size_t kRows = K != 0 ? K : L;
  using Vec = typename V::Vec;
  std::size_t k;
  const std::uint8_t* rows[kRows];
  typename V::LaneMask lanes[kRows];
  Vec h, d;
  std::uint8_t* dirs;
  std::uint8_t (*tail)[L];
  const std::uint8_t* skewed = nullptr;  // the strip's scores step by step, when it has them

  Running(Strip<V>& st, std::uint8_t gapDiff) : k(K != 0 ? K : st.k), dirs(st.dirs), tail(st.tail) {
    for (std::size_t c = 0; c < k; ++c) rows[c] = st.rows[c], lanes[c] = st.lanes[c];
    h = V::zero();                                                     // h = 0 above virtual columns
    d = V::splat(N ? static_cast<std::uint8_t>(-gapDiff) : gapDiff);  // d(i,0) = -g
  }

  // Step t. ab: the row above's h at column t in byte 0. Bottom: whether the strip's bottom
  // row is written to above for the next strip. Tail: whether d is kept for the last column.
  template <bool Bottom, bool Tail>
  inline __attribute__((always_inline)) void step(std::size_t t, std::size_t m, Vec ab, std::uint8_t* above) {
    const std::ptrdiff_t col0 = std::ptrdiff_t(t) - std::ptrdiff_t(L - 1);  // column of lane 0
    // s[r] = score of lane r's row against column col0 + r: one load per class present.
    Vec s;
    if constexpr (K != 0) {
      s = V::loadu(rows[0] + col0);
      for (std::size_t c = 1; c < K; ++c) s = V::loadInto(s, lanes[c], rows[c] + col0);
    } else if constexpr (V::kSkewedScores) {
      s = V::load(skewed + (t - 1) * L);
    } else {
      // Many classes (proteins): a chain of k merges would wait on itself, so four chains
      // gather the classes' lanes (each lane is in exactly one class) and are joined last.
      Vec a = V::loadOnly(lanes[0], rows[0] + col0), b = V::zero(), e = V::zero(), f = V::zero();
      std::size_t c = 1;
      for (; c + 4 <= k; c += 4) {
        a = V::either(a, V::loadOnly(lanes[c], rows[c] + col0));
        b = V::either(b, V::loadOnly(lanes[c + 1], rows[c + 1] + col0));
        e = V::either(e, V::loadOnly(lanes[c + 2], rows[c + 2] + col0));
        f = V::either(f, V::loadOnly(lanes[c + 3], rows[c + 3] + col0));
      }
      for (; c < k; ++c) a = V::either(a, V::loadOnly(lanes[c], rows[c] + col0));
      s = V::either(V::either(a, b), V::either(e, f));
    }
    Vec b = V::cellsAbove(h, ab);       // b = h(i-1, j)
    using F = Form<V, N>;
    Vec z = F::best(F::best(s, d), b);  // z = max(s', a, b), a = d(i, j-1)
    h = V::sub(z, d);                   // h(i,j) = z - a
    d = V::sub(z, b);                   // d(i,j) = z - b
    F::storeMask(dirs, h);              // Righ lost: h(i,j) != 0
    F::storeMask(dirs + L / 8, d);      // Down lost: d(i,j) != 0
    dirs += L / 4;
    // Lane 0 (the bottom row, column col0) becomes the next strip's row above; lanes 1-15
    // land on columns that later steps overwrite.
    if constexpr (Bottom) V::storeLow16(above + col0, h);
    if constexpr (Tail) V::store(tail[t - m], d);
  }
  // Step t with the row above read from above (written by an earlier strip).
  template <bool Bottom, bool Tail>
  inline __attribute__((always_inline)) void stepBelow(std::size_t t, std::size_t m, std::uint8_t* above) {
    step<Bottom, Tail>(t, m, V::loadLow16(above + t), above);
  }
};

// Steps 1 .. m+L-1 of one strip (the last one: its bottom row is not needed). Steps
// m .. m+L-1 also keep d for the last column.
template <class V, std::size_t K, bool N>
void single(Strip<V>& st, std::size_t m, std::uint8_t gapDiff, std::uint8_t* above, std::uint8_t* skewed) {
  constexpr std::size_t L = V::kLanes;
  Running<V, K, N> x(st, gapDiff);
  if constexpr (K == 0 && V::kSkewedScores) {
    st.skew(m, skewed);
    x.skewed = skewed;
  }
  std::size_t t = 1;
  for (; t < m; ++t) x.template stepBelow<false, false>(t, m, above);
  for (; t < m + L; ++t) x.template stepBelow<false, true>(t, m, above);
}

// Strips x and x+1 (the row above x+1 is x's bottom row): x+1 runs L steps behind, so that
// at its step t it takes the cell above from x's lane 0 of x's previous step, t + L-1,
// straight from the register. x reads its row above from the buffer, which x+1 fills for
// the next pair: x+1 writes columns t-L+1 .. t-L+16, which x has read. Only x reaches the
// last column while both run; after x's last step, x+1 reads column m from x's last h and
// takes the same bytes for the columns past m, which nothing reads.
template <class V, std::size_t K, bool N>
void pair(Strip<V>& sx, Strip<V>& sy, std::size_t m, std::uint8_t gapDiff, std::uint8_t* above, std::uint8_t* skewed) {
  constexpr std::size_t L = V::kLanes;
  Running<V, K, N> x(sx, gapDiff), y(sy, gapDiff);
  if constexpr (K == 0 && V::kSkewedScores) {
    std::uint8_t* second = skewed + (m + L - 1 + L - 1) / L * L * L;
    sx.skew(m, skewed);
    sy.skew(m, second);
    x.skewed = skewed;
    y.skewed = second;
  }
  const std::size_t steps = m + L - 1;  // >= L, the lag
  std::size_t u = 1;
  for (; u <= L && u < m; ++u) x.template stepBelow<false, false>(u, m, above);
  for (; u <= L; ++u) x.template stepBelow<false, true>(u, m, above);
  for (; u < m; ++u) {
    const typename V::Vec ab = x.h;
    x.template stepBelow<false, false>(u, m, above);
    y.template step<true, false>(u - L, m, ab, above);
  }
  for (; u <= steps; ++u) {
    const typename V::Vec ab = x.h;
    x.template stepBelow<false, true>(u, m, above);
    y.template step<true, false>(u - L, m, ab, above);
  }
  for (; u <= steps + L; ++u) y.template step<true, true>(u - L, m, x.h, above);
}

// single<K> or pair<K> for the strips' number of classes.
template <class V, std::size_t K, bool N>
void runSingle(Strip<V>& st, std::size_t m, std::uint8_t gapDiff, std::uint8_t* above, std::uint8_t* skewed) {
  if constexpr (K > kMaxSpecialised) {
    single<V, 0, N>(st, m, gapDiff, above, skewed);
  } else {
    if (st.k == K) return single<V, K, N>(st, m, gapDiff, above, skewed);
    runSingle<V, K + 1, N>(st, m, gapDiff, above, skewed);
  }
}

template <class V, std::size_t K, bool N>
void runPair(Strip<V>& x, Strip<V>& y, std::size_t m, std::uint8_t gapDiff, std::uint8_t* above, std::uint8_t* skewed) {
  if constexpr (K > kMaxSpecialised) {
    pair<V, 0, N>(x, y, m, gapDiff, above, skewed);
  } else {
    if (x.k == K) return pair<V, K, N>(x, y, m, gapDiff, above, skewed);
    runPair<V, K + 1, N>(x, y, m, gapDiff, above, skewed);
  }
}

// The whole table, strips in pairs and a last one alone, in form N.
template <class V, bool N>
void fillStripsIn(const StripArgs& a) {
  constexpr std::size_t L = V::kLanes;
  const std::size_t steps = a.m + L - 1, stripBytes = steps * (L / 4);
  Strip<V> strips[2];
  std::uint8_t* dirs = a.dirs;
  std::size_t i0 = 0;
  for (; i0 + L < a.n; i0 += 2 * L, dirs += 2 * stripBytes) {
    Strip<V> &x = strips[0], &y = strips[1];
    x.start(a, i0, dirs);
    y.start(a, i0 + L, dirs + stripBytes);
    // One loop for both: the strip with fewer classes gets empty ones.
    const std::size_t kc = x.k > y.k ? x.k : y.k;
    x.padClasses(kc);
    y.padClasses(kc);
    runPair<V, 1, N>(x, y, a.m, a.gapDiff, a.above, a.skewed);
    x.finish(a);
    y.finish(a);
  }
  if (i0 < a.n) {
    strips[0].start(a, i0, dirs);
    runSingle<V, 1, N>(strips[0], a.m, a.gapDiff, a.above, a.skewed);
    strips[0].finish(a);
  }
}

// The ISA file's entry point: the kernel's one function.
template <class V>
inline __attribute__((always_inline)) void fillStrips(const StripArgs& a) {
  if (a.negated) fillStripsIn<V, true>(a);
  else fillStripsIn<V, false>(a);
}

}  // namespace

}  // namespace quorix::kernel
