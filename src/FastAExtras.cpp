/*
 * Cuts text into newline-ended lines, and turns a whole file into records.
 */
#include "FastAExtras.h"

#include "TextIO.h"

namespace quorix {

std::vector<std::string_view> strictStr2list(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t p = 0;
  for (;;) {
    std::size_t e = text.find('\n', p);
    if (e == std::string_view::npos) break;  // the last piece is dropped
    // Each piece is a view into the caller's buffer, which must outlive the list; "a\n\nb" yields
    // "a" and "".
    lines.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  return lines;
}

std::vector<FastA> parseFastAFile(const std::string& path) { return toFastARecords(TextInput::open(path).readAll()); }

}  // namespace quorix
