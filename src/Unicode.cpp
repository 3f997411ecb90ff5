/*
 * Classifies code points as letters or numbers, answering ASCII by plain range tests and asking
 * ICU for the general category otherwise.
 */
#include "Unicode.h"

#include <unicode/uchar.h>

namespace quorix::unicode {

bool isLetter(char32_t c) {
  // Setting bit 0x20 maps A-Z onto a-z, so 'A' (0x41) is tested as 0x61.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

bool isLetterOrNumber(char32_t c) {
  if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9');
  if (isLetter(c)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace quorix::unicode
