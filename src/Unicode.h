// Unicode: character classes by general category (from ICU's u_charType).
#pragma once

namespace quorix::unicode {

// Letters: general categories Lu, Ll, Lt, Lm, Lo.
bool isLetter(char32_t c);
// Letters and numbers: the categories above and Nd, Nl, No.
bool isLetterOrNumber(char32_t c);

}  // namespace quorix::unicode
