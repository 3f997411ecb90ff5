// NewickParserDetail: the pieces that the Newick reader's two grammars share (NewickParser.cpp
// and NewickParserExtras.cpp): the cursor over pieces of text, the labels of expected items,
// names, and how an error at the stopping place is put together. Included by those two files
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NewickParser.h"
#include "Unicode.h"
#include "Utf8.h"

namespace quorix::newick {

// Labels of the expected items.
inline constexpr const char* kOpen = "\"(\"";
inline constexpr const char* kClose = "\")\"";
inline constexpr const char* kComma = "\",\"";
inline constexpr const char* kSemicolon = "\";\"";
inline constexpr const char* kUnderscore = "\"_\"";
inline constexpr const char* kIdentifier = "identifier";
inline constexpr const char* kLetter = "letter";
inline constexpr const char* kDigit = "digit";

inline bool isNameChar(char32_t c) { return (c >= '0' && c <= '9') || c == '_' || unicode::isLetter(c); }

// Reads code points from pieces of text, pulling the next piece only when the current one is
// used up. column is 1 + the number of characters accepted; the line never changes, since
// no newline is ever accepted.
class Cursor {
 public:
  explicit Cursor(const std::function<std::string_view()>& next) : next_(next) {}

  // The next character, or nothing at the end of the input.
  std::optional<char32_t> peek() {
    if (!have_) {
      while (pos_ == piece_.size()) {
        if (end_) return std::nullopt;
        piece_ = next_();
        pos_ = 0;
        if (piece_.empty()) end_ = true;
      }
      std::size_t p = pos_;
      c_ = utf8::next(piece_, p);
      len_ = p - pos_;
      have_ = true;
    }
    return c_;
  }

  // Moves past the character that peek() gave.
  void accept() {
    pos_ += len_;
    have_ = false;
    ++column_;
  }

  std::int64_t column() const { return column_; }

 private:
  const std::function<std::string_view()>& next_;
  std::string_view piece_;
  std::size_t pos_ = 0;
  bool end_ = false;
  bool have_ = false;
  char32_t c_ = 0;
  std::size_t len_ = 0;
  std::int64_t column_ = 1;
};

// Where the reading of a node stopped.
enum class Stop {
  Begin,      // where the node begins: it is a leaf with the empty name
  InName,     // after one or more characters of its name
  AfterClose  // right after the ')' that closes it
};

// What the node at the stopping place could still accept.
inline void stillAccepts(Stop s, std::vector<std::string>& out) {
  switch (s) {
    case Stop::Begin:
      out.insert(out.end(), {kOpen, kIdentifier});
      break;
    case Stop::InName:
      out.insert(out.end(), {kLetter, kDigit, kUnderscore});
      break;
    case Stop::AfterClose:
      break;
  }
}

inline ParseError stopAt(Cursor& cur, std::optional<char32_t> c, std::vector<std::string> expected) {
  ParseError e;
  e.column = cur.column();
  e.found.push_back(c ? quotedChar(*c) : std::string());
  e.expected = std::move(expected);
  return e;
}

// On entry: at the start of a node that is not '('. Accepts the longest run of name
// characters; on exit c is the character after it.
inline std::string readName(Cursor& cur, std::optional<char32_t>& c) {
  std::string name;
  while (c && isNameChar(*c)) {
    utf8::append(name, *c);
    cur.accept();
    c = cur.peek();
  }
  return name;
}

template <class T>
Parsed<T> failed(ParseError e) {
  Parsed<T> r;
  r.error = std::move(e);
  return r;
}

template <class T>
Parsed<T> succeeded(T v) {
  Parsed<T> r;
  r.ok = true;
  r.value = std::move(v);
  return r;
}

// A piece source that delivers text once.
inline std::function<std::string_view()> once(std::string_view text) {
  return [text, done = false]() mutable -> std::string_view {
    if (done) return {};
    done = true;
    return text;
  };
}

}  // namespace quorix::newick
