// Notation: the one text notation in which values are written and read back.
//
// Writers: integers, single-precision floats (shortest digits that read back exactly,
// Steele & White / Burger & Dybvig free-format algorithm in exact integer arithmetic),
// characters and strings with their escapes, lists, pairs, ordered maps ("fromList [...]"),
// records, with the precedence rules for enclosing parentheses. The output is printable
// ASCII only.
//
// Readers: a deterministic reader over tokens (whitespace set, punctuation, symbol runs,
// identifiers, numbers, character and string literals), any number of enclosing
// parentheses, integers wrapping modulo 2^64, floats rounded to the nearest single, strings
// also as lists of character literals, maps in any key order (last repeated key wins),
// records with every field in order. At most one reading of a text exists, so a reader
// returns true with the value or false; there is no backtracking over readings. Nesting
// depth is not bounded by the call stack: parentheses are counted, and recursive types
// (trees) read with explicit stacks.
//
// The code: NotationFloat.cpp (the number text of floats), NotationWrite.cpp (TextOut and
// the other writers), NotationWindow.cpp (the reader's input window) and NotationRead.cpp
// (the lexer and the readers).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorix {

class OutStream;
class TextInput;

// ---------------------------------------------------------------------------------------
// Writing

// An append-only text buffer. Without a sink it collects the whole text (str()); with a
// sink it hands its buffer to the sink whenever it grows large, so a large value is
// streamed while it is produced and never held whole.
class TextOut {
 public:
  TextOut() = default;
  explicit TextOut(OutStream& sink) : sink_(&sink) { buf_.reserve(kChunk + 256); }
  ~TextOut();
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  void put(char c) {
    buf_.push_back(c);
    if (sink_ && buf_.size() >= kChunk) drain();
  }
  void put(std::string_view s) {
    buf_.append(s);
    if (sink_ && buf_.size() >= kChunk) drain();
  }
  // The collected text (only meaningful without a sink).
  std::string& str() { return buf_; }
  // Hands everything buffered to the sink.
  void flush();

 private:
  static constexpr std::size_t kChunk = 1 << 18;
  void drain();
  OutStream* sink_ = nullptr;
  std::string buf_;
};

void writeInt(TextOut& o, std::int64_t v, int prec = 0);
void writeFloat(TextOut& o, float v, int prec = 0);
// The number text of a single-precision float at precedence 0 (also the classifier's
// probability field).
std::string floatText(float v);
// A character literal: 'x' with the character escaped.
void writeChar(TextOut& o, char32_t c);
// A string literal: the UTF-8 text between double quotes, escaped.
void writeString(TextOut& o, std::string_view utf8);

// Show<T>::write(TextOut&, const T&, int prec) for every writable type.
template <class T>
struct Show;

template <class T>
void show(TextOut& o, const T& v, int prec = 0) {
  Show<T>::write(o, v, prec);
}
template <class T>
std::string showText(const T& v, int prec = 0) {
  TextOut o;
  show(o, v, prec);
  return std::move(o.str());
}

template <>
struct Show<std::int64_t> {
  static void write(TextOut& o, std::int64_t v, int prec) { writeInt(o, v, prec); }
};
template <>
struct Show<float> {
  static void write(TextOut& o, float v, int prec) { writeFloat(o, v, prec); }
};
template <>
struct Show<char32_t> {
  static void write(TextOut& o, char32_t c, int) { writeChar(o, c); }
};
template <>
struct Show<std::string> {
  static void write(TextOut& o, const std::string& s, int) { writeString(o, s); }
};

// "[]" or "[" elements joined by "," "]"; each element written by f(o, element).
template <class It, class F>
void writeList(TextOut& o, It first, It last, F&& f) {
  o.put('[');
  for (It it = first; it != last; ++it) {
    if (it != first) o.put(',');
    f(o, *it);
  }
  o.put(']');
}

template <class T>
struct Show<std::vector<T>> {
  static void write(TextOut& o, const std::vector<T>& v, int) {
    writeList(o, v.begin(), v.end(), [](TextOut& out, const T& x) { show(out, x, 0); });
  }
};
template <class A, class B>
struct Show<std::pair<A, B>> {
  static void write(TextOut& o, const std::pair<A, B>& p, int) {
    o.put('(');
    show(o, p.first, 0);
    o.put(',');
    show(o, p.second, 0);
    o.put(')');
  }
};

