// Notation: writers and the deterministic reader of the value text notation.
//
// Contents:
//   1. TextOut
//   2. Integer, float (shortest digits), character and string writers
//   3. Reader: window and input, whitespace, tokens, numbers, literals
//   4. Reader: parentheses and the pair lookahead
//   5. Read<std::string>
#include "Notation.h"

#include <gmpxx.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "TextIO.h"
#include "Unicode.h"
#include "Utf8.h"

namespace quorix {

// =======================================================================================
// 1. TextOut

TextOut::~TextOut() {
  // Best effort only: a closed pipe cannot be reported from a destructor.
  if (sink_ && !buf_.empty()) {
    try {
      drain();
    } catch (...) {
    }
  }
}

void TextOut::drain() {
  sink_->write(buf_);
  buf_.clear();
}

void TextOut::flush() {
  if (sink_ && !buf_.empty()) drain();
}

// =======================================================================================
// 2. Writers

void writeInt(TextOut& o, std::int64_t v, int prec) {
  char buf[24];
  bool paren = v < 0 && prec > 6;
  char* p = buf;
  if (paren) *p++ = '(';
  p = std::to_chars(p, buf + 22, v).ptr;
  if (paren) *p++ = ')';
  o.put(std::string_view(buf, static_cast<std::size_t>(p - buf)));
}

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

namespace {

// The names of the control characters 0 to 31 in escapes.
constexpr const char* kControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Appends the escaped form of c (not a printable ASCII character other than the two
// quotes, which the callers handle). next is the byte that follows c in the same string,
// or -1 when none does (end of string, or a single character).
void escapeSpecial(std::string& out, char32_t c, int next) {
  out.push_back('\\');
  if (c >= 7 && c <= 13) {
    out.push_back("abtnvfr"[c - 7]);
  } else if (c < 32) {
    out.append(kControlNames[c]);
    if (c == 14 && next == 'H') out.append("\\&");
  } else if (c == 127) {
    out.append("DEL");
  } else if (c == '\\') {
    out.push_back('\\');
  } else {
    char buf[12];
    char* p = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c)).ptr;
    out.append(buf, p);
    if (next >= '0' && next <= '9') out.append("\\&");
  }
}

// Decodes the code point at s[i] (valid UTF-8, surrogates in three-byte form allowed);
// a truncated form at the end is taken byte by byte rather than read past the end.
char32_t decodeAt(std::string_view s, std::size_t& i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  std::size_t need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (b < 0xC0 || i + need > s.size()) {
    ++i;
    return b;
  }
  return utf8::next(s, i);
}

}  // namespace

void writeChar(TextOut& o, char32_t c) {
  if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
    char buf[3] = {'\'', static_cast<char>(c), '\''};
    o.put(std::string_view(buf, 3));
    return;
  }
  std::string t = "'";
  if (c == '\'') {
    t.append("\\'");
  } else {
    escapeSpecial(t, c, -1);
  }
  t.push_back('\'');
  o.put(t);
}

void writeString(TextOut& o, std::string_view s) {
  std::string t;
  t.reserve(s.size() + 2);
  t.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // A run of characters written as themselves.
    std::size_t j = i;
    while (j < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[j]);
      if (b < 0x20 || b >= 0x7F || b == '\\' || b == '"') break;
      ++j;
    }
    t.append(s.data() + i, j - i);
    i = j;
    if (i == s.size()) break;
    char32_t c = decodeAt(s, i);
    int next = i < s.size() ? static_cast<unsigned char>(s[i]) : -1;
    if (c == '"') {
      t.append("\\\"");
    } else {
      escapeSpecial(t, c, next);
    }
  }
  t.push_back('"');
  o.put(t);
}

// =======================================================================================
// 3. Reader: window, whitespace, tokens, numbers, literals

