// Notation: the number text of floats, the shortest digits that read back as the same
// float.
#include "Notation.h"

#include <gmpxx.h>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quorix {

namespace {

// The shortest digits of a positive finite float x = f * 2^q = 0.d1...dn * 10^e (the
// free-format algorithm of Steele & White and Burger & Dybvig, both interval ends
// excluded), in exact arithmetic on the integer type Int. Writes the digits to out (at
// most 9) and returns their count.
template <class Int>
int shortestDigitsWith(std::uint32_t f, int q, double x, char* out, int& e) {
  auto pow10 = [](int k) {
    Int p = 1;
    for (int i = 0; i < k; ++i) p *= 10;
    return p;
  };
  auto pow2 = [](int k) { return Int(Int(1) << static_cast<unsigned>(k)); };
  Int r, s, mUp, mDn;
  // x = r / s; the neighbouring midpoints are (r - mDn) / s and (r + mUp) / s.
  if (q >= 0) {
    Int be = pow2(q);
    if (f == 0x800000u) {
      r = be * f * 4;
      s = 4;
      mUp = be * 2;
      mDn = be;
    } else {
      r = be * f * 2;
      s = 2;
      mUp = be;
      mDn = be;
    }
  } else if (q > -149 && f == 0x800000u) {
    r = Int(f) * 4;
    s = pow2(2 - q);
    mUp = 2;
    mDn = 1;
  } else {
    r = Int(f) * 2;
    s = pow2(1 - q);
    mUp = 1;
    mDn = 1;
  }

  // e: the smallest integer with r + mUp <= 10^e * s, from an estimate that is off by at
  // most one or two.
  Int high = r + mUp;
  auto fits = [&](int k) { return k >= 0 ? high <= pow10(k) * s : high * pow10(-k) <= s; };
  int k = static_cast<int>(std::ceil(std::log10(x)));
  if (fits(k)) {
    while (fits(k - 1)) --k;
  } else {
    do ++k;
    while (!fits(k));
  }
  e = k;
  if (k >= 0) {
    s *= pow10(k);
  } else {
    Int p = pow10(-k);
    r *= p;
    mUp *= p;
    mDn *= p;
  }

  // Digit generation; r < s throughout, so each digit is found by at most nine
  // subtractions.
  int n = 0;
  for (;;) {
    r *= 10;
    int digit = 0;
    while (r >= s) {
      r -= s;
      ++digit;
    }
    mUp *= 10;
    mDn *= 10;
    bool low = r < mDn;
    bool hi = r + mUp > s;
    if (!low && !hi) {
      out[n++] = static_cast<char>('0' + digit);
      continue;
    }
    if (low && hi) {
      if (2 * r >= s) ++digit;  // an exact half goes up
    } else if (hi) {
      ++digit;
    }
    out[n++] = static_cast<char>('0' + digit);
    return n;
  }
}

// 128-bit arithmetic is exact for 2^-110 <= 2^q <= 2^80: s then stays below 2^113, and no
// value computed exceeds 100 s.
int shortestDigits(float x, char* out, int& e) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  std::uint32_t frac = bits & 0x7FFFFFu;
  int biased = static_cast<int>((bits >> 23) & 0xFFu);
  std::uint32_t f = biased ? (frac | 0x800000u) : frac;
  int q = biased ? biased - 150 : -149;
  if (q >= -110 && q <= 80) return shortestDigitsWith<unsigned __int128>(f, q, x, out, e);
  return shortestDigitsWith<mpz_class>(f, q, x, out, e);
}

// The number text of a float at precedence 0 into buf; returns the length.
std::size_t formatFloat(float v, char* buf) {
  char* p = buf;
  if (std::isnan(v)) {
    std::memcpy(p, "NaN", 3);
    return 3;
  }
  if (std::signbit(v)) {
    *p++ = '-';
    v = -v;
  }
  if (std::isinf(v)) {
    std::memcpy(p, "Infinity", 8);
    return static_cast<std::size_t>(p + 8 - buf);
  }
  if (v == 0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<std::size_t>(p + 3 - buf);
  }
  char d[16];
  int e = 0;
  int n = shortestDigits(v, d, e);
  if (e >= 0 && e <= 7) {
    if (e == 0) {
      *p++ = '0';
      *p++ = '.';
      std::memcpy(p, d, static_cast<std::size_t>(n));
      p += n;
    } else {
      for (int i = 0; i < e; ++i) *p++ = i < n ? d[i] : '0';
      *p++ = '.';
      if (n > e) {
        std::memcpy(p, d + e, static_cast<std::size_t>(n - e));
        p += n - e;
      } else {
        *p++ = '0';
      }
    }
  } else {
    *p++ = d[0];
    *p++ = '.';
    if (n > 1) {
      std::memcpy(p, d + 1, static_cast<std::size_t>(n - 1));
      p += n - 1;
    } else {
      *p++ = '0';
    }
    *p++ = 'e';
    p = std::to_chars(p, p + 8, e - 1).ptr;
  }
  return static_cast<std::size_t>(p - buf);
}

}  // namespace

void writeFloat(TextOut& o, float v, int prec) {
  char buf[48];
  bool paren = prec > 6 && !std::isnan(v) && std::signbit(v);
  char* p = buf;
  if (paren) *p++ = '(';
  p += formatFloat(v, p);
  if (paren) *p++ = ')';
  o.put(std::string_view(buf, static_cast<std::size_t>(p - buf)));
}

std::string floatText(float v) {
  char buf[48];
  return std::string(buf, formatFloat(v, buf));
}

}  // namespace quorix
