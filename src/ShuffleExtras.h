// ShuffleExtras: the leave-one-out pieces that neither program uses: the split over pair
// values (the trainer splits positions with leaveOneOutIndices), a pairing helper and two
// samples.
//
// Contents: leaveOneOut, list2pairs, toy_pairs, l.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "Shuffle.h"

namespace quorix {

// (held-back pairs, training list): the split of the pairs as leaveOneOutIndices makes it.
std::pair<std::vector<OtuSeqPair>, std::vector<OtuSeqPair>> leaveOneOut(const SMGen& g,
                                                                        std::span<const OtuSeqPair> pairs);

// key paired with every element of xs.
template <class K, class T>
std::vector<std::pair<K, T>> list2pairs(const K& key, const std::vector<T>& xs) {
  std::vector<std::pair<K, T>> out;
  out.reserve(xs.size());
  for (const auto& x : xs) out.push_back({key, x});
  return out;
}

// Samples: otu1, otu2 and otu3, each with AAA, CCC, GGG and TTT; the lists 1..6, 100..110
// and 50..60.
std::vector<OtuSeqPair> toy_pairs();
std::vector<std::vector<std::int64_t>> l();

}  // namespace quorix
