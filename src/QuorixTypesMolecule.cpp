/*
 * Turns molecule kinds into names, and picks a kind from a keyword or from the share of A, C, G
 * and T in a sequence.
 */
#include "QuorixTypesMolecule.h"

#include <string>

#include "Fatal.h"
#include "Utf8.h"

namespace quorix {

const char* moleculeName(Molecule m) {
  switch (m) {
    case Molecule::AminoAcid:
      return "AminoAcid";
    case Molecule::Nucleotide:
      return "Nucleotide";
    case Molecule::IUPACNucleotide:
      return "IUPACNucleotide";
  }
  return "AminoAcid";
}

Molecule strToMolecule(std::string_view text) {
  if (text == "aa") return Molecule::AminoAcid;
  if (text == "nuc") return Molecule::IUPACNucleotide;
  if (text == "snuc") return Molecule::Nucleotide;
  fatal("strToMolecule: unknown molecule kind \"" + std::string(text) + "\" (expected aa, nuc or snuc)");
}

Molecule seqToMolecule(std::string_view s) {
  std::size_t len = utf8::length(s);
  // An empty text has no composition; leaving here also keeps the division below from being 1/0.
  if (len == 0) return Molecule::AminoAcid;
  const double d = 1.0 / static_cast<double>(len);
  double a = 0.0, c = 0.0, g = 0.0, t = 0.0;
  // The four letters are ASCII, so looking at bytes finds exactly those characters.
  for (char ch : s) {
    switch (ch) {
      case 'A':
        a += d;
        break;
      case 'C':
        c += d;
        break;
      case 'G':
        g += d;
        break;
      case 'T':
        t += d;
        break;
      default:
        break;
    }
  }
  // Rounding depends on summing each letter apart and then adding in this order: AACCGGTTXX gives
  // four shares of 0.2 and reaches 0.8, while AAAAAAAAXX adds 0.1 eight times and falls short.
  double total = ((a + c) + g) + t;
  return total >= 0.8 ? Molecule::Nucleotide : Molecule::AminoAcid;
}

}  // namespace quorix
