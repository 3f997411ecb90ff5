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
// Contents: TextOut, writers and Show<T>; Reader, Read<T>, readValue(), readText().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorix {

class OutStream;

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
// unspecified: the caller gives up (there is only ever one reading to find).
class Reader {
 public:
  explicit Reader(std::string_view utf8) : s_(utf8) {}

  // The next token is the punctuation character c (one of ,;()[]{}`); consumes it.
  bool punct(char c);
  // The next token is punctuation c; consumes nothing.
  bool peekPunct(char c);
  // The next token is exactly the identifier name; consumes it.
  bool ident(std::string_view name);
  // The next token is exactly the symbol run s; consumes it.
  bool symbol(std::string_view s);
  // A record field head: the identifier name followed by the symbol "=".
  bool field(std::string_view name) { return ident(name) && symbol("="); }
  // Only whitespace remains.
  bool atEnd();
  std::size_t position() const { return pos_; }

  // Core values (no enclosing parentheses handled here):
  // optional symbol "-", then an integer number token (decimal, 0x hex, 0o octal), wrapped
  // modulo 2^64.
  bool intValue(std::int64_t& out);
  // optional symbol "-", then a number token of any form, or NaN / Infinity.
  bool floatValue(float& out);
  // a character literal.
  bool charLiteral(char32_t& out);
  // a string literal (UTF-8 result; surrogate code points are kept as three-byte forms).
  bool stringLiteral(std::string& out);

  // Consumes all consecutive "(" tokens and returns how many there were. Use only where
  // the value being read cannot itself begin with "(" (everything but pairs).
  std::size_t openParens();
  // Consumes n ")" tokens.
  bool closeParens(std::size_t n);
  // At a "(" token that begins a value of pair type: consumes the "(" tokens that only
  // enclose the pair and the pair's own "(", and returns the number of enclosing ones
  // (to be closed after the pair's ")"); false when the next token is not "(".
  bool openPair(std::size_t& enclosing);

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  friend struct ReaderAccess;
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
struct Read<std::pair<A, B>> {
  static bool read(Reader& r, int, std::pair<A, B>& p) {
    std::size_t enclosing = 0;
    if (!r.openPair(enclosing)) return false;
    return readValue(r, 0, p.first) && r.punct(',') && readValue(r, 0, p.second) && r.punct(')') &&
           r.closeParens(enclosing);
  }
};

// An ordered map: the identifier "fromList" and a list of key-value pairs, accepted at
// precedence 10 or less; entry(key, value) receives the pairs in text order.
template <class K, class V, class F>
bool readMap(Reader& r, int prec, F&& entry) {
  return readParens(r, prec, [&](int p) {
    if (p > 10 || !r.ident("fromList")) return false;
    return readList(r, 11, [&] {
      std::pair<K, V> kv{};
      if (!readValue(r, 0, kv)) return false;
      entry(std::move(kv.first), std::move(kv.second));
      return true;
    });
  });
}

}  // namespace quorix