// An ordered map: "fromList " and the list of (key,value) pairs in ascending key order,
// enclosed in parentheses when prec > 10. entry(o, i) writes the i-th pair's key and
// value as "(k,v)".
template <class F>
void writeMap(TextOut& o, int prec, std::size_t n, F&& entry) {
  if (prec > 10) o.put('(');
  o.put("fromList [");
  for (std::size_t i = 0; i < n; ++i) {
    if (i) o.put(',');
    entry(o, i);
  }
  o.put(']');
  if (prec > 10) o.put(')');
}

// ---------------------------------------------------------------------------------------
// Reading

// A deterministic reader over a valid UTF-8 text. Every operation skips whitespace before
// its token; on a mismatch it returns false. After a false result the reader's position is
// unspecified: the caller gives up (there is only ever one reading to find). Exception:
// punct, peekPunct, ident and symbol consume at most whitespace when they return false, so
// a caller may try another token at the same place (the binary tree's two constructors).
//
// The text is either a whole string or a TextInput that is pulled in pieces as the lexer
// needs characters: only a window around the current token is held (plus what an openPair
// lookahead still needs), and the next piece is requested only when a character beyond
// the window is needed, so a decode error surfaces exactly when the reading reaches it.
//
// The inline members are fast paths for the common ASCII shapes of a model file (a token
// right at the current position, fully inside the window); everything else goes to the
// out-of-line general lexer.
namespace detail {

// The lexer's classes of ASCII bytes (bit 1 whitespace, 2 symbol character, 4 identifier
// character); bytes from 0x80 on belong to multi-byte characters and have no class here.
constexpr std::array<unsigned char, 256> notationByteClasses() {
  std::array<unsigned char, 256> t{};
  for (int c = 9; c <= 13; ++c) t[c] = 1;
  t[' '] = 1;
  for (const char* p = "!@#$%&*+./<=>?\\^|:-~"; *p; ++p) t[static_cast<unsigned char>(*p)] = 2;
  for (int c = 0; c < 128; ++c)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\'')
      t[c] = 4;
  return t;
}

}  // namespace detail

