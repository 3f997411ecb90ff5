// Notation: TextOut and the writers of integers, characters and strings.
#include "Notation.h"

#include <charconv>

#include "TextIO.h"
#include "Utf8.h"

namespace quorix {

// =======================================================================================
// TextOut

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
// Writers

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


}  // namespace quorix
