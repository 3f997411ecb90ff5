// TreesBinary: the binary tree, whose inner nodes have exactly two subtrees. Neither program
// uses it; the Newick reader's two-child grammar (NewickParserExtras.h) builds it.
//
// Like the rose tree (Trees.h) it is a plain value whose depth follows its input, so
// destruction, copying, comparison and every traversal run on explicit stacks.
//
// Contents: BinaryTree (Node/Leaf, treeData, left, right), fmap, writeBinaryTree,
// readBinaryTree, Show/Read<BinaryTree<T>>.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "Fatal.h"
#include "Notation.h"

namespace quorix {

// A binary tree is Node {treeData, left, right} or Leaf {treeData}.

// No match in record selector <field>: left or right asked of a Leaf.
inline constexpr const char* kNoMatchLeft = "No match in record selector left";
inline constexpr const char* kNoMatchRight = "No match in record selector right";

template <class T>
class BinaryTree {
 public:
  // A Leaf with a default payload.
  BinaryTree() = default;

  static BinaryTree Node(T data, BinaryTree l, BinaryTree r) {
    BinaryTree t(std::move(data));
    t.sub_.reserve(2);
    t.sub_.push_back(std::move(l));
    t.sub_.push_back(std::move(r));
    return t;
  }
  static BinaryTree Leaf(T data) { return BinaryTree(std::move(data)); }

  bool isNode() const { return !sub_.empty(); }
  bool isLeaf() const { return sub_.empty(); }

  // The payload, of a Node and of a Leaf alike.
  const T& treeData() const { return data_; }
  T& treeData() { return data_; }
  // The subtrees of a Node; fatal on a Leaf.
  const BinaryTree& left() const {
    if (sub_.empty()) fatal(kNoMatchLeft);
    return sub_[0];
  }
  const BinaryTree& right() const {
    if (sub_.empty()) fatal(kNoMatchRight);
    return sub_[1];
  }

  BinaryTree(BinaryTree&&) noexcept = default;
  BinaryTree& operator=(BinaryTree&& o) noexcept {
    if (this != &o) {
      BinaryTree old(std::move(*this));  // dismantled iteratively by its destructor
      data_ = std::move(o.data_);
      sub_ = std::move(o.sub_);
    }
    return *this;
  }
  BinaryTree(const BinaryTree& o) {
    std::vector<std::pair<BinaryTree*, const BinaryTree*>> todo{{this, &o}};
    while (!todo.empty()) {
      auto [dst, src] = todo.back();
      todo.pop_back();
      dst->data_ = src->data_;
      dst->sub_.resize(src->sub_.size());
      for (std::size_t i = 0; i < src->sub_.size(); ++i) todo.push_back({&dst->sub_[i], &src->sub_[i]});
    }
  }
  BinaryTree& operator=(const BinaryTree& o) {
    if (this != &o) {
      BinaryTree tmp(o);
      *this = std::move(tmp);
    }
    return *this;
  }
  ~BinaryTree() {
    if (sub_.empty()) return;
    std::vector<BinaryTree> pending = std::move(sub_);
    while (!pending.empty()) {
      BinaryTree t = std::move(pending.back());
      pending.pop_back();
      for (auto& k : t.sub_) pending.push_back(std::move(k));
      t.sub_.clear();
    }
  }

  bool operator==(const BinaryTree& o) const {
    std::vector<std::pair<const BinaryTree*, const BinaryTree*>> todo{{this, &o}};
    while (!todo.empty()) {
      auto [a, b] = todo.back();
      todo.pop_back();
      if (a->sub_.size() != b->sub_.size() || !(a->data_ == b->data_)) return false;
      for (std::size_t i = 0; i < a->sub_.size(); ++i) todo.push_back({&a->sub_[i], &b->sub_[i]});
    }
    return true;
  }

 private:
  template <class U>
  friend class BinaryTree;
  template <class U, class F, class S>
  friend BinaryTree<U> mapBinaryTreeImpl(F& f, const BinaryTree<S>& t);

