// QuorixTypesMolecule: the molecule kind of a sequence and two ways of choosing it, from a
// keyword or from the sequence's composition. Neither program uses them.
//
// Contents: Molecule, moleculeName, strToMolecule, seqToMolecule, Show<Molecule>.
#pragma once

#include <string_view>

#include "Notation.h"

namespace quorix {

enum class Molecule { AminoAcid, Nucleotide, IUPACNucleotide };

// "AminoAcid", "Nucleotide" or "IUPACNucleotide".
const char* moleculeName(Molecule m);

// "aa" -> AminoAcid, "nuc" -> IUPACNucleotide, "snuc" -> Nucleotide (exact, case-sensitive);
// any other text is fatal.
Molecule strToMolecule(std::string_view text);

// Nucleotide when the share of 'A', 'C', 'G' and 'T' (upper case) among the characters
// (code points) of s is at least 0.8, else AminoAcid. The share is summed in double
// precision by repeated addition of 1/length, so «AAAAAAAAXX» stays just below 0.8.
Molecule seqToMolecule(std::string_view s);

// A molecule kind is written as its name, never in parentheses.
template <>
struct Show<Molecule> {
  static void write(TextOut& o, Molecule m, int) { o.put(moleculeName(m)); }
};

}  // namespace quorix
