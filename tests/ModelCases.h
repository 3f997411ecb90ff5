// Small model trees shared by the model's tests: matrices from lists of entries, tree
// builders, the worked example of the builders and a small classifier.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Model.h"

namespace quorix::test {

using Entries = std::vector<std::pair<Residue, std::int64_t>>;

inline Matrix<std::int64_t> mat(const std::vector<Entries>& cols) {
  Matrix<std::int64_t> m;
  for (const auto& c : cols) m.appendColumn(columnFromList(c));
  return m;
}

inline RoseTree<std::string> leaf(std::string name) { return RoseTree<std::string>(std::move(name)); }
inline RoseTree<std::string> node(std::string name, std::vector<RoseTree<std::string>> kids) {
  return RoseTree<std::string>(std::move(name), std::move(kids));
}

inline RoseTree<Model> mleaf(std::string name, Matrix<std::int64_t> m) { return RoseTree<Model>(Model{std::move(name), std::move(m)}); }
inline RoseTree<Model> mnode(std::string name, Matrix<std::int64_t> m, std::vector<RoseTree<Model>> kids) {
  return RoseTree<Model>(Model{std::move(name), std::move(m)}, std::move(kids));
}

// The worked example: (A, "AC-"), (A, "AG-"), (B, "TCA"), tree ""[A, B], balanced.
inline Matrix<std::int64_t> exampleLeafA() { return mat({{{'A', 0}}, {{'C', -301}, {'G', -301}}, {{'-', 0}}}); }
inline Matrix<std::int64_t> exampleLeafB() { return mat({{{'T', 0}}, {{'C', 0}}, {{'A', 0}}}); }

inline RoseTree<Model> exampleBalanced() {
  return mnode("", mat({{{'A', -301}, {'T', -301}}, {{'C', -125}, {'G', -602}}, {{'-', -301}, {'A', -301}}}),
               {mleaf("A", exampleLeafA()), mleaf("B", exampleLeafB())});
}

// The classifier of the pairs (A, "AC"), (B, "AG") and the tree (A,B), default options.
inline Classifier exampleClassifier() {
  std::vector<OtuSeqPair> pairs = {{"A", "AC"}, {"B", "AG"}};
  Classifier c;
  c.modelTree = balancedModelRTree(1e-4f, 1000, pairs, node("", {leaf("A"), leaf("B")}));
  std::vector<std::int64_t> scores;
  for (const auto& p : pairs) scores.push_back(tightModelRTreeScore(c.modelTree, p.second).second);
  c.scoreCDF = empiricalCdf(scores);
  return c;
}

}  // namespace quorix::test
