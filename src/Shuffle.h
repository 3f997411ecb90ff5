// Shuffle: the leave-one-out split of the training pairs.
//
// The pairs are grouped by OTU name (groups in ascending name order, each group in reverse
// input order), group i is shuffled with the i-th generator of randomGens (the run's
// generator itself, then each next one the first half of splitting the one before), groups
// of one pair are dropped, and the first pair of every remaining group is held back; the
// rest, group after group, is the training list. A shuffle draws one signed 64-bit key per
// element from the generator's stream and sorts stably by key.
//
// The run works on positions (the index forms below), so no sequence is copied; the forms
// over OtuSeqPair values are the module's plain interface.
//
// Contents: randomGens, sortByKeys, shuffleList, shuffleGroups, shufflePairs, LeaveOneOutSplit,
// leaveOneOutIndices, leftOutPairs2FastA. The split over pair values (leaveOneOut),
// list2pairs and the samples, which neither program uses, are in ShuffleExtras.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Model.h"
#include "SplitMix.h"

namespace quorix {

// n generators: g, then each the first half of splitting the previous one; none for n <= 0.
std::vector<SMGen> randomGens(const SMGen& g, std::int64_t n);

// xs ordered by keys (one per element, in order) with a stable sort: elements with equal
// keys keep their order. keys.size() == xs.size().
template <class T>
std::vector<T> sortByKeys(std::span<const std::int64_t> keys, std::vector<T> xs) {
  std::vector<std::size_t> idx(xs.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<T> out;
  out.reserve(xs.size());
  for (std::size_t i : idx) out.push_back(std::move(xs[i]));
  return out;
}

// xs in a random order: the first xs.size() integers of g's stream are the keys, one per
// element in order, and the elements are sorted stably by key (signed comparison).
template <class T>
std::vector<T> shuffleList(const SMGen& g, std::vector<T> xs) {
  SMGen::Stream s = g.stream();
  std::vector<std::int64_t> keys(xs.size());
  for (auto& k : keys) k = s.next();
  return sortByKeys<T>(keys, std::move(xs));
}

// The shuffled groups of positions 0..n-1, grouped by nameOf(position) (a string_view).
template <class NameOf>
std::vector<std::vector<std::size_t>> shuffleGroups(const SMGen& g, std::size_t n, NameOf nameOf) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    int c = std::string_view(nameOf(a)).compare(std::string_view(nameOf(b)));
    return c != 0 ? c < 0 : a > b;
  });
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0 || std::string_view(nameOf(order[i])) != std::string_view(nameOf(order[i - 1]))) groups.emplace_back();
    groups.back().push_back(order[i]);
  }
  std::vector<SMGen> gens = randomGens(g, static_cast<std::int64_t>(groups.size()));
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = shuffleList(gens[i], std::move(groups[i]));
  return groups;
}

// The pairs grouped by OTU name and shuffled, group by group.
std::vector<std::vector<OtuSeqPair>> shufflePairs(const SMGen& g, std::span<const OtuSeqPair> pairs);

struct LeaveOneOutSplit {
  std::vector<std::size_t> heldBack;  // one position per OTU with two or more pairs, by name
  std::vector<std::size_t> training;  // the others of those OTUs, group after group
};

template <class NameOf>
LeaveOneOutSplit leaveOneOutIndices(const SMGen& g, std::size_t n, NameOf nameOf) {
  LeaveOneOutSplit split;
  for (auto& group : shuffleGroups(g, n, nameOf)) {
    if (group.size() < 2) continue;
    split.heldBack.push_back(group[0]);
    split.training.insert(split.training.end(), group.begin() + 1, group.end());
  }
  return split;
}

// For each pair: ">" name "\n" the sequence without '-' "\n". P has first and second
// convertible to string_view.
template <class P>
std::string leftOutPairs2FastA(std::span<const P> pairs) {
  std::string text;
  for (const auto& p : pairs) {
    text += '>';
    text += std::string_view(p.first);
    text += '\n';
    for (char c : std::string_view(p.second))
      if (c != '-') text += c;
    text += '\n';
  }
  return text;
}

}  // namespace quorix
