// ModelExtras: the model operations neither program calls.
#include "ModelExtras.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ModelDetail.h"
#include "Utf8.h"
#include "TextIO.h"

namespace quorix {

// =======================================================================================
// Building steps and training variants

Column<float> col2distribution(const Alphabet& alphabet, float smallProb, std::span<const Residue> column) {
  Column<float> c;
  // With an empty column c stays empty, so the result is each alphabet residue at smallProb.
  if (!column.empty()) c = col2tightDistribution(smallProb, column);
  // Only absent residues are added: one seen in the column keeps its frequency, and one outside
  // the alphabet stays too.
  for (Residue r : alphabet)
    if (!c.find(r)) c.insert(r, smallProb);
  return c;
}

Matrix<float> rawProbMatrix(const Alphabet& alphabet, float smallProb, const std::vector<std::string_view>& seqs) {
  // A column exists only if at least one sequence reaches it, so col2distribution gets no empty
  // column from here.
  return detail::transposeColumns(seqs,
                          [&](std::span<const Residue> c) { return col2distribution(alphabet, smallProb, c); });
}

std::string pair2fasta(std::string_view header, std::string_view sequence) {
  std::string s;
  // The 3 covers '>' and the two line feeds; dropped gaps only make the text shorter.
  s.reserve(header.size() + sequence.size() + 3);
  s.push_back('>');
  s.append(header);
  s.push_back('\n');
  // Going byte by byte is fine for UTF-8, where the byte '-' never occurs inside a longer
  // character.
  for (char c : sequence)
    if (c != '-') s.push_back(c);
  s.push_back('\n');
  return s;
}

SeqList tailUnlessSingle(SeqList xs) {
  std::int64_t length = 0;
  // A negative count adds nothing to the length.
  for (const auto& s : xs) length += std::max<std::int64_t>(s.count, 0);
  // From here on some count is positive, so the search below finds an entry to decrement.
  if (length < 2) return xs;
  // Drop one occurrence of the first sequence.
  auto first = std::find_if(xs.begin(), xs.end(), [](const CountedSeq& s) { return s.count > 0; });
  // Counts {3, 2} become {2, 2}, while {1, 4} become {4}.
  if (--first->count == 0) xs.erase(first);
  return xs;
}

std::pair<RoseTree<Model>, std::string> pairs2Leave1Out(float, std::int64_t scale,
                                                        std::span<const WeightedPair> pairs,
                                                        const RoseTree<std::string>& tree) {
  SeqTable table = pairs2AlnMap(pairs);
  std::string fasta;
  for (auto& [name, seqs] : table) {
    // The text must be taken before the next line moves the list away and may drop that sequence.
    // front() needs a list that is not empty.
    fasta += pair2fasta(name, seqs.front().seq);
    seqs = tailUnlessSingle(std::move(seqs));
  }
  return {detail::tightFromTable(scale, table, tree), std::move(fasta)};
}

// ---------------------------------------------------------------------------------------
// Strict and masked scoring

std::pair<std::string, std::int64_t> modelRTreeScore(const RoseTree<Model>& tree, std::string_view seq) {
  // Every kid of each node on the path is scored, so a residue missing from a losing kid's column
  // is fatal too.
  return detail::descend(tree, [&](const Matrix<std::int64_t>& m) { return matrixScoreLog(m, seq); });
}

std::int64_t matrixScoreLogMask(const Matrix<std::int64_t>& matrix, const std::vector<bool>& mask,
                                std::string_view seq) {
  // Unsigned, so that a large sum wraps instead of overflowing.
  std::uint64_t sum = 0;
  std::size_t pos = 0;
  const std::size_t n = std::min(matrix.size(), mask.size());
  for (std::size_t j = 0; j < n && pos < seq.size(); ++j) {
    // Decoded at masked positions too, since this is what moves pos on to the next character.
    Residue r = utf8::next(seq, pos);
    // A masked column is not looked up, so a residue absent from it is not fatal there.
    if (mask[j]) sum += static_cast<std::uint64_t>(matrix[j].at(r));
  }
  return static_cast<std::int64_t>(sum);
}

std::pair<std::string, std::int64_t> modelRTreeScoreMask(const RoseTree<Model>& tree, const std::vector<bool>& mask,
                                                         std::string_view seq) {
  // If the mask is all false, every kid scores 0 and the tie rule leads to the last kid at each
  // node.
  return detail::descend(tree, [&](const Matrix<std::int64_t>& m) { return matrixScoreLogMask(m, mask, seq); });
}

std::string dumpMatrix(const Matrix<std::int64_t>& matrix) {
  std::string s;
  for (std::size_t j = 0; j < matrix.size(); ++j) {
    // Line feeds go between columns only: columns {1, 2} and {3} give "[1,2]\n[3]", and an empty
    // matrix gives "".
    if (j) s.push_back('\n');
    s.push_back('[');
    ColumnView<std::int64_t> c = matrix[j];
    for (std::size_t i = 0; i < c.size(); ++i) {
      if (i) s.push_back(',');
      s += std::to_string(c.value(i));
    }
    s.push_back(']');
  }
  return s;
}

// =======================================================================================
// Alphabets and IUPAC codes

namespace {

Alphabet makeAlphabet(std::string_view letters) {
  Alphabet a(letters.begin(), letters.end());
  // unique drops only neighbouring duplicates, so the sort must come first.
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

}  // namespace

const Alphabet amino_acids = makeAlphabet("ACDEFGHIKLMNPQRSTVWY-");
const Alphabet nucleotides = makeAlphabet("ATGCMRWSYKVHDBN-");
const Alphabet strict_nt = makeAlphabet("ATGC-");

// Must stay ascending by code, because ambiguityBases finds entries by binary search.
const std::vector<std::pair<Residue, std::string_view>> ambig2unambig = {
    {U'B', "CGT"}, {U'D', "AGT"}, {U'H', "ACT"}, {U'K', "GT"}, {U'M', "AC"}, {U'N', "ACGT"},
    {U'R', "AG"},  {U'S', "CG"},  {U'V', "ACG"}, {U'W', "AT"}, {U'Y', "CT"},
};

const Alphabet& mol2set(Molecule m) {
  switch (m) {
    case Molecule::AminoAcid:
      return amino_acids;
    case Molecule::Nucleotide:
      return strict_nt;
    case Molecule::IUPACNucleotide:
      break;
  }
  return nucleotides;
}

const std::string_view* ambiguityBases(Residue c) {
  auto it = std::lower_bound(ambig2unambig.begin(), ambig2unambig.end(), c,
                             [](const auto& e, Residue r) { return e.first < r; });
  // lower_bound may stop at a greater code, hence the equality test. The pointer leads into the
  // constant table, so callers do not own it.
  return (it != ambig2unambig.end() && it->first == c) ? &it->second : nullptr;
}

std::vector<WeightedResidue> handleIUPAC(const std::vector<WeightedResidue>& residues) {
  std::vector<WeightedResidue> out;
  for (const auto& [c, w] : residues) {
    const std::string_view* bases = ambiguityBases(c);
    if (!bases) {
      out.emplace_back(c, w);
      continue;
    }
    // For example, N with weight 1 becomes A, C, G and T with 0.25 each. Equal residues in the
    // output are not merged.
    const float share = w / static_cast<float>(bases->size());
    for (char b : *bases) out.emplace_back(static_cast<Residue>(b), share);
  }
  return out;
}

void save(const RoseTree<Model>& tree, const std::string& path) {
  const std::string name = toLocale(path);
  // O_TRUNC empties an existing file at once, so a later failure does not leave the old contents.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fatal(openErrorMessage(path, errno));
  struct Closer {
    int fd;
    // Closes the descriptor if the writing below throws.
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  {
    OutStream os(fd, path);
    TextOut o(os);
    show(o, tree, 0);
    // The text layer is flushed first, as it writes into os, which then passes everything on to
    // the descriptor.
    o.flush();
    os.flush();
  }
  // A write error may show only when the file is closed.
  closer.fd = -1;
  // On Linux the descriptor is already released when close reports EINTR, so that is not treated
  // as an error and close is not repeated.
  if (::close(fd) != 0 && errno != EINTR) fatal(ioErrorMessage(path, "hClose", errno));
}

}  // namespace quorix
