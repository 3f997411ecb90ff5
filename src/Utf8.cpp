/*
 * Finds how far a byte string is well-formed UTF-8: validPrefix lets asciiRun skip plain stretches
 * and checks only the multi-byte sequences between them.
 */
#include "Utf8.h"

#include <cstring>

namespace quorix::utf8 {

std::size_t asciiRun(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, 32);
    // A high bit only ends this loop; the narrower ones below locate the exact byte.
    if ((w[0] | w[1] | w[2] | w[3]) & kHigh) break;
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & kHigh) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

std::size_t validPrefix(std::string_view s, bool* incomplete) {
  if (incomplete) *incomplete = false;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    i += asciiRun(p + i, n - i);
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // Only the second byte's range depends on the lead: E0 80 fails because 80 is below A0, which
    // bars overlong forms.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    for (std::size_t k = 1; k < len; ++k) {
      // Reached only while earlier bytes fit, so a final E2 82 counts as incomplete but E2 41 does
      // not.
      if (i + k >= n) {
        if (incomplete) *incomplete = true;
        return i;
      }
      unsigned char d = p[i + k];
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (d < l || d > h) return i;
    }
    i += len;
  }
  return i;
}

}  // namespace quorix::utf8