namespace {

constexpr bool isSpaceCode(char32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 160 || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

int digitValue(int b, int base) {
  int d;
  if (b >= '0' && b <= '9') d = b - '0';
  else if (b >= 'a' && b <= 'f') d = b - 'a' + 10;
  else if (b >= 'A' && b <= 'F') d = b - 'A' + 10;
  else return -1;
  return d < base ? d : -1;
}

bool isPunctByte(int b) {
  switch (b) {
    case ',': case ';': case '(': case ')': case '[': case ']': case '{': case '}': case '`':
      return true;
    default:
      return false;
  }
}

}  // namespace

Reader::Reader(TextInput& in) : in_(&in) {}
Reader::~Reader() = default;

// Pulls the next piece of input into the window; false at the end of the text. The text
// from the current position (or from the lookahead's pin) on is kept. When that is short,
// the input places it in front of its next piece and the window is that piece, so the text
// is not copied; a longer one (a lookahead over a long stretch) is kept in win_, to which
// the pieces are then appended, and the part before the position is dropped once it is at
// least half of win_, so copying stays linear overall.
bool Reader::fill() {
  if (!in_ || eof_) return false;
  const std::size_t keep = std::min(pos_, pin_);
  auto dropFront = [&](std::size_t n) {
    base_ += n;
    pos_ -= n;
    if (pin_ != kNoPin) pin_ -= n;
  };
  const std::string_view rest(p_ + keep, len_ - keep);
  std::string_view piece;
  if (rest.size() <= TextInput::carryLimit()) {
    piece = in_->next(rest);
    dropFront(keep);
    win_.clear();
    p_ = piece.data();
    len_ = piece.size();
    if (piece.size() == rest.size()) eof_ = true;
    return !eof_;
  }
  if (p_ != win_.data()) {
    // The window is the input's piece, which the next call replaces.
    win_.assign(rest);
    dropFront(keep);
  } else if (keep > 0 && keep * 2 >= win_.size()) {
    win_.erase(0, keep);
    dropFront(keep);
  }
  piece = in_->next();
  if (piece.empty()) eof_ = true;
  else win_.append(piece);
  p_ = win_.data();
  len_ = win_.size();
  return !eof_;
}

int Reader::atSlow(std::size_t k) {
  while (pos_ + k >= len_)
    if (!fill()) {
      touch(len_);
      return -1;
    }
  touch(pos_ + k + 1);
  return static_cast<unsigned char>(p_[pos_ + k]);
}

char32_t Reader::codeAt(std::size_t k, std::size_t& len) {
  int b = at(k);
  len = 0;
  if (b < 0) return 0;
  if (b < 0x80) {
    len = 1;
    return static_cast<char32_t>(b);
  }
  std::size_t n;
  char32_t c;
  if (b >= 0xF0 && b < 0xF8) n = 4, c = static_cast<char32_t>(b & 0x07);
  else if (b >= 0xE0) n = 3, c = static_cast<char32_t>(b & 0x0F);
  else if (b >= 0xC0) n = 2, c = static_cast<char32_t>(b & 0x1F);
  else return 0;
  for (std::size_t i = 1; i < n; ++i) {
    int x = at(k + i);
    if (x < 0 || (x & 0xC0) != 0x80) return 0;
    c = (c << 6) | static_cast<char32_t>(x & 0x3F);
  }
  len = n;
  return c;
}

void Reader::skipSpace() {
  for (;;) {
    // Fast run over ASCII whitespace inside the window.
    while (pos_ < len_ && isSpaceByte(static_cast<unsigned char>(p_[pos_]))) ++pos_;
    int b = at(0);
    if (b < 0) return;
    if (b < 0x80) {
      if (!isSpaceByte(static_cast<unsigned char>(b))) return;
      ++pos_;
      continue;
    }
    std::size_t n;
    char32_t c = codeAt(0, n);
    if (!n || !isSpaceCode(c)) return;
    pos_ += n;
  }
}

// The length in bytes of the identifier characters (letters, digits, '_', apostrophes)
// starting at pos_ + k.
std::size_t Reader::identLength(std::size_t k) {
  std::size_t i = k;
  for (;;) {
    int b = at(i);
    if (b < 0) break;
    if (b < 0x80) {
      if (!(kClass[b] & kIdent)) break;
      ++i;
      continue;
    }
    std::size_t n;
    char32_t c = codeAt(i, n);
    if (!n || !unicode::isLetterOrNumber(c)) break;
    i += n;
  }
  return i - k;
}

bool Reader::punctSlow(char c, bool consume) {
  skipSpace();
  if (at(0) != static_cast<unsigned char>(c)) return false;
  if (consume) ++pos_;
  return true;
}

// After a mismatch: the lexer still takes the whole token it met, as a token is only known
// once its end is seen, so text needed to end that token is read (and undecodable bytes
// there are reported) before the mismatch counts. Nothing is consumed.
void Reader::examineToken() {
  const std::size_t pos0 = pos_, pin0 = pin_;
  pin_ = std::min(pin_, pos_);  // keep the window from here while reading on
  const std::size_t pinned = pin_;
  int kind;
  std::size_t start;
  skipToken(kind, start);
  const std::size_t dropped = pinned - pin_;
  pos_ = pos0 - dropped;
  pin_ = pin0 == kNoPin ? kNoPin : pin0 - dropped;
}

bool Reader::identSlow(std::string_view name) {
  skipSpace();
  bool same = true;
  for (std::size_t i = 0; same && i < name.size(); ++i) same = at(i) == static_cast<unsigned char>(name[i]);
  if (same && identLength(name.size()) == 0) {
    pos_ += name.size();
    return true;
  }
  examineToken();
  return false;
}

bool Reader::symbolSlow(std::string_view s) {
  skipSpace();
  bool same = true;
  for (std::size_t i = 0; same && i < s.size(); ++i) same = at(i) == static_cast<unsigned char>(s[i]);
  if (same) {
    int b = at(s.size());
    if (!(b >= 0 && isSymbolByte(static_cast<unsigned char>(b)))) {
      pos_ += s.size();
      return true;
    }
  }
  examineToken();
  return false;
}

bool Reader::atEnd() {
  skipSpace();
  return at(0) < 0;
}

// A number token: 0x/0X hexadecimal, 0o/0O octal, or decimal with optional fraction and
// exponent, each part taken only when complete.
struct Reader::NumberToken {
  int base = 10;
  bool frac = false;
  bool exp = false;
  std::uint64_t wrapped = 0;  // the integer part modulo 2^64
  std::string digits;         // when collected: integer digits, then fraction digits
  std::size_t fracDigits = 0;
  std::int64_t exponent = 0;  // saturated far outside the float range
};

bool Reader::lexNumber(NumberToken& t, bool collect) {
  int b = at(0);
  if (b < '0' || b > '9') return false;
  if (b == '0') {
    int x = at(1) | 0x20;
    int base = x == 'x' ? 16 : x == 'o' ? 8 : 0;
    if (base && digitValue(at(2), base) >= 0) {
      t.base = base;
      pos_ += 2;
      for (int d; (d = digitValue(b = at(0), base)) >= 0; ++pos_) {
        t.wrapped = t.wrapped * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (collect) t.digits.push_back(static_cast<char>(b));
      }
      return true;
    }
  }
  for (; (b = at(0)) >= '0' && b <= '9'; ++pos_) {
    t.wrapped = t.wrapped * 10 + static_cast<unsigned>(b - '0');
    if (collect) t.digits.push_back(static_cast<char>(b));
  }
  if (at(0) == '.' && (b = at(1)) >= '0' && b <= '9') {
    t.frac = true;
    ++pos_;
    for (; (b = at(0)) >= '0' && b <= '9'; ++pos_) {
      if (collect) t.digits.push_back(static_cast<char>(b));
      ++t.fracDigits;
    }
  }
  if ((at(0) | 0x20) == 'e') {
    int sign = at(1);
    std::size_t k = (sign == '+' || sign == '-') ? 2 : 1;
    if ((b = at(k)) >= '0' && b <= '9') {
      t.exp = true;
      pos_ += k;
      constexpr std::int64_t kCap = std::int64_t{1} << 52;
      for (; (b = at(0)) >= '0' && b <= '9'; ++pos_)
        t.exponent = std::min<std::int64_t>(t.exponent * 10 + (b - '0'), kCap);
      if (sign == '-') t.exponent = -t.exponent;
    }
  }
  return true;
}

// An optional minus sign before a number: the symbol "-" as a token of its own (so "--5" or
// "-=5" is not one), then whitespace.
bool Reader::minusSign(bool& neg) {
  skipSpace();
  neg = false;
  if (at(0) == '-') {
    int b = at(1);
    if (b >= 0 && isSymbolByte(static_cast<unsigned char>(b))) return false;
    ++pos_;
    neg = true;
    skipSpace();
  }
  return true;
}

bool Reader::intSlow(std::int64_t& out) {
  bool neg;
  if (!minusSign(neg)) return false;
  NumberToken t;
  if (!lexNumber(t, false) || t.frac || t.exp) return false;
  out = static_cast<std::int64_t>(neg ? 0 - t.wrapped : t.wrapped);
  return true;
}

namespace {

// The float nearest to the integer written with the given hexadecimal or octal digits.
float roundDigits(std::string_view digits, int bitsPerDigit) {
  std::size_t i = 0;
  while (i < digits.size() && digits[i] == '0') ++i;
  if (i == digits.size()) return 0.0f;
  int first = digitValue(static_cast<unsigned char>(digits[i]), 16);
  int firstBits = 0;
  while ((first >> firstBits) != 0) ++firstBits;
  std::size_t bits = static_cast<std::size_t>(firstBits) + (digits.size() - i - 1) * static_cast<std::size_t>(bitsPerDigit);
  // Everything from 2^128 on is beyond the largest float's rounding interval.
  if (bits > 128) return std::numeric_limits<float>::infinity();
  unsigned __int128 v = 0;
  for (; i < digits.size(); ++i)
    v = (v << bitsPerDigit) | static_cast<unsigned>(digitValue(static_cast<unsigned char>(digits[i]), 16));
  if (bits <= 24) return static_cast<float>(static_cast<std::uint32_t>(v));
  int shift = static_cast<int>(bits) - 24;
  std::uint32_t mant = static_cast<std::uint32_t>(v >> shift);
  unsigned __int128 rest = v & ((static_cast<unsigned __int128>(1) << shift) - 1);
  unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (rest > half || (rest == half && (mant & 1))) ++mant;  // halves to even
  return std::ldexp(static_cast<float>(mant), shift);
}

// The float nearest to the decimal value digits * 10^exp10.
float roundDecimal(std::string_view digits, std::int64_t exp10) {
  std::size_t i = 0;
  while (i < digits.size() && digits[i] == '0') ++i;
  if (i == digits.size()) return 0.0f;
  std::string_view d = digits.substr(i);
  // d * 10^exp10 lies in [10^lead, 10^(lead+1)).
  std::int64_t lead = static_cast<std::int64_t>(d.size()) - 1 + exp10;
  if (lead >= 39) return std::numeric_limits<float>::infinity();
  if (lead < -46) return 0.0f;  // below half the smallest subnormal
  // 200 digits hold every midpoint between floats exactly; a dropped non-zero tail
  // becomes one sticky digit, which keeps the comparison with midpoints intact.
  constexpr std::size_t kKeep = 200;
  std::string text(d.substr(0, kKeep));
  std::int64_t e = exp10;
  if (d.size() > kKeep) {
    e += static_cast<std::int64_t>(d.size() - kKeep);
    if (d.find_first_not_of('0', kKeep) != std::string_view::npos) {
      text.push_back('1');
      --e;
    }
  }
  text.push_back('e');
  text.append(std::to_string(e));
  float v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range) return lead >= 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  return v;
}

}  // namespace