class Reader {
 public:
  explicit Reader(std::string_view utf8) : p_(utf8.data()), len_(utf8.size()) {}
  explicit Reader(TextInput& in);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next token is the punctuation character c (one of ,;()[]{}`); consumes it.
  bool punct(char c) {
    skipAsciiSpace();
    if (pos_ < len_) {
      unsigned char b = static_cast<unsigned char>(p_[pos_]);
      if (b == static_cast<unsigned char>(c)) {
        ++pos_;
        return true;
      }
      if (b < 0x80) return false;  // not whitespace after skipAsciiSpace: another token
    }
    return punctSlow(c, true);
  }
  // The next token is punctuation c; consumes nothing.
  bool peekPunct(char c) {
    skipAsciiSpace();
    if (pos_ < len_) {
      unsigned char b = static_cast<unsigned char>(p_[pos_]);
      if (b < 0x80) return b == static_cast<unsigned char>(c);
    }
    return punctSlow(c, false);
  }
  // The next token is exactly the identifier name; consumes it.
  bool ident(std::string_view name) {
    unsigned char b0 = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
    if (b0 < 0x80 && b0 != '_' && ((b0 | 0x20) < 'a' || (b0 | 0x20) > 'z')) return false;  // not an identifier
    skipAsciiSpace();
    std::size_t n = name.size();
    if (pos_ + n < len_ && std::memcmp(p_ + pos_, name.data(), n) == 0 &&
        endsIdent(static_cast<unsigned char>(p_[pos_ + n]))) {
      pos_ += n;
      return true;
    }
    return identSlow(name);
  }
  // The next token is exactly the symbol run s; consumes it.
  bool symbol(std::string_view s) {
    if (s.empty() || !isSymbolByte(static_cast<unsigned char>(s[0]))) return false;  // not a symbol run
    skipAsciiSpace();
    std::size_t n = s.size();
    if (pos_ + n < len_ && std::memcmp(p_ + pos_, s.data(), n) == 0 &&
        !isSymbolByte(static_cast<unsigned char>(p_[pos_ + n]))) {
      pos_ += n;
      return true;
    }
    return symbolSlow(s);
  }
  // A record field head: the identifier name followed by the symbol "=".
  bool field(std::string_view name) { return ident(name) && symbol("="); }
  // Only whitespace remains.
  bool atEnd();
  // The text position (bytes from the start) of the next character to read.
  std::size_t position() const { return base_ + pos_; }
  // One past the furthest text position the lexer has examined so far. The fast paths
  // look at most at the character at the current position, which is therefore counted
  // as examined.
  std::size_t furthest() const { return std::max(fur_, base_ + std::min(pos_ + 1, len_)); }

  // Core values (no enclosing parentheses handled here):
  // optional symbol "-", then an integer number token (decimal, 0x hex, 0o octal), wrapped
  // modulo 2^64.
  bool intValue(std::int64_t& out) {
    // Fast path: up to 18 decimal digits ended by a byte that cannot continue the number.
    skipAsciiSpace();
    std::size_t i = pos_;
    if (i < len_ && p_[i] == '-') ++i;
    if (i + 20 < len_) {
      unsigned d = static_cast<unsigned char>(p_[i]) - '0';
      if (d <= 9) {
        std::uint64_t v = d;
        std::size_t j = i + 1;
        while ((d = static_cast<unsigned char>(p_[j]) - '0') <= 9 && j - i < 18) {
          v = v * 10 + d;
          ++j;
        }
        unsigned t = static_cast<unsigned char>(p_[j]);
        if (d > 9 && t != '.' && (t | 0x20) != 'e' && (p_[i] != '0' || j > i + 1 || ((t | 0x20) != 'x' && (t | 0x20) != 'o'))) {
          out = static_cast<std::int64_t>(i > pos_ ? 0 - v : v);
          pos_ = j;
          return true;
        }
      }
    }
    return intSlow(out);
  }
  // optional symbol "-", then a number token of any form, or NaN / Infinity.
  bool floatValue(float& out);
  // a character literal.
  bool charLiteral(char32_t& out) {
    skipAsciiSpace();
    if (pos_ + 2 < len_ && p_[pos_] == '\'' && p_[pos_ + 2] == '\'') {
      unsigned char c = static_cast<unsigned char>(p_[pos_ + 1]);
      if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
        out = c;
        pos_ += 3;
        return true;
      }
    }
    return charSlow(out);
  }
  // a string literal (UTF-8 result; surrogate code points are kept as three-byte forms).
  bool stringLiteral(std::string& out);

  // Consumes all consecutive "(" tokens and returns how many there were. Use only where
  // the value being read cannot itself begin with "(" (everything but pairs).
  std::size_t openParens() {
    skipAsciiSpace();
    unsigned char b = pos_ < len_ ? static_cast<unsigned char>(p_[pos_]) : '(';
    if (b != '(' && b < 0x80 && !isSpaceByte(b)) return 0;
    return openParensSlow();
  }
  // Consumes n ")" tokens.
  bool closeParens(std::size_t n) {
    for (; n; --n)
      if (!punct(')')) return false;
    return true;
  }
  // At a "(" token that begins a value of pair type: consumes the "(" tokens that only
  // enclose the pair and the pair's own "(", and returns the number of enclosing ones
  // (to be closed after the pair's ")"); false when the next token is not "(".
  // A group of consecutive "(" is the pair's own when it is the outermost one holding a
  // top-level ","; when the token after the first "(" is not "(", no lookahead is needed.
  // Otherwise one forward scan decides, and what it learns about the groups it passes is
  // kept, so that pairs nested inside are decided without scanning again.
  bool openPair(std::size_t& enclosing) {
    skipAsciiSpace();
    if (pos_ + 1 < len_ && p_[pos_] == '(') {
      unsigned char b = static_cast<unsigned char>(p_[pos_ + 1]);
      if (b != '(' && b < 0x80 && !isSpaceByte(b)) {
        ++pos_;
        enclosing = 0;
        return true;
      }
    }
    return openPairSlow(enclosing);
  }

  // For scanners of a value's usual text (the model file's score columns): the unread
  // characters already in the window, consuming a prefix of them, and pulling the next
  // piece of input into the window (false at the end of the text).
  std::string_view window() const { return {p_ + pos_, len_ - pos_}; }
  void advance(std::size_t n) { pos_ += n; }
  bool more() { return fill(); }

 private:
  struct NumberToken;
  // What a lookahead scan learnt about one "(" (by text position): whether its group holds
  // a top-level comma.
  struct Group {
    std::size_t pos;
    bool comma;
  };
  // Byte classes of ASCII (bytes >= 0x80 are handled by the general lexer).
  enum : unsigned char { kSpace = 1, kSymbol = 2, kIdent = 4 };
  static constexpr std::array<unsigned char, 256> kClass = detail::notationByteClasses();
  static bool isSpaceByte(unsigned char c) { return kClass[c] & kSpace; }
  static bool isSymbolByte(unsigned char c) { return kClass[c] & kSymbol; }
  // True when the byte c certainly ends an identifier (ASCII other than letters, digits, '_', '\'').
  static bool endsIdent(unsigned char c) { return c < 0x80 && !(kClass[c] & kIdent); }
  // Skips ASCII whitespace inside the window (the rest is the general lexer's business).
  void skipAsciiSpace() {
    while (pos_ < len_ && isSpaceByte(static_cast<unsigned char>(p_[pos_]))) ++pos_;
  }
  void touch(std::size_t windowEnd) {  // the lexer examined the window up to windowEnd
    if (base_ + windowEnd > fur_) fur_ = base_ + windowEnd;
  }

  // The byte at pos_ + k, or -1 at the end of the text; pulls more input when needed.
  int at(std::size_t k) {
    if (pos_ + k < len_) {
      touch(pos_ + k + 1);
      return static_cast<unsigned char>(p_[pos_ + k]);
    }
    return atSlow(k);
  }
  int atSlow(std::size_t k);
  bool fill();
  // The code point at pos_ + k and its length in bytes (0 at the end or on a broken form).
  char32_t codeAt(std::size_t k, std::size_t& len);
  void skipSpace();
  std::size_t identLength(std::size_t k);
  void examineToken();
  bool minusSign(bool& neg);
  bool lexNumber(NumberToken& t, bool collect);
  bool lexCharItem(char32_t& c, bool inString, bool& none);
  bool lexString(std::string* out);
  bool skipToken(int& kind, std::size_t& start);
  bool scanGroups();
  const Group* findGroup(std::size_t textPos);
  bool openPairSlow(std::size_t& enclosing);

  bool punctSlow(char c, bool consume);
  bool identSlow(std::string_view name);
  bool symbolSlow(std::string_view s);
  bool intSlow(std::int64_t& out);
  bool charSlow(char32_t& out);
  std::size_t openParensSlow();

  const char* p_ = nullptr;  // the window: text from position base_ on
  std::size_t len_ = 0;
  std::size_t pos_ = 0;   // window index of the next character
  std::size_t base_ = 0;  // text position of p_[0]
  std::size_t fur_ = 0;
  TextInput* in_ = nullptr;  // the source of further pieces, if any
  bool eof_ = false;
  std::size_t pin_ = kNoPin;  // window index the lookahead must keep
  static constexpr std::size_t kNoPin = static_cast<std::size_t>(-1);
  std::string win_;
  // Known groups, ascending by position; those before groupHead_ are behind the reader.
  std::vector<Group> groups_;
  std::size_t groupHead_ = 0;
};

// Read<T>::read(Reader&, int prec, T& out) -> bool for every readable type.
template <class T>
struct Read;

template <class T>
bool readValue(Reader& r, int prec, T& out) {
  return Read<T>::read(r, prec, out);
}

// Reads a whole text: one value at precedence 0 followed by nothing but whitespace.
template <class T>
std::optional<T> readText(std::string_view utf8) {
  Reader r(utf8);
  T v{};
  if (!readValue(r, 0, v) || !r.atEnd()) return std::nullopt;
  return v;
}

// Any number of enclosing parentheses around a value that does not begin with "(";
// body(innerPrec) reads the value, with the precedence reset to 0 inside parentheses.
template <class F>
bool readParens(Reader& r, int prec, F&& body) {
  std::size_t n = r.openParens();
  if (!body(n ? 0 : prec)) return false;
  return r.closeParens(n);
}

template <>
struct Read<std::int64_t> {
  static bool read(Reader& r, int prec, std::int64_t& v) {
    return readParens(r, prec, [&](int) { return r.intValue(v); });
  }
};
template <>
struct Read<float> {
  static bool read(Reader& r, int prec, float& v) {
    return readParens(r, prec, [&](int) { return r.floatValue(v); });
  }
};
template <>
struct Read<char32_t> {
  static bool read(Reader& r, int prec, char32_t& v) {
    return readParens(r, prec, [&](int) { return r.charLiteral(v); });
  }
};

// A list: "[" "]" or "[" element ("," element)* "]", with enclosing parentheses allowed;
// element() reads one element (at precedence 0) and returns false on failure.
template <class F>
bool readList(Reader& r, int prec, F&& element) {
  return readParens(r, prec, [&](int) {
    if (!r.punct('[')) return false;
    if (r.punct(']')) return true;
    do {
      if (!element()) return false;
    } while (r.punct(','));
    return r.punct(']');
  });
}

// A string: a string literal or a list of character literals.
template <>
struct Read<std::string> {
  static bool read(Reader& r, int prec, std::string& v);
};

template <class T>
struct Read<std::vector<T>> {
  static bool read(Reader& r, int prec, std::vector<T>& v) {
    v.clear();
    return readList(r, prec, [&] {
      v.emplace_back();
      return readValue(r, 0, v.back());
    });
  }
};

template <class A, class B>
bool readPair(Reader& r, std::pair<A, B>& p) {
  std::size_t enclosing = 0;
  if (!r.openPair(enclosing)) return false;
  return readValue(r, 0, p.first) && r.punct(',') && readValue(r, 0, p.second) && r.punct(')') &&
         r.closeParens(enclosing);
}

template <class A, class B>
struct Read<std::pair<A, B>> {
  static bool read(Reader& r, int, std::pair<A, B>& p) { return readPair(r, p); }
};

// An ordered map: the identifier "fromList" and a list of key-value pairs, accepted at
// precedence 10 or less; entry(key, value) receives the pairs in text order. readPair(r, kv)
// reads one pair (a caller may try a faster form of its usual text first).
template <class K, class V, class ReadPair, class F>
bool readMapWith(Reader& r, int prec, ReadPair&& readPair, F&& entry) {
  return readParens(r, prec, [&](int p) {
    if (p > 10 || !r.ident("fromList")) return false;
    return readList(r, 11, [&] {
      std::pair<K, V> kv{};
      if (!readPair(r, kv)) return false;
      entry(std::move(kv.first), std::move(kv.second));
      return true;
    });
  });
}
template <class K, class V, class F>
bool readMap(Reader& r, int prec, F&& entry) {
  return readMapWith<K, V>(r, prec, [](Reader& rr, std::pair<K, V>& kv) { return readValue(rr, 0, kv); }, entry);
}

// A record "Name {...}": accepted at precedence 11 or less, inside any number of
// parentheses; fields() reads everything between "{" and "}".
template <class F>
bool readRecord(Reader& r, int prec, std::string_view name, F&& fields) {
  return readParens(r, prec, [&](int p) {
    return p <= 11 && r.ident(name) && r.punct('{') && fields() && r.punct('}');
  });
}

// Writing a record: recordBegin, then recordField before each field's value, then recordEnd.
// The record is enclosed in parentheses at precedence 11 or more.
inline void recordBegin(TextOut& o, int prec, std::string_view name) {
  if (prec >= 11) o.put('(');
  o.put(name);
  o.put(" {");
}
inline void recordField(TextOut& o, std::string_view name, bool first) {
  if (!first) o.put(", ");
  o.put(name);
  o.put(" = ");
}
inline void recordEnd(TextOut& o, int prec) {
  o.put('}');
  if (prec >= 11) o.put(')');
}

}  // namespace quorix
