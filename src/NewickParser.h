// NewickParser: the trainer's reader of phylogenies in a small subset of Newick.
//
// Accepted: leaf names made of letters (Unicode categories Lu Ll Lt Lm Lo), the digits 0-9
// and '_', possibly empty; nested in parentheses, separated by commas; the tree ended by
// ';', e.g. "((Bacillus,Sporosarcina),(Clostridium,Dorea));". No blanks, branch lengths,
// quotes, comments or inner labels. Nothing after the ';' is examined.
//
// The reader is one left-to-right pass over code points with the open parentheses on an
// explicit stack, so nesting depth is bounded by memory only. Its errors are those of a
// combinator reader (alternatives tried only where the first failed without accepting
// input, repetitions keeping only the error of their last failed attempt): the position is
// the column where the reading stopped, the unexpected item is the character there (or the
// end of input), and the expected items are what the node there could still accept followed
// by what its place needs next; in the rose-tree grammar a second or later child inside
// parentheses offers only "," or ")".
//
// Contents: ParseError and its text form, Parsed, parseRoseTree(), parseRoseTreePieces().
// The two-child grammar and the diagnostic printer, which neither program calls, are in
// NewickParserExtras.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Notation.h"
#include "Trees.h"

namespace quorix {

struct ParseError {
  std::int64_t line = 1;
  std::int64_t column = 1;
  std::vector<std::string> found;     // quoted characters; the empty text is the end of input
  std::vector<std::string> expected;  // labels
  bool operator==(const ParseError&) const = default;
};

// "(line L, column C):", then "\nunexpected ..." and "\nexpecting ..."; no final newline.
std::string errorText(const ParseError& e);

// The quoted form of a character: the one-character string in the value notation.
std::string quotedChar(char32_t c);

// The outcome of a parse: the value, or the error.
template <class T>
struct Parsed {
  bool ok = false;
  T value{};
  ParseError error;
};

// Parses a whole text (the trainer's tree file).
Parsed<RoseTree<std::string>> parseRoseTree(std::string_view text);

// The same over text delivered in pieces by next() (an empty piece is the end of input).
// next() is called only when the reader needs a character beyond the pieces it has, so
// nothing after the ';' is pulled beyond the piece that holds it.
Parsed<RoseTree<std::string>> parseRoseTreePieces(const std::function<std::string_view()>& next);

}  // namespace quorix
