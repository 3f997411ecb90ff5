// FastAExtras: the FastA pieces that neither program uses: a second line splitter, the text
// form of a record, a reader of whole files into a list, and three sample texts.
//
// Contents: strictStr2list, parseFastAFile, Show<FastA>, the samples fasta, fasta2, fasta3.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "FastA.h"
#include "Notation.h"

namespace quorix {

// Splits at every '\n', keeps empty lines, and drops the last piece (the text after the
// last '\n': empty when text ends with a newline, else the unterminated last line).
std::vector<std::string_view> strictStr2list(std::string_view text);

// All records of the file at path, read whole and decoded, then cut with toFastARecords.
std::vector<FastA> parseFastAFile(const std::string& path);

// FastA {header = "<header>", sequence = "<sequence>"}, in parentheses at precedence 11 or
// more; a failing field fails when its turn to be written comes. No reader exists.
template <>
struct Show<FastA> {
  static void write(TextOut& o, const FastA& f, int prec) {
    if (prec >= 11) o.put('(');
    o.put("FastA {header = ");
    writeString(o, f.header());
    o.put(", sequence = ");
    writeString(o, f.sequence());
    o.put('}');
    if (prec >= 11) o.put(')');
  }
};

// Sample texts.
inline constexpr std::string_view fasta = ">hdr1\naa\ntt\n>hdr2\ngg\ncc\n>hdr3\ngaattc\n";
inline constexpr std::string_view fasta2 = ">hdr1\naa\ntt\n>hdr2\ngg\ncc\n>hdr3\ngaattc";
inline constexpr std::string_view fasta3 = ">hdr1\naa\ntt\n>hdr2 len > 5\ngg\ncc\n>hdr3\ngaattc";

}  // namespace quorix