bool Reader::floatValue(float& out) {
  bool neg;
  if (!minusSign(neg)) return false;
  float v;
  int b = at(0);
  if (b >= '0' && b <= '9') {
    NumberToken t;
    lexNumber(t, true);
    if (t.base == 16) v = roundDigits(t.digits, 4);
    else if (t.base == 8) v = roundDigits(t.digits, 3);
    else v = roundDecimal(t.digits, t.exponent - static_cast<std::int64_t>(t.fracDigits));
  } else if (ident("NaN")) {
    v = std::numeric_limits<float>::quiet_NaN();
  } else if (ident("Infinity")) {
    v = std::numeric_limits<float>::infinity();
  } else {
    return false;
  }
  out = neg ? -v : v;
  return true;
}

// One character item at pos_ (inside a literal). none is set when the item stands for
// nothing ("\&" or a gap, allowed in strings only).
bool Reader::lexCharItem(char32_t& c, bool inString, bool& none) {
  none = false;
  int b = at(0);
  if (b < 0) return false;
  if (b != '\\') {
    if (b < 0x80) {
      c = static_cast<char32_t>(b);
      ++pos_;
      return true;
    }
    std::size_t n;
    c = codeAt(0, n);
    if (!n) return false;
    pos_ += n;
    return true;
  }
  int e = at(1);
  switch (e) {
    case 'a': c = 7; break;
    case 'b': c = 8; break;
    case 'f': c = 12; break;
    case 'n': c = 10; break;
    case 'r': c = 13; break;
    case 't': c = 9; break;
    case 'v': c = 11; break;
    case '\\': case '"': case '\'': c = static_cast<char32_t>(e); break;
    case '&':
      if (!inString) return false;
      none = true;
      break;
    case '^': {
      int x = at(2);
      if (x < '@' || x > '_') return false;
      c = static_cast<char32_t>(x - '@');
      pos_ += 3;
      return true;
    }
    default: {
      // Digits (decimal, or octal after "o", hexadecimal after "x") run as far as they go.
      auto numeric = [&](int base, std::size_t skip) {
        pos_ += skip;
        if (digitValue(at(0), base) < 0) return false;
        std::uint32_t v = 0;
        bool over = false;
        for (int d; (d = digitValue(at(0), base)) >= 0; ++pos_) {
          if (over) continue;
          v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
          over = v > 0x10FFFF;
        }
        c = v;
        return !over;
      };
      if (e >= '0' && e <= '9') return numeric(10, 1);
      if (e == 'o' || e == 'O') return numeric(8, 2);
      if (e == 'x' || e == 'X') return numeric(16, 2);
      if (e >= 'A' && e <= 'Z') {
        // Control names; three-letter names first, so "SOH" is never "SO" and "H".
        static constexpr struct {
          const char* name;
          char32_t code;
        } kNames[] = {{"NUL", 0},  {"SOH", 1},  {"STX", 2},  {"ETX", 3},  {"EOT", 4},  {"ENQ", 5},
                      {"ACK", 6},  {"BEL", 7},  {"DLE", 16}, {"DC1", 17}, {"DC2", 18}, {"DC3", 19},
                      {"DC4", 20}, {"NAK", 21}, {"SYN", 22}, {"ETB", 23}, {"CAN", 24}, {"SUB", 26},
                      {"ESC", 27}, {"DEL", 127}, {"BS", 8},  {"HT", 9},   {"LF", 10},  {"VT", 11},
                      {"FF", 12},  {"CR", 13},  {"SO", 14},  {"SI", 15},  {"EM", 25},  {"FS", 28},
                      {"GS", 29},  {"RS", 30},  {"US", 31},  {"SP", 32}};
        for (const auto& nm : kNames) {
          std::size_t i = 0;
          while (nm.name[i] && at(1 + i) == static_cast<unsigned char>(nm.name[i])) ++i;
          if (!nm.name[i]) {
            c = nm.code;
            pos_ += 1 + i;
            return true;
          }
        }
        return false;
      }
      // A gap, in strings only: backslash, one or more whitespace characters, backslash.
      if (!inString) return false;
      std::size_t n = 0;
      std::size_t k = 1;
      for (;;) {
        char32_t w = codeAt(k, n);
        if (!n || !isSpaceCode(w)) break;
        k += n;
      }
      if (k == 1 || at(k) != '\\') return false;
      pos_ += k + 1;
      none = true;
      return true;
    }
  }
  pos_ += 2;
  return true;
}

