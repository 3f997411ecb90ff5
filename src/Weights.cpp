#include "Weights.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "Rounding.h"
#include "Utf8.h"

namespace quorix {

namespace {

// Counts the residues of one column: a table for ASCII, a sorted flat list for the rest.
class ResidueCounter {
 public:
  void clear() {
    for (unsigned char c : touched_) ascii_[c] = 0;
    touched_.clear();
    other_.clear();
  }
  void add(Residue r) {
    if (r < 0x80) {
      if (ascii_[r]++ == 0) touched_.push_back(static_cast<unsigned char>(r));
      return;
    }
    auto it = std::lower_bound(other_.begin(), other_.end(), r,
                               [](const std::pair<Residue, std::int64_t>& e, Residue x) { return e.first < x; });
    if (it != other_.end() && it->first == r) ++it->second;
    else other_.insert(it, {r, 1});
  }
  std::int64_t distinct() const { return static_cast<std::int64_t>(touched_.size() + other_.size()); }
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

float residueWeight(std::int64_t distinct, std::int64_t count) {
  return 1.0f / (static_cast<float>(distinct) * static_cast<float>(count));
}

std::vector<std::string_view> seqsOf(std::span<const WeightedPair> pairs) {
  std::vector<std::string_view> seqs;
  seqs.reserve(pairs.size());
  for (const auto& p : pairs) seqs.push_back(p.seq);
  return seqs;
}

}  // namespace

std::vector<float> alnRawWeights(std::span<const std::string_view> seqs) {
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
  weights.keys = counts.keys;
  for (std::int64_t k : counts.vals) weights.vals.push_back(residueWeight(r, k));
  return weights;
}

std::vector<float> resColToWeightCol(std::string_view column) {
  Column<float> weights = colToWeightsMap(column);
  std::vector<float> out;
  for (std::size_t p = 0; p < column.size();) out.push_back(weights.at(utf8::next(column, p)));
  return out;
}

}  // namespace quorix
