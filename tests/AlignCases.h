// The alignment cases that every fill must get right, shared by the aligner's tests and the
// per-kernel tests: profile columns, query and the aligned text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Align.h"
#include "Utf8.h"

namespace quorix::test {

using Col = std::vector<std::pair<Residue, std::int64_t>>;

inline IntMatrix profileOf(const std::vector<Col>& cols) {
  std::vector<Column<std::int64_t>> cs;
  for (const auto& c : cols) cs.push_back(columnFromList(c));
  return matrixFromColumns(cs);
}

struct AlignCase {
  const char* name;
  std::vector<Col> profile;
  std::string query;
  std::string aligned;
};

inline std::vector<AlignCase> alignCases() {
  std::string high = "X";
  utf8::append(high, 321);  // looked up and written as 'A'
  Col everyByte;            // all 256 byte values, none scoring a match
  for (Residue r = 0; r < 256; ++r) everyByte.push_back({r, -4001});
  return {
      {"empty query gets all gaps", {{{'A', 0}}, {{'C', 0}}, {{'G', 0}}}, "", "---"},
      {"empty matrix", {}, "ACGT", ""},
      {"empty query and matrix", {}, "", ""},
      {"Righ wins the tie", {{{'C', 0}}, {{'C', 0}}}, "A", "A-"},
      {"larger row wins the end cell", {{{'C', 0}}}, "XY", "Y"},
      {"inner character dropped", {{{'A', 0}}, {{'A', 0}}}, "AXA", "AA"},
      {"leading character dropped for free", {{{'A', 0}}}, "XA", "A"},
      {"trailing characters dropped", {{{'A', 0}}, {{'C', 0}}}, "ACGTGT", "AC"},
      {"query longer than profile", {{{'A', 0}}, {{'C', 0}}}, "TTTACTTT", "AC"},
      {"query shorter than profile", {{{'A', 0}}, {{'C', 0}}, {{'G', 0}}, {{'T', 0}}}, "AG", "A-G-"},
      {"gap in the query is a residue", {{{'-', 0}}, {{'A', 0}}}, "-A", "-A"},
      {"lower case is absent", {{{'A', 0}}, {{'c', 0}}}, "aC", "aC"},
      {"code above 255 acts as its low byte", {{{'A', 0}}}, high, "A"},
      {"byte above 127 written back as its character", {{{0xE9, 0}}}, "\xC3\xA9", "\xC3\xA9"},
      {"key above 255 never matches a byte", {{{321, 0}}, {{'A', 0}}}, "A", "-A"},
      // 'A' is absent from the last column, which holds only byte 255
      {"every byte value in the profile", {{{'A', -4001}}, everyByte, {{0xFF, 0}}}, "A", "A--"},
  };
}

}  // namespace quorix::test