bool Reader::charSlow(char32_t& out) {
  skipSpace();
  if (at(0) != '\'') return false;
  ++pos_;
  if (at(0) == '\'') return false;  // an apostrophe must be escaped
  bool none;
  if (!lexCharItem(out, false, none)) return false;
  if (at(0) != '\'') return false;
  ++pos_;
  return true;
}

// A string literal at pos_; its characters go to *out unless out is null.
bool Reader::lexString(std::string* out) {
  if (at(0) != '"') return false;
  ++pos_;
  for (;;) {
    // Characters that stand for themselves, copied in runs.
    std::size_t j = pos_;
    while (j < len_ && p_[j] != '"' && p_[j] != '\\') ++j;
    if (out) out->append(p_ + pos_, j - pos_);
    pos_ = j;
    int b = at(0);
    if (b < 0) return false;
    if (b == '"') {
      ++pos_;
      return true;
    }
    if (b != '\\') continue;  // the window grew; copy on
    char32_t c;
    bool none;
    if (!lexCharItem(c, true, none)) return false;
    if (!none && out) utf8::append(*out, c);
  }
}

bool Reader::stringLiteral(std::string& out) {
  out.clear();
  skipSpace();
  return lexString(&out);
}

// =======================================================================================
// 4. Reader: parentheses and the pair lookahead

