/*
 * Derives a chain of generators by repeated splitting, and turns shuffled groups of positions back
 * into pairs.
 */
#include "Shuffle.h"

namespace quorix {

std::vector<SMGen> randomGens(const SMGen& g, std::int64_t n) {
  std::vector<SMGen> gens;
  if (n <= 0) return gens;
  gens.reserve(static_cast<std::size_t>(n));
  gens.push_back(g);
  // The first half of a split keeps gamma and advances the seed by two gammas, so gens[3] is six
  // gammas past g.
  for (std::int64_t i = 1; i < n; ++i) gens.push_back(gens.back().splitSMGen().first);
  return gens;
}

std::vector<std::vector<OtuSeqPair>> shufflePairs(const SMGen& g, std::span<const OtuSeqPair> pairs) {
  std::vector<std::vector<OtuSeqPair>> out;
  for (const auto& group : shuffleGroups(g, pairs.size(), [&](std::size_t i) -> std::string_view { return pairs[i].first; })) {
    out.emplace_back();
    for (std::size_t i : group) out.back().push_back(pairs[i]);
  }
  return out;
}

}  // namespace quorix
