#include "Weights.h"

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>

#include "Rounding.h"
#include "Utf8.h"

namespace quorix {

namespace {

// Counts the residues of one column: a table for ASCII, a sorted flat list for the rest.
class ResidueCounter {
 public:
  // Resets just the table entries in use, so clearing between columns costs the number of distinct
  // residues, not the table size.
  void clear() {
    for (unsigned char c : touched_) ascii_[c] = 0;
    touched_.clear();
    other_.clear();
  }
  void add(Residue r) {
    if (r < 0x80) {
      // Recording a residue only on its first occurrence keeps touched_ free of duplicates, which
      // distinct() relies on.
      if (ascii_[r]++ == 0) touched_.push_back(static_cast<unsigned char>(r));
      return;
    }
    // Inserting at the lower bound keeps other_ sorted by residue, as the binary search here and
    // in count() requires.
    auto it = std::lower_bound(other_.begin(), other_.end(), r,
                               [](const std::pair<Residue, std::int64_t>& e, Residue x) { return e.first < x; });
    if (it != other_.end() && it->first == r) ++it->second;
    else other_.insert(it, {r, 1});
  }
  std::int64_t distinct() const { return static_cast<std::int64_t>(touched_.size() + other_.size()); }
  // A non-ASCII r must have been added since the last clear(), because the search result is
  // dereferenced without a check; an ASCII r that was not added gives 0.
  std::int64_t count(Residue r) const {
    if (r < 0x80) return ascii_[r];
    auto it = std::lower_bound(other_.begin(), other_.end(), r,
                               [](const std::pair<Residue, std::int64_t>& e, Residue x) { return e.first < x; });
    return it->second;
  }

 private:
  std::array<std::int64_t, 128> ascii_{};
  std::vector<unsigned char> touched_;
  std::vector<std::pair<Residue, std::int64_t>> other_;
};

// In the column A, A, C there are 2 distinct residues, so each A gets 1/(2*2) = 0.25 and C gets
// 1/(2*1) = 0.5; a whole column sums to about 1.
float residueWeight(std::int64_t distinct, std::int64_t count) {
  return 1.0f / (static_cast<float>(distinct) * static_cast<float>(count));
}

// No sequence text is copied, so the text behind pairs must outlive the returned views.
std::vector<std::string_view> seqsOf(std::span<const WeightedPair> pairs) {
  std::vector<std::string_view> seqs;
  seqs.reserve(pairs.size());
  for (const auto& p : pairs) seqs.push_back(p.seq);
  return seqs;
}

}  // namespace

std::vector<float> alnRawWeightsByColumn(std::span<const std::string_view> seqs) {
  const std::size_t n = seqs.size();
  std::vector<float> raw(n, 0.0f);
  std::vector<std::size_t> pos(n, 0);
  // The sequences that still reach the current column, in sequence order.
  std::vector<std::size_t> active;
  active.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!seqs[i].empty()) active.push_back(i);
  std::vector<Residue> column;
  column.reserve(n);
  ResidueCounter counter;
  while (!active.empty()) {
    column.clear();
    counter.clear();
    std::size_t kept = 0;
    for (std::size_t a = 0; a < active.size(); ++a) {
      std::size_t i = active[a];
      Residue r = utf8::next(seqs[i], pos[i]);
      column.push_back(r);
      counter.add(r);
      if (pos[i] < seqs[i].size()) active[kept++] = i;
    }
    active.resize(kept);
    // Entry k of the column goes to sequence k, whichever sequence it came from.
    const std::int64_t r = counter.distinct();
    for (std::size_t k = 0; k < column.size(); ++k) raw[k] = raw[k] + residueWeight(r, counter.count(column[k]));
  }
  return raw;
}

