// What the model module's files share inside: the plain transposition of sequences into
// columns, the unbalanced builder on a sequence table and the descent over a given matrix
// score.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Model.h"
#include "Utf8.h"

namespace quorix::detail {

inline std::vector<Residue> decode(std::string_view s) {
  std::vector<Residue> out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) out.push_back(utf8::next(s, pos));
  return out;
}

// Column j of the transposition: the j-th character of every sequence that reaches it.
template <class F>
Matrix<float> transposeColumns(const std::vector<std::string_view>& seqs, F&& columnDistribution) {
  std::vector<std::vector<Residue>> decoded;
  decoded.reserve(seqs.size());
  std::size_t cols = 0;
  for (auto s : seqs) {
    decoded.push_back(decode(s));
    cols = std::max(cols, decoded.back().size());
  }
  Matrix<float> m;
  std::vector<Residue> column;
  for (std::size_t j = 0; j < cols; ++j) {
    column.clear();
    for (const auto& d : decoded)
      if (j < d.size()) column.push_back(d[j]);
    m.appendColumn(columnDistribution(std::span<const Residue>(column)));
  }
  return m;
}

// The unbalanced builder on a sequence table.
RoseTree<Model> tightFromTable(std::int64_t scale, const SeqTable& seqTable, const RoseTree<std::string>& tree);

// The descent with a given matrix score: at every inner node the child with the greatest
// score, the later one on ties (best so far <= next replaces it). The leaf's score is the
// one it won with (a leaf root is scored on its own).
template <class Score>
std::pair<const RoseTree<Model>*, std::int64_t> descendTo(const RoseTree<Model>& tree, Score&& score) {
  const RoseTree<Model>* node = &tree;
  if (node->kids.empty()) return {node, score(node->rTreeData.matrix)};
  std::int64_t bestScore = 0;
  while (!node->kids.empty()) {
    const RoseTree<Model>* best = nullptr;
    for (const auto& k : node->kids) {
      std::int64_t s = score(k.rTreeData.matrix);
      if (!best || bestScore <= s) best = &k, bestScore = s;
    }
    node = best;
  }
  return {node, bestScore};
}

template <class Score>
std::pair<std::string, std::int64_t> descend(const RoseTree<Model>& tree, Score&& score) {
  auto [leaf, s] = descendTo(tree, score);
  return {leaf->rTreeData.name, s};
}

}  // namespace quorix::detail
