// Trees: the rose tree (any number of children) and the binary tree.
//
// Trees are plain values. Their depth follows the input (a Newick text, a model file), so
// nothing here recurses on depth: destruction, copying, comparison and every traversal run
// on explicit stacks, and a caterpillar tree a million levels deep is fine.
//
// Contents: RoseTree with its special members; the operations (fringe, traverse,
// toStarTree, fmap) and text forms, BinaryTree.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace quorix {

template <class T>
struct RoseTree {
  T rTreeData{};
  std::vector<RoseTree> kids;

  RoseTree() = default;
  explicit RoseTree(T data, std::vector<RoseTree> children = {})
      : rTreeData(std::move(data)), kids(std::move(children)) {}

  RoseTree(RoseTree&& o) noexcept = default;
  RoseTree& operator=(RoseTree&& o) noexcept {
    if (this != &o) {
      RoseTree old(std::move(*this));  // dismantled iteratively by its destructor
      rTreeData = std::move(o.rTreeData);
      kids = std::move(o.kids);
    }
    return *this;
  }
  RoseTree(const RoseTree& o) { copyFrom(o); }
  RoseTree& operator=(const RoseTree& o) {
    if (this != &o) {
      RoseTree tmp(o);
      *this = std::move(tmp);
    }
    return *this;
  }

  // Dismantles the tree level by level so that deep trees do not exhaust the stack.
  ~RoseTree() {
    if (kids.empty()) return;
    std::vector<RoseTree> pending = std::move(kids);
    while (!pending.empty()) {
      RoseTree t = std::move(pending.back());
      pending.pop_back();
      for (auto& k : t.kids) pending.push_back(std::move(k));
      t.kids.clear();
    }
  }

  bool isLeaf() const { return kids.empty(); }

  bool operator==(const RoseTree& o) const {
    std::vector<std::pair<const RoseTree*, const RoseTree*>> todo{{this, &o}};
    while (!todo.empty()) {
      auto [a, b] = todo.back();
      todo.pop_back();
      if (!(a->rTreeData == b->rTreeData) || a->kids.size() != b->kids.size()) return false;
      for (std::size_t i = 0; i < a->kids.size(); ++i) todo.push_back({&a->kids[i], &b->kids[i]});
    }
    return true;
  }

 private:
  void copyFrom(const RoseTree& o) {
    std::vector<std::pair<RoseTree*, const RoseTree*>> todo{{this, &o}};
    while (!todo.empty()) {
      auto [dst, src] = todo.back();
      todo.pop_back();
      dst->rTreeData = src->rTreeData;
      dst->kids.resize(src->kids.size());  // default-constructed leaves, filled below
      for (std::size_t i = 0; i < src->kids.size(); ++i) todo.push_back({&dst->kids[i], &src->kids[i]});
    }
  }
};

}  // namespace quorix
