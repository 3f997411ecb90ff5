// AlignExtras: the alignment's pieces that neither program uses: a symbol for each cell's
// direction, the text forms of directions and cells, and bs.
#pragma once

#include "Align.h"
#include "Notation.h"

namespace quorix {

// The symbol of a cell's direction: '.', '\\', '|' or '-'.
char dirSym(const DPCell& c);

// Identity; kept for completeness of the module's interface.
template <class T>
T bs(T x) {
  return x;
}

// Text forms: a direction as its name, a cell as "DPCell {val = <v>, dir = <direction>}"
// (in parentheses at precedence 11 or more).
void writeDirection(TextOut& o, Direction d);
template <>
struct Show<Direction> {
  static void write(TextOut& o, Direction d, int) { writeDirection(o, d); }
};
template <>
struct Show<DPCell> {
  static void write(TextOut& o, const DPCell& c, int prec);
};

}  // namespace quorix
