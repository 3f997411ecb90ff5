// Weights: Henikoff position-based sequence weights, turned into whole repeat counts.
//
// Henikoff & Henikoff (1994), "Position-based sequence weights", J. Mol. Biol. 243:574-578.
// In column j with r distinct residues, a residue that occurs k times gives each of its
// sequences 1 / (r * k); a sequence's raw weight is the sum over the columns it reaches.
// Every character is a residue ('-' included), compared exactly. All arithmetic is single
// precision in fixed orders: each weight is 1.0f / (float(r) * float(k)), sums run from
// 0.0f left to right (columns for a raw weight, sequences for the total).
//
// Columns of sequences of unequal length hold the characters of the sequences that reach
// them, in sequence order, and hand their weights back by position within the column: the
// i-th entry goes to the i-th sequence. So a shorter sequence before a longer one passes
// the longer one's extra columns to earlier sequences.
//
// Repeat counts: the normalised weights divided by their minimum, rounded half to even
// (Rounding.h). A
// repeated pair is not copied: the weighted training set is a list of WeightedPair (Model.h)
// whose count is the repeat count.
//
// Cost: alnRawWeights is O(total characters) time with O(number of sequences) extra memory.
// For aligned ASCII sequences it works on blocks of columns: one pass over the sequences
// adds each one's weights of a block in column order and counts its residues of the next
// block, reading its bytes in order; every sum keeps the column-by-column order of additions.
//
// Contents: alnRawWeights, alnRawWeightsByColumn, normalize, pairs2IntWeights, applyWeights,
// henikoffWeightSeqs, henikoffWeightSeqsByOTU, residueCounts, colToWeightsMap,
// resColToWeightCol. The samples, which neither program uses, are in WeightsExtras.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Model.h"
#include "QuorixTypes.h"

namespace quorix {

// The raw Henikoff weight of every sequence. Aligned ASCII sequences (one length, bytes
// below 0x80) take a path that works on blocks of columns; anything else goes column by
// column. Both give the same floats.
std::vector<float> alnRawWeights(std::span<const std::string_view> seqs);

// The column-by-column raw weights for any sequences: the reference for the aligned path.
std::vector<float> alnRawWeightsByColumn(std::span<const std::string_view> seqs);

// Each weight divided by the sum of all (summed in order from 0.0f).
std::vector<float> normalize(std::vector<float> ws);

// Repeat counts from the sequences: normalised raw weights divided by their minimum and
// rounded half to even. The minimum holds the first weight and moves to the next one
// unless it is less than or equal to it. An empty list gives no counts.
std::vector<std::int64_t> pairs2IntWeights(std::span<const std::string_view> seqs);

// Each item repeated as often as its count (not at all for a count of 0 or less), over the
// shorter of the two lists, in order.
template <class T>
std::vector<T> applyWeights(std::span<const std::int64_t> counts, std::span<const T> items) {
  std::vector<T> out;
  std::size_t n = std::min(counts.size(), items.size());
  for (std::size_t i = 0; i < n; ++i)
    for (std::int64_t k = 0; k < counts[i]; ++k) out.push_back(items[i]);
  return out;
}

// The global weighting: every pair gets its repeat count over all the pairs, order kept.
// Each input entry stands for one pair (its count is not consulted).
std::vector<WeightedPair> henikoffWeightSeqs(std::span<const WeightedPair> pairs);

// The per-OTU weighting: the pairs grouped by OTU name in ascending name order, each group
// in reverse input order and weighted on its own, the groups concatenated.
std::vector<WeightedPair> henikoffWeightSeqsByOTU(std::span<const WeightedPair> pairs);

// The residue counts of one column (its characters in order) as an ordered map.
Column<std::int64_t> residueCounts(std::string_view column);

// The weight that each residue of one column carries: 1 / (r * count).
Column<float> colToWeightsMap(std::string_view column);

// The column with every residue replaced by its weight.
std::vector<float> resColToWeightCol(std::string_view column);

}  // namespace quorix
