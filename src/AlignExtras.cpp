/*
 * Turns alignment directions and cells into text; the cell form gets its direction name from
 * writeDirection().
 */
#include "AlignExtras.h"

namespace quorix {

char dirSym(const DPCell& c) {
  switch (c.dir) {
    case Direction::None:
      return '.';
    case Direction::Diag:
      return '\\';
    case Direction::Down:
      return '|';
    case Direction::Righ:
      return '-';
  }
  // Reached only by a value outside the four enumerators, which then looks like None.
  return '.';
}

// A value outside the enumerators writes nothing.
void writeDirection(TextOut& o, Direction d) {
  switch (d) {
    case Direction::None:
      o.put("None");
      return;
    case Direction::Diag:
      o.put("Diag");
      return;
    case Direction::Down:
      o.put("Down");
      return;
    case Direction::Righ:
      o.put("Righ");
      return;
  }
}

void Show<DPCell>::write(TextOut& o, const DPCell& c, int prec) {
  if (prec >= 11) o.put('(');
  o.put("DPCell {val = ");
  writeInt(o, c.val, 0);
  o.put(", dir = ");
  writeDirection(o, c.dir);
  o.put('}');
  // Must repeat the opening test, or the parentheses would not pair.
  if (prec >= 11) o.put(')');
}

}  // namespace quorix
