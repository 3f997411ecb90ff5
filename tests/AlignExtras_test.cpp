// The cells' symbols and text forms.
#include "AlignExtras.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorix {
namespace {

TEST(DPCell, Symbols) {
  EXPECT_EQ(dirSym({0, Direction::None}), '.');
  // The expected symbol is one backslash; the literal doubles it only as an escape.
  EXPECT_EQ(dirSym({0, Direction::Diag}), '\\');
  EXPECT_EQ(dirSym({0, Direction::Down}), '|');
  EXPECT_EQ(dirSym({0, Direction::Righ}), '-');
  EXPECT_EQ(bs(42), 42);
}

TEST(DPCell, TextForm) {
  EXPECT_EQ(showText(DPCell{-3, Direction::Righ}), "DPCell {val = -3, dir = Righ}");
  // The second argument decides the parentheses: 11 adds them, 10 below does not, so the two calls
  // pin the threshold from both sides.
  EXPECT_EQ(showText(DPCell{7, Direction::None}, 11), "(DPCell {val = 7, dir = None})");
  EXPECT_EQ(showText(DPCell{0, Direction::Down}, 10), "DPCell {val = 0, dir = Down}");
  // List elements are joined by a bare comma, unlike a cell's fields, which have a space after it.
  EXPECT_EQ(showText(std::vector<Direction>{Direction::Diag, Direction::None}), "[Diag,None]");
}

}  // namespace
}  // namespace quorix