namespace {

// Columns per block of the aligned path. A block's counts and weights take 32 KB together.
constexpr std::size_t kBlock = 32;
// How many sequences ahead the pass over the sequences prefetches.
constexpr std::size_t kAhead = 8;

// True when every sequence has the same length and holds only ASCII bytes, so column j is
// byte j of every sequence and entry k of a column belongs to sequence k itself.
bool alignedAscii(std::span<const std::string_view> seqs) {
  const std::size_t len = seqs.empty() ? 0 : seqs[0].size();
  for (std::string_view s : seqs) {
    if (s.size() != len) return false;
    if (!utf8::isAscii(s)) return false;
  }
  return true;
}

using BlockCounts = std::array<std::array<std::uint32_t, 128>, kBlock>;
using BlockWeights = std::array<std::array<float, 128>, kBlock>;

// Adds the residues of p[0..w) to the counts of the block's first w columns.
inline void countBlock(BlockCounts& counts, const unsigned char* p, std::size_t w) {
  for (std::size_t j = 0; j < w; ++j) ++counts[j][p[j]];
}

// Turns the residue counts of column `col` into the weights of its residues and clears the
// counts. Only the residues present get a weight; no other entry of `weights` is read. With
// fewer sequences than table entries the column's own bytes are walked (a residue is marked
// by the top bit of its count once it has been counted as distinct); otherwise the table.
void columnWeights(std::array<std::uint32_t, 128>& counts, std::array<float, 128>& weights,
                   const std::vector<const unsigned char*>& bytes, std::size_t col) {
  constexpr std::uint32_t kSeen = 0x80000000u;
  std::int64_t r = 0;
  if (bytes.size() < counts.size()) {
    for (const unsigned char* p : bytes) {
      std::uint32_t& c = counts[p[col]];
      r += (c & kSeen) == 0;
      c |= kSeen;
    }
    for (const unsigned char* p : bytes) {
      std::uint32_t& c = counts[p[col]];
      if (c != 0) weights[p[col]] = residueWeight(r, c & ~kSeen);
      c = 0;
    }
    return;
  }
  for (std::uint32_t c : counts) r += c != 0;
  for (std::size_t c = 0; c < counts.size(); ++c)
    if (counts[c] != 0) weights[c] = residueWeight(r, counts[c]);
  counts.fill(0);
}

// The raw weights of aligned ASCII sequences, a block of kBlock columns at a time. One pass
// over the sequences adds each sequence's weights of the current block in column order and
// counts its residues of the next block, so each sequence's bytes are read in order, once.
// Every sequence still sums its columns left to right from 0.0f, so the result equals the
// column-by-column one.
std::vector<float> alignedAsciiRawWeights(std::span<const std::string_view> seqs) {
  const std::size_t n = seqs.size();
  const std::size_t len = n == 0 ? 0 : seqs[0].size();
  std::vector<float> raw(n, 0.0f);
  if (len == 0) return raw;
  std::vector<const unsigned char*> bytes(n);
  for (std::size_t k = 0; k < n; ++k) bytes[k] = reinterpret_cast<const unsigned char*>(seqs[k].data());
  auto counts = std::make_unique<BlockCounts>();  // zeroed
  auto weights = std::make_unique_for_overwrite<BlockWeights>();
  const auto width = [&](std::size_t j0) { return j0 < len ? std::min(kBlock, len - j0) : 0; };
  for (std::size_t k = 0; k < n; ++k) countBlock(*counts, bytes[k], width(0));
  for (std::size_t j0 = 0; j0 < len; j0 += kBlock) {
    const std::size_t w = width(j0), wNext = width(j0 + kBlock);
    for (std::size_t j = 0; j < w; ++j) columnWeights((*counts)[j], (*weights)[j], bytes, j0 + j);
    // Four sequences at a time so that their additions overlap; each one's sum keeps its order.
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
      if (k + kAhead + 4 <= n)
        for (std::size_t a = k + kAhead; a < k + kAhead + 4; ++a) {
          __builtin_prefetch(bytes[a] + j0);
          __builtin_prefetch(bytes[a] + j0 + w + wNext - 1);
        }
      const unsigned char* p0 = bytes[k] + j0;
      const unsigned char* p1 = bytes[k + 1] + j0;
      const unsigned char* p2 = bytes[k + 2] + j0;
      const unsigned char* p3 = bytes[k + 3] + j0;
      float a0 = raw[k], a1 = raw[k + 1], a2 = raw[k + 2], a3 = raw[k + 3];
      for (std::size_t j = 0; j < w; ++j) {
        const float* wt = (*weights)[j].data();
        a0 = a0 + wt[p0[j]];
        a1 = a1 + wt[p1[j]];
        a2 = a2 + wt[p2[j]];
        a3 = a3 + wt[p3[j]];
      }
      raw[k] = a0;
      raw[k + 1] = a1;
      raw[k + 2] = a2;
      raw[k + 3] = a3;
      countBlock(*counts, p0 + w, wNext);
      countBlock(*counts, p1 + w, wNext);
      countBlock(*counts, p2 + w, wNext);
      countBlock(*counts, p3 + w, wNext);
    }
    for (; k < n; ++k) {
      const unsigned char* p = bytes[k] + j0;
      float a = raw[k];
      for (std::size_t j = 0; j < w; ++j) a = a + (*weights)[j][p[j]];
      raw[k] = a;
      countBlock(*counts, p + w, wNext);
    }
  }
  return raw;
}

}  // namespace

