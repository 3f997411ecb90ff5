// The difference kernel in 64 lanes of 8 bits (AVX-512F + AVX-512BW). Compiled alone with
// its -m flags; called only through fillTable() after the CPU check. The loop is
// AlignKernelBody.h; this file gives it the AVX-512 operations. The recurrence and the
// layout are in AlignKernel.h; fillStrips_scalar() is the same loop lane by lane.
//
// GCC 12's AVX-512 headers start their "undefined" vectors from themselves, which
// -Wmaybe-uninitialized reports at every use of an intrinsic that takes one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "AlignKernel.h"
#include "AlignKernelBody.h"

namespace quorix::kernel {

namespace {

// The body's operations on 64 lanes; the class lanes are mask registers for masked loads.
struct Avx512 {
  static constexpr std::size_t kLanes = 64;
  static constexpr bool kSkewedScores = false;  // masked loads gather many classes cheaply
  using Vec = __m512i;
  using LaneMask = __mmask64;

  static Vec load(const std::uint8_t* p) { return _mm512_load_si512(p); }    // v[r] = p[r]
  static Vec loadu(const std::uint8_t* p) { return _mm512_loadu_si512(p); }  // v[r] = p[r]
  // v[r] = mk has r ? p[r] : v[r]
  static Vec loadInto(Vec v, LaneMask mk, const std::uint8_t* p) { return _mm512_mask_loadu_epi8(v, mk, p); }
  // v[r] = mk has r ? p[r] : 0
  static Vec loadOnly(LaneMask mk, const std::uint8_t* p) { return _mm512_maskz_loadu_epi8(mk, p); }
  static Vec either(Vec x, Vec y) { return _mm512_or_si512(x, y); }  // x[r] | y[r]
  static void store(std::uint8_t* p, Vec v) { _mm512_store_si512(p, v); }  // p[r] = v[r]
  // p[r] = v[r] for r < 16
  static void storeLow16(std::uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_castsi512_si128(v)); }
  // v[r] = p[r] for r < 16
  static Vec loadLow16(const std::uint8_t* p) { return _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
  static Vec splat(std::uint8_t x) { return _mm512_set1_epi8(static_cast<char>(x)); }  // v[r] = x
  static Vec zero() { return _mm512_setzero_si512(); }                                // v[r] = 0
  static Vec max(Vec x, Vec y) { return _mm512_max_epu8(x, y); }                      // max(x[r], y[r])
  static Vec sub(Vec x, Vec y) { return _mm512_sub_epi8(x, y); }                      // x[r] - y[r]
  static Vec minSigned(Vec x, Vec y) { return _mm512_min_epi8(x, y); }                // min(x[r], y[r]), signed
  static LaneMask equalLanes(Vec v, std::uint8_t x) { return _mm512_cmpeq_epi8_mask(v, splat(x)); }  // bit r: v[r] == x
  static LaneMask noLanes() { return 0; }                                                          // no bit set
  static std::uint64_t laneBits(LaneMask mk) { return mk; }                                        // bit r = mk's bit r
  // 8 bytes at p: bit r = (v[r] != 0)
  static void storeNonZeroMask(std::uint8_t* p, Vec v) {
    _store_mask64(reinterpret_cast<__mmask64*>(p), _mm512_cmpneq_epi8_mask(v, zero()));
  }
  // 8 bytes at p: bit r = the top bit of v[r]
  static void storeSignMask(std::uint8_t* p, Vec v) { _store_mask64(reinterpret_cast<__mmask64*>(p), _mm512_movepi8_mask(v)); }
  // ab = the row above's h at column t in byte 0. Returns b: lane r gets h[r+1] of the
  // previous step (the cell above), lane 63 gets ab.
  static Vec cellsAbove(Vec h, Vec ab) {
    // t1 = 128-bit lanes [h.1, h.2, h.3, ab.0]; then each byte of b is the next byte of h,
    // the top byte of each 128-bit lane coming from t1.
    __m512i t1 = _mm512_alignr_epi64(ab, h, 2);
    return _mm512_alignr_epi8(t1, h, 1);  // b[r] = h[r+1], b[63] = ab[0]
  }
};

}  // namespace

void fillStrips_avx512(const StripArgs& a) { fillStrips<Avx512>(a); }

}  // namespace quorix::kernel
