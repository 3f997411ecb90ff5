// Notation: the reader's lexer (whitespace, tokens, numbers, literals), the parentheses
// and the pair lookahead, and Read<std::string>.
#include "Notation.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "TextIO.h"
#include "Unicode.h"
#include "Utf8.h"

namespace quorix {

// =======================================================================================
// Reader: whitespace, tokens, numbers, literals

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
// Reader: parentheses and the pair lookahead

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
// Strings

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