std::size_t Reader::openParensSlow() {
  std::size_t n = 0;
  for (;;) {
    skipSpace();
    if (at(0) != '(') return n;
    ++pos_;
    ++n;
  }
}

// Skips one token (after whitespace). kind is the punctuation character, 0 for any other
// token, or -1 at the end of the text; start is the token's text position. False when the
// text does not form a token here.
bool Reader::skipToken(int& kind, std::size_t& start) {
  skipSpace();
  start = position();
  int b = at(0);
  kind = 0;
  if (b < 0) {
    kind = -1;
    return true;
  }
  if (isPunctByte(b)) {
    kind = b;
    ++pos_;
    return true;
  }
  if (b < 0x80 && isSymbolByte(static_cast<unsigned char>(b))) {
    while ((b = at(0)) >= 0 && isSymbolByte(static_cast<unsigned char>(b))) ++pos_;
    return true;
  }
  if (b >= '0' && b <= '9') {
    NumberToken t;
    return lexNumber(t, false);
  }
  if (b == '\'') {
    char32_t c;
    return charSlow(c);
  }
  if (b == '"') return lexString(nullptr);
  std::size_t n = 1;
  char32_t c = static_cast<char32_t>(b);
  if (b >= 0x80) c = codeAt(0, n);
  if (!n || !(c == '_' || unicode::isLetter(c))) return false;
  pos_ += n;
  pos_ += identLength(0);
  return true;
}

