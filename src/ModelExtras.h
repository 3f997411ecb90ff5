// ModelExtras: the model operations neither program calls: the strict and masked scores
// and their descents, residue alphabets and IUPAC codes, the unused building steps and
// leave-one-out training, and writing a model tree to a file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Fatal.h"
#include "Model.h"
#include "QuorixTypesMolecule.h"
#include "Utf8.h"

namespace quorix {

// Writes the model tree's text (not a model file: no Classifier around it, no line feed)
// to the file at path, creating or replacing it.
void save(const RoseTree<Model>& tree, const std::string& path);

// ---------------------------------------------------------------------------------------
// Residue alphabets and IUPAC codes

// An ordered set of residues, ascending by code point.
using Alphabet = std::vector<Residue>;

extern const Alphabet amino_acids;  // "ACDEFGHIKLMNPQRSTVWY-"
extern const Alphabet nucleotides;  // "ATGCMRWSYKVHDBN-"
extern const Alphabet strict_nt;    // "ATGC-"

// AminoAcid: amino_acids; Nucleotide: strict_nt; IUPACNucleotide: nucleotides.
const Alphabet& mol2set(Molecule m);

// Ambiguity code -> its bases in the order A, C, G, T (ascending by code).
extern const std::vector<std::pair<Residue, std::string_view>> ambig2unambig;
// The bases of an ambiguity code, or nullptr when c is none.
const std::string_view* ambiguityBases(Residue c);

using WeightedResidue = std::pair<Residue, float>;
// Splits every ambiguous residue (c, w) into its k bases, each with w / k.
std::vector<WeightedResidue> handleIUPAC(const std::vector<WeightedResidue>& residues);

// ---------------------------------------------------------------------------------------
// Operations neither program calls

// The frequency column extended by every absent alphabet residue with the small
// probability (not renormalised).
Column<float> col2distribution(const Alphabet& alphabet, float smallProb, std::span<const Residue> column);
// tightRawProbMatrix with col2distribution for each column.
Matrix<float> rawProbMatrix(const Alphabet& alphabet, float smallProb, const std::vector<std::string_view>& seqs);

// ">" header "\n" sequence-without-'-' "\n".
std::string pair2fasta(std::string_view header, std::string_view sequence);

// The list without its first element when it has two or more.
template <class T>
std::vector<T> tailUnlessSingle(std::vector<T> xs) {
  if (xs.size() >= 2) xs.erase(xs.begin());
  return xs;
}
// The same on a counted list, whose length is the sum of its counts.
SeqList tailUnlessSingle(SeqList xs);

// The Model with the same name and f applied to every score.
template <class F>
Model modelMap(F&& f, const Model& m) {
  return Model{m.name, m.matrix.map([&](std::int64_t v) { return static_cast<std::int64_t>(f(v)); })};
}

// (model tree trained without each OTU's first table sequence unless it has only one,
// FastA text of those first sequences in OTU order).
std::pair<RoseTree<Model>, std::string> pairs2Leave1Out(float smallProb, std::int64_t scale,
                                                        std::span<const WeightedPair> pairs,
                                                        const RoseTree<std::string>& tree);

// ---------------------------------------------------------------------------------------
// Strict and masked scoring

// The descent with strict matrix scores: a residue absent from its column is fatal
// ("Map.!: ..."), and the sum is a left fold from the first position (an empty sequence or
// matrix is fatal: «Prelude.foldl1: empty list»).
std::pair<std::string, std::int64_t> modelRTreeScore(const RoseTree<Model>& tree, std::string_view seq);
// The descent with matrixScoreLogMask at every node.
std::pair<std::string, std::int64_t> modelRTreeScoreMask(const RoseTree<Model>& tree, const std::vector<bool>& mask,
                                                         std::string_view seq);
// Positions over the shortest of matrix, mask and sequence: an unmasked (true) position
// adds the strict lookup of its residue, a masked one 0; the sum starts from 0.
std::int64_t matrixScoreLogMask(const Matrix<std::int64_t>& matrix, const std::vector<bool>& mask,
                                std::string_view seq);

namespace detail {
// Calls f(column, residue) for every position i < min(length, columns).
template <class V, class F>
void forEachPosition(const Matrix<V>& matrix, std::string_view seq, F&& f) {
  std::size_t m = matrix.size();
  std::size_t pos = 0;
  for (std::size_t j = 0; j < m && pos < seq.size(); ++j) f(matrix[j], utf8::next(seq, pos));
}
inline std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t wrapMul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
template <class V>
V addValues(V a, V b) {
  if constexpr (std::is_same_v<V, std::int64_t>) return wrapAdd(a, b);
  else return a + b;
}
template <class V>
V mulValues(V a, V b) {
  if constexpr (std::is_same_v<V, std::int64_t>) return wrapMul(a, b);
  else return a * b;
}
}  // namespace detail

// The left fold with f over the strict lookups of the positions (first value, then
// f(so far, next)).
template <class V, class F>
V matrixScore(F&& f, const Matrix<V>& matrix, std::string_view seq) {
  bool first = true;
  V acc{};
  detail::forEachPosition(matrix, seq, [&](ColumnView<V> col, Residue r) {
    const V& v = col.at(r);
    if (first) acc = v, first = false;
    else acc = f(acc, v);
  });
  if (first) fatal(kFoldl1Empty);
  return acc;
}
template <class V>
V matrixScoreLog(const Matrix<V>& matrix, std::string_view seq) {
  return matrixScore([](V a, V b) { return detail::addValues(a, b); }, matrix, seq);
}
template <class V>
V matrixScoreRaw(const Matrix<V>& matrix, std::string_view seq) {
  return matrixScore([](V a, V b) { return detail::mulValues(a, b); }, matrix, seq);
}

// Column i zeroed (same residues, value 0) where pred(mask[i]) holds; as many columns as
// the shorter of mask and matrix.
template <class M, class P, class V>
Matrix<V> maskMatrix(const std::vector<M>& mask, P&& pred, const Matrix<V>& matrix) {
  Matrix<V> out;
  std::size_t n = std::min(mask.size(), matrix.size());
  for (std::size_t j = 0; j < n; ++j) {
    ColumnView<V> c = matrix[j];
    bool zero = pred(mask[j]);
    for (std::size_t i = 0; i < c.size(); ++i) out.pushEntry(c.key(i), zero ? V{} : c.value(i));
    out.closeColumn();
  }
  return out;
}

// One line per column: "[" its values in residue order, separated by "," "]".
std::string dumpMatrix(const Matrix<std::int64_t>& matrix);

}  // namespace quorix
