// Notation: the reader's input window, pulled piece by piece from the input, and the
// bytes and code points at the reader's position.
#include "Notation.h"

#include <algorithm>

#include "TextIO.h"

namespace quorix {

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

}  // namespace quorix
