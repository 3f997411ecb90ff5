// The molecule kinds: the guess from a sequence's composition, the keywords and the text form.
#include "QuorixTypesMolecule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace quorix {
namespace {

using test::fatalMessage;

// The cutoff is inclusive at 0.8, and the share is a running floating-point sum of 1/length, so
// four letters in five pass (4 x 0.2) while eight in ten fall just short. Length counts
// characters: by bytes, "ACGT" plus 'é' would be 4/6 and change kind.
TEST(MoleculeKinds, SeqToMolecule) {
  struct Case {
    const char* seq;
    Molecule kind;
  } cases[] = {
      {"AAAAAAAAXX", Molecule::AminoAcid},  // 8 x 0.1 sums to 0.7999999999999999
      {"AAAAX", Molecule::Nucleotide},
      {"ACGTN", Molecule::Nucleotide},  // 0.8 exactly
      {"AC-GT", Molecule::Nucleotide},
      {"acgt", Molecule::AminoAcid},
      {"", Molecule::AminoAcid},
      {"ACGT\xC3\xA9", Molecule::Nucleotide},  // 'é' is one character: 4/5
      {"ACG\xC3\xA9\xC3\xA9", Molecule::AminoAcid},
  };
  for (const auto& c : cases) EXPECT_EQ(seqToMolecule(c.seq), c.kind) << c.seq;
}

// Matching is exact, so a different case, a trailing space or empty text is fatal, and the message
// quotes the rejected text unchanged.
TEST(MoleculeKinds, StrToMolecule) {
  EXPECT_EQ(strToMolecule("aa"), Molecule::AminoAcid);
  EXPECT_EQ(strToMolecule("nuc"), Molecule::IUPACNucleotide);
  EXPECT_EQ(strToMolecule("snuc"), Molecule::Nucleotide);
  for (const char* bad : {"AA", "Nuc", "", "aa "})
    EXPECT_EQ(fatalMessage([&] { strToMolecule(bad); }),
              std::string("strToMolecule: unknown molecule kind \"") + bad + "\" (expected aa, nuc or snuc)");
  EXPECT_STREQ(moleculeName(Molecule::IUPACNucleotide), "IUPACNucleotide");
}

// A kind is a bare word, so even precedence 11 adds no parentheses, unlike a column's text.
TEST(MoleculeKinds, Text) {
  EXPECT_EQ(showText(Molecule::Nucleotide, 11), "Nucleotide");
  EXPECT_EQ(showText(std::vector<Molecule>{Molecule::AminoAcid, Molecule::Nucleotide, Molecule::IUPACNucleotide}),
            "[AminoAcid,Nucleotide,IUPACNucleotide]");
}

}  // namespace
}  // namespace quorix
