// Utf8: the internal text representation.
//
// All text inside the programs is held as validated UTF-8 in std::string: a residue costs
// one byte in the common ASCII case. A character is a Unicode code point (char32_t);
// sequences are compared, counted and transposed by code point with the sequential
// cursor below. File text is validated (or transcoded from the locale's encoding) when it
// is read, and command-line words when they are taken (TextIO), so every std::string that
// reaches these helpers is well-formed UTF-8, with one addition: a command-line byte that
// the locale's encoding cannot decode is held as a byte escape, U+DC80 + (byte - 0x80) in
// its three-byte form (a surrogate, which decoded text never holds; next() reads it like
// any three-byte sequence).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorix::utf8 {

// Decodes the code point at s[pos] and advances pos past it. s must be valid UTF-8 and
// pos < s.size().
inline char32_t next(std::string_view s, std::size_t& pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  if (c < 0xE0) {
    char32_t r = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[pos + 1]) & 0x3Fu);
    pos += 2;
    return r;
  }
  if (c < 0xF0) {
    char32_t r = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[pos + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[pos + 2]) & 0x3Fu);
    pos += 3;
    return r;
  }
  char32_t r = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[pos + 1]) & 0x3Fu) << 12) |
               ((static_cast<unsigned char>(s[pos + 2]) & 0x3Fu) << 6) |
               (static_cast<unsigned char>(s[pos + 3]) & 0x3Fu);
  pos += 4;
  return r;
}

// Appends the UTF-8 encoding of c (c <= 0x10FFFF; surrogates are encoded as three bytes).
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

inline std::string encode(char32_t c) {
  std::string s;
  append(s, c);
  return s;
}

// True when every byte is below 0x80, so bytes and code points coincide.
inline bool isAscii(std::string_view s) {
  // A reduction without an early exit, so that the compiler vectorises it.
  unsigned char acc = 0;
  for (unsigned char c : s) acc |= c;
  return acc < 0x80;
}

// The byte that the escape at s[i] stands for (0x80 to 0xFF), or -1 when no byte escape
// starts at s[i].
inline int byteEscapeAt(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xED) return -1;
  unsigned char b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
  if ((b1 != 0xB2 && b1 != 0xB3) || (b2 & 0xC0) != 0x80) return -1;
  return 0x80 | ((b1 & 1) << 6) | (b2 & 0x3F);
}

// Appends the escape of byte b (0x80 to 0xFF).
inline void appendByteEscape(std::string& out, unsigned char b) {
  out.push_back(static_cast<char>(0xED));
  out.push_back(static_cast<char>(0xB0 | (b >> 6)));
  out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
}

// Number of code points.
inline std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Length of the run of ASCII bytes at the start of p[0..n), a word at a time.
std::size_t asciiRun(const unsigned char* p, std::size_t n);

// Length of the longest prefix of s that is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF). When the remainder is only an incomplete but so far
// valid sequence, *incomplete is set to true.
std::size_t validPrefix(std::string_view s, bool* incomplete = nullptr);

}  // namespace quorix::utf8