std::vector<float> alnRawWeights(std::span<const std::string_view> seqs) {
  return alignedAscii(seqs) ? alignedAsciiRawWeights(seqs) : alnRawWeightsByColumn(seqs);
}

// An empty list comes back empty; a zero total, as when all sequences are empty, turns each weight
// into NaN.
std::vector<float> normalize(std::vector<float> ws) {
  float total = 0.0f;
  for (float w : ws) total = total + w;
  for (float& w : ws) w = w / total;
  return ws;
}

std::vector<std::int64_t> pairs2IntWeights(std::span<const std::string_view> seqs) {
  std::vector<float> w = normalize(alnRawWeights(seqs));
  std::vector<std::int64_t> counts;
  if (w.empty()) return counts;
  float m = w[0];
  for (std::size_t i = 1; i < w.size(); ++i) m = m <= w[i] ? m : w[i];
  counts.reserve(w.size());
  // Dividing by the minimum makes the lightest sequence count 1 when the weights are positive:
  // 0.25 and 0.5 give 1 and 2. NaN weights round to 0.
  for (float x : w) counts.push_back(roundHalfEven(x / m));
  return counts;
}

std::vector<WeightedPair> henikoffWeightSeqs(std::span<const WeightedPair> pairs) {
  std::vector<std::string_view> seqs = seqsOf(pairs);
  std::vector<std::int64_t> counts = pairs2IntWeights(seqs);
  std::vector<WeightedPair> out;
  out.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i)
    if (counts[i] > 0) out.push_back({pairs[i].otu, pairs[i].seq, counts[i]});
  return out;
}

std::vector<WeightedPair> henikoffWeightSeqsByOTU(std::span<const WeightedPair> pairs) {
  // Ascending name; within a name, the later pair first.
  std::vector<std::size_t> order(pairs.size());
  std::iota(order.begin(), order.end(), 0);
  // The index tie-break leaves no two elements equivalent, so the order is fully determined
  // although std::sort is not stable.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    int c = pairs[a].otu.compare(pairs[b].otu);
    return c != 0 ? c < 0 : a > b;
  });
  std::vector<WeightedPair> out;
  out.reserve(pairs.size());
  std::vector<WeightedPair> group;
  for (std::size_t g = 0; g < order.size();) {
    std::size_t e = g;
    group.clear();
    while (e < order.size() && pairs[order[e]].otu == pairs[order[g]].otu) group.push_back(pairs[order[e++]]);
    std::vector<WeightedPair> weighted = henikoffWeightSeqs(group);
    out.insert(out.end(), weighted.begin(), weighted.end());
    g = e;
  }
  return out;
}

Column<std::int64_t> residueCounts(std::string_view column) {
  Column<std::int64_t> counts;
  for (std::size_t p = 0; p < column.size();)
    counts.insertWith([](std::int64_t a, std::int64_t b) { return a + b; }, utf8::next(column, p), 1);
  return counts;
}

Column<float> colToWeightsMap(std::string_view column) {
  Column<std::int64_t> counts = residueCounts(column);
  const std::int64_t r = static_cast<std::int64_t>(counts.size());
  Column<float> weights;
  // Keys are copied whole and the weights appended in the order of counts.vals, so both lists stay
  // parallel.
  weights.keys = counts.keys;
  for (std::int64_t k : counts.vals) weights.vals.push_back(residueWeight(r, k));
  return weights;
}

std::vector<float> resColToWeightCol(std::string_view column) {
  Column<float> weights = colToWeightsMap(column);
  std::vector<float> out;
  // Decodes the column a second time to give one weight per position, repeats included: "GGC"
  // yields 0.25, 0.25, 0.5.
  for (std::size_t p = 0; p < column.size();) out.push_back(weights.at(utf8::next(column, p)));
  return out;
}

}  // namespace quorix