// What is known about the group opened by the "(" at textPos, or null. Queries come at
// ascending positions, so entries behind are dropped on the way.
const Reader::Group* Reader::findGroup(std::size_t textPos) {
  while (groupHead_ < groups_.size() && groups_[groupHead_].pos < textPos) ++groupHead_;
  if (groupHead_ > 4096 && groupHead_ * 2 > groups_.size()) {
    groups_.erase(groups_.begin(), groups_.begin() + static_cast<std::ptrdiff_t>(groupHead_));
    groupHead_ = 0;
  }
  if (groupHead_ < groups_.size() && groups_[groupHead_].pos == textPos) return &groups_[groupHead_];
  return nullptr;
}

// On entry pos_ is at a "(" token. Scans forward, without moving the reader, until the
// group of that "(" is known to hold a top-level comma (or has closed without one), and
// records every group it passes. The groups nested inside are all closed by then, so any
// later question about them is answered from the record.
bool Reader::scanGroups() {
  std::size_t start = pos_;
  std::size_t known = groups_.size();
  pin_ = start;
  struct Open {
    char kind;
    std::size_t group;  // index into groups_ for "(", else npos
  };
  std::vector<Open> stack;
  bool ok = false;
  for (;;) {
    int kind;
    std::size_t at;
    if (!skipToken(kind, at) || kind < 0) break;
    if (kind == '(') {
      groups_.push_back({at, false});
      stack.push_back({'(', groups_.size() - 1});
    } else if (kind == '[' || kind == '{') {
      stack.push_back({static_cast<char>(kind), static_cast<std::size_t>(-1)});
    } else if (kind == ')' || kind == ']' || kind == '}') {
      char want = kind == ')' ? '(' : kind == ']' ? '[' : '{';
      if (stack.empty() || stack.back().kind != want) break;
      stack.pop_back();
      if (stack.empty()) {
        ok = true;
        break;
      }
    } else if (kind == ',' && !stack.empty() && stack.back().kind == '(') {
      groups_[stack.back().group].comma = true;
      if (stack.size() == 1) {
        ok = true;
        break;
      }
    }
  }
  pos_ = pin_;
  pin_ = kNoPin;
  if (!ok) groups_.resize(known);
  return ok;
}

bool Reader::openPairSlow(std::size_t& enclosing) {
  skipSpace();
  if (at(0) != '(') return false;
  // The common case: the token after the "(" is not "(", so this is the pair's own.
  pin_ = pos_;
  ++pos_;
  skipSpace();
  bool simple = at(0) != '(';
  std::size_t first = pin_;
  pin_ = kNoPin;
  if (simple) {
    enclosing = 0;
    return true;
  }
  pos_ = first;
  // The pair's own "(" is the first in the run whose group holds a top-level comma.
  for (std::size_t g = 0;; ++g) {
    skipSpace();
    if (at(0) != '(') return false;
    std::size_t here = position();
    const Group* known = findGroup(here);
    if (!known) {
      if (!scanGroups()) return false;
      known = findGroup(here);
      if (!known) return false;
    }
    bool comma = known->comma;
    ++pos_;
    if (comma) {
      enclosing = g;
      return true;
    }
  }
}

// =======================================================================================
// 5. Strings

bool Read<std::string>::read(Reader& r, int prec, std::string& v) {
  return readParens(r, prec, [&](int) {
    if (!r.peekPunct('[')) return r.stringLiteral(v);
    v.clear();
    return readList(r, 0, [&] {
      char32_t c;
      if (!readValue(r, 0, c)) return false;
      utf8::append(v, c);
      return true;
    });
  });
}

}  // namespace quorix
