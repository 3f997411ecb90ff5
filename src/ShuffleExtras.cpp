/*
 * Applies the index-based leave-one-out split to pair values and builds small fixed samples.
 */
#include "ShuffleExtras.h"

#include <string>

namespace quorix {

std::pair<std::vector<OtuSeqPair>, std::vector<OtuSeqPair>> leaveOneOut(const SMGen& g,
                                                                        std::span<const OtuSeqPair> pairs) {
  LeaveOneOutSplit split =
      leaveOneOutIndices(g, pairs.size(), [&](std::size_t i) -> std::string_view { return pairs[i].first; });
  std::pair<std::vector<OtuSeqPair>, std::vector<OtuSeqPair>> out;
  // Both loops copy in the split's order. A name with a single pair reaches neither list: names a,
  // a, b give one pair held back, one for training, and b dropped.
  for (std::size_t i : split.heldBack) out.first.push_back(pairs[i]);
  for (std::size_t i : split.training) out.second.push_back(pairs[i]);
  return out;
}

std::vector<OtuSeqPair> toy_pairs() {
  const std::vector<std::string> seqs = {"AAA", "CCC", "GGG", "TTT"};
  std::vector<OtuSeqPair> out;
  for (const char* otu : {"otu1", "otu2", "otu3"})
    for (auto& p : list2pairs(std::string(otu), seqs)) out.push_back(std::move(p));
  return out;
}

std::vector<std::vector<std::int64_t>> l() {
  auto range = [](std::int64_t a, std::int64_t b) {
    std::vector<std::int64_t> v;
    // Both ends are included, so range(100, 110) holds eleven numbers; a greater than b would give
    // an empty list.
    for (std::int64_t i = a; i <= b; ++i) v.push_back(i);
    return v;
  };
  return {range(1, 6), range(100, 110), range(50, 60)};
}

}  // namespace quorix