  explicit BinaryTree(T data) : data_(std::move(data)) {}
  T data_{};
  std::vector<BinaryTree> sub_;  // empty for a Leaf, {left, right} for a Node
};

template <class U, class F, class S>
BinaryTree<U> mapBinaryTreeImpl(F& f, const BinaryTree<S>& t) {
  BinaryTree<U> root;
  std::vector<std::pair<BinaryTree<U>*, const BinaryTree<S>*>> todo{{&root, &t}};
  while (!todo.empty()) {
    auto [dst, src] = todo.back();
    todo.pop_back();
    dst->data_ = f(src->data_);
    dst->sub_.resize(src->sub_.size());
    for (std::size_t i = src->sub_.size(); i-- > 0;) todo.push_back({&dst->sub_[i], &src->sub_[i]});
  }
  return root;
}

// fmap: f applied to every payload (pre-order, left before right); the shape stays.
template <class F, class T>
auto fmap(F f, const BinaryTree<T>& t) -> BinaryTree<std::decay_t<std::invoke_result_t<F&, const T&>>> {
  return mapBinaryTreeImpl<std::decay_t<std::invoke_result_t<F&, const T&>>>(f, t);
}

// Text form: "Node {treeData = <p>, left = <tree>, right = <tree>}" or
// "Leaf {treeData = <p>}", subtrees at precedence 0, the whole record in parentheses at
// precedence 11 or more.
template <class T, class W>
void writeBinaryTree(TextOut& o, const BinaryTree<T>& t, int prec, W&& payload) {
  if (prec >= 11) o.put('(');
  // (node, true once its left subtree has been written)
  std::vector<std::pair<const BinaryTree<T>*, bool>> todo;
  const BinaryTree<T>* next = &t;
  for (;;) {
    while (next) {
      if (next->isLeaf()) {
        o.put("Leaf {treeData = ");
        payload(o, next->treeData());
        o.put('}');
        next = nullptr;
      } else {
        o.put("Node {treeData = ");
        payload(o, next->treeData());
        o.put(", left = ");
        todo.push_back({next, false});
        next = &next->left();
      }
    }
    while (!todo.empty() && todo.back().second) {
      o.put('}');
      todo.pop_back();
    }
    if (todo.empty()) break;
    todo.back().second = true;
    o.put(", right = ");
    next = &todo.back().first->right();
  }
  if (prec >= 11) o.put(')');
}

// Reads either layout at precedence prec (each accepted at 11 or less), enclosing
// parentheses and whitespace as for every record, subtrees at precedence 0, on an explicit
// stack. On false, out is unspecified.
template <class T, class P>
bool readBinaryTree(Reader& r, int prec, BinaryTree<T>& out, P&& payload) {
  struct Frame {
    T data{};
    BinaryTree<T> left;
    bool haveLeft = false;
    std::size_t parens = 0;
  };
  std::vector<Frame> stack;
  for (;;) {
    // On entry: at the start of a tree.
    std::size_t np = r.openParens();
    int p = np ? 0 : (stack.empty() ? prec : 0);
    if (p > 11) return false;
    // The constructor name decides the layout; a failed ident() consumes only whitespace.
    BinaryTree<T> done;
    if (r.ident("Node")) {
      Frame f;
      f.parens = np;
      if (!r.punct('{') || !r.field("treeData") || !payload(r, f.data) || !r.punct(',') || !r.field("left"))
        return false;
      stack.push_back(std::move(f));
      continue;
    }
    T data{};
    if (!r.ident("Leaf") || !r.punct('{') || !r.field("treeData") || !payload(r, data) || !r.punct('}') ||
        !r.closeParens(np))
      return false;
    done = BinaryTree<T>::Leaf(std::move(data));
    // On entry: done is a complete subtree; hand it to the frame waiting for it.
    for (;;) {
      if (stack.empty()) {
        out = std::move(done);
        return true;
      }
      Frame& top = stack.back();
      if (!top.haveLeft) {
        top.left = std::move(done);
        top.haveLeft = true;
        if (!r.punct(',') || !r.field("right")) return false;
        break;  // read the right subtree
      }
      if (!r.punct('}') || !r.closeParens(top.parens)) return false;
      done = BinaryTree<T>::Node(std::move(top.data), std::move(top.left), std::move(done));
      stack.pop_back();
    }
  }
}

template <class T>
struct Show<BinaryTree<T>> {
  static void write(TextOut& o, const BinaryTree<T>& t, int prec) {
    writeBinaryTree(o, t, prec, [](TextOut& out, const T& v) { show(out, v, 0); });
  }
};

template <class T>
struct Read<BinaryTree<T>> {
  static bool read(Reader& r, int prec, BinaryTree<T>& t) {
    return readBinaryTree(r, prec, t, [](Reader& rd, T& v) { return readValue(rd, 0, v); });
  }
};

}  // namespace quorix
