// The difference kernel in 32 lanes of 8 bits (AVX2). Compiled alone with its -m flags;
// called only through fillTable() after the CPU check. The loop is AlignKernelBody.h; this
// file gives it the AVX2 operations. The recurrence and the layout are in AlignKernel.h;
// fillStrips_scalar() is the same loop lane by lane.
#include <immintrin.h>

#include <cstring>

#include "AlignKernel.h"
#include "AlignKernelBody.h"

namespace quorix::kernel {

namespace {

// The body's operations on 32 lanes; the class lanes are byte masks for blendv.
struct Avx2 {
  static constexpr std::size_t kLanes = 32;
  static constexpr bool kSkewedScores = true;
  using Vec = __m256i;
  using LaneMask = __m256i;

  static Vec load(const std::uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }  // v[r] = p[r]
  static Vec loadu(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }  // v[r] = p[r]
  // v[r] = mk[r] ? p[r] : v[r]
  static Vec loadInto(Vec v, LaneMask mk, const std::uint8_t* p) { return _mm256_blendv_epi8(v, loadu(p), mk); }
  // v[r] = mk[r] ? p[r] : 0
  static Vec loadOnly(LaneMask mk, const std::uint8_t* p) { return _mm256_and_si256(loadu(p), mk); }
  static Vec either(Vec x, Vec y) { return _mm256_or_si256(x, y); }  // x[r] | y[r]
  static void store(std::uint8_t* p, Vec v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }  // p[r] = v[r]
  // p[r] = v[r] for r < 16
  static void storeLow16(std::uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v)); }
  // v[r] = p[r] for r < 16
  static Vec loadLow16(const std::uint8_t* p) { return _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
  static Vec splat(std::uint8_t x) { return _mm256_set1_epi8(static_cast<char>(x)); }  // v[r] = x
  static Vec zero() { return _mm256_setzero_si256(); }                                // v[r] = 0
  static Vec max(Vec x, Vec y) { return _mm256_max_epu8(x, y); }                      // max(x[r], y[r])
  static Vec sub(Vec x, Vec y) { return _mm256_sub_epi8(x, y); }                      // x[r] - y[r]
  static Vec minSigned(Vec x, Vec y) { return _mm256_min_epi8(x, y); }                // min(x[r], y[r]), signed
  static LaneMask equalLanes(Vec v, std::uint8_t x) { return _mm256_cmpeq_epi8(v, splat(x)); }  // mk[r] = v[r] == x
  static LaneMask noLanes() { return _mm256_setzero_si256(); }                                  // mk[r] = 0
  // bit r = mk[r]
  static std::uint64_t laneBits(LaneMask mk) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(mk)); }
  // 4 bytes at p: bit r = (v[r] != 0)
  static void storeNonZeroMask(std::uint8_t* p, Vec v) {
    const std::uint32_t bits = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero())));
    std::memcpy(p, &bits, 4);
  }
  // 4 bytes at p: bit r = the top bit of v[r]
  static void storeSignMask(std::uint8_t* p, Vec v) {
    const std::uint32_t bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    std::memcpy(p, &bits, 4);
  }
  // w[i][r] = the old w[r][i] for 32 vectors: a 16 x 16 transpose in each half of rows
  // 0-15 and of rows 16-31 (interleaving bytes, then pairs, quads and eights), which leaves
  // in w[j] column j in the low half and column 16+j in the high one, then the halves of
  // the two row groups joined.
  static void transpose(Vec* w) {
    transposeHalves(w);
    transposeHalves(w + 16);
    for (std::size_t j = 0; j < 16; ++j) {
      const Vec a = w[j], b = w[16 + j];
      w[j] = _mm256_permute2x128_si256(a, b, 0x20);
      w[16 + j] = _mm256_permute2x128_si256(a, b, 0x31);
    }
  }
  static void transposeHalves(Vec* r) {
    Vec a[16], b[16];
    for (std::size_t i = 0; i < 8; ++i) {
      a[i] = _mm256_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
      a[i + 8] = _mm256_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
    }
    for (std::size_t h = 0; h < 2; ++h)
      for (std::size_t i = 0; i < 4; ++i) {
        b[8 * h + i] = _mm256_unpacklo_epi16(a[8 * h + 2 * i], a[8 * h + 2 * i + 1]);
        b[8 * h + i + 4] = _mm256_unpackhi_epi16(a[8 * h + 2 * i], a[8 * h + 2 * i + 1]);
      }
    for (std::size_t q = 0; q < 4; ++q)
      for (std::size_t i = 0; i < 2; ++i) {
        a[4 * q + i] = _mm256_unpacklo_epi32(b[4 * q + 2 * i], b[4 * q + 2 * i + 1]);
        a[4 * q + i + 2] = _mm256_unpackhi_epi32(b[4 * q + 2 * i], b[4 * q + 2 * i + 1]);
      }
    for (std::size_t o = 0; o < 8; ++o) {
      r[2 * o] = _mm256_unpacklo_epi64(a[2 * o], a[2 * o + 1]);
      r[2 * o + 1] = _mm256_unpackhi_epi64(a[2 * o], a[2 * o + 1]);
    }
  }
  // ab = the row above's h at column t in byte 0. Returns b: lane r gets h[r+1] of the
  // previous step (the cell above), lane 31 gets ab.
  static Vec cellsAbove(Vec h, Vec ab) {
    __m256i t1 = _mm256_permute2x128_si256(h, ab, 0x21);  // 128-bit halves [h.hi, ab.lo]
    return _mm256_alignr_epi8(t1, h, 1);                  // b[r] = h[r+1], b[31] = ab[0]
  }
};

}  // namespace

void fillStrips_avx2(const StripArgs& a) { fillStrips<Avx2>(a); }

}  // namespace quorix::kernel
