// Trees: the rose tree, a tree whose nodes have any number of children.
//
// Trees are plain values. Their depth follows the input (a Newick text, a model file), so
// nothing here recurses on depth: destruction, copying, comparison and every traversal run
// on explicit stacks, and a caterpillar tree a million levels deep is fine.
//
// The binary tree, which neither program uses, is in TreesBinary.h.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "Notation.h"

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


// ---------------------------------------------------------------------------------------
// Rose tree operations. Each walks the tree on an explicit stack; cost O(nodes).

// The leaves' payloads, left to right, as pointers into t (no payload is copied).
template <class T>
std::vector<const T*> fringeRefs(const RoseTree<T>& t) {
  std::vector<const T*> out;
  std::vector<const RoseTree<T>*> todo{&t};
  while (!todo.empty()) {
    const RoseTree<T>* n = todo.back();
    todo.pop_back();
    if (n->kids.empty()) {
      out.push_back(&n->rTreeData);
    } else {
      for (std::size_t i = n->kids.size(); i-- > 0;) todo.push_back(&n->kids[i]);
    }
  }
  return out;
}

// fringe: the leaves' payloads, left to right; never empty.
template <class T>
std::vector<T> fringe(const RoseTree<T>& t) {
  std::vector<T> out;
  for (const T* p : fringeRefs(t)) out.push_back(*p);
  return out;
}

// traverse: every payload in post-order (each node after all of its descendants).
template <class T>
std::vector<T> traverse(const RoseTree<T>& t) {
  std::vector<T> out;
  // (node, index of the next child to visit)
  std::vector<std::pair<const RoseTree<T>*, std::size_t>> todo{{&t, 0}};
  while (!todo.empty()) {
    auto& [n, i] = todo.back();
    if (i < n->kids.size()) {
      const RoseTree<T>* k = &n->kids[i++];
      todo.push_back({k, 0});
    } else {
      out.push_back(n->rTreeData);
      todo.pop_back();
    }
  }
  return out;
}

// toStarTree: the root's payload with one leaf child per fringe payload, in order. A single
// leaf x gives x with the one child x.
template <class T>
RoseTree<T> toStarTree(const RoseTree<T>& t) {
  std::vector<const T*> leaves = fringeRefs(t);
  std::vector<RoseTree<T>> kids;
  kids.reserve(leaves.size());
  for (const T* p : leaves) kids.emplace_back(*p);
  return RoseTree<T>(t.rTreeData, std::move(kids));
}

namespace detail {

// Builds the image of src under f, node by node in pre-order (root first, children left
// to right); Src is const RoseTree<T> or RoseTree<T> (then payloads are moved into f).
template <class U, class Src, class F>
RoseTree<U> mapRoseTree(F& f, Src& src) {
  RoseTree<U> root;
  std::vector<std::pair<RoseTree<U>*, Src*>> todo{{&root, &src}};
  while (!todo.empty()) {
    auto [dst, from] = todo.back();
    todo.pop_back();
    if constexpr (std::is_const_v<Src>) {
      dst->rTreeData = f(from->rTreeData);
    } else {
      dst->rTreeData = f(std::move(from->rTreeData));
    }
    std::size_t n = from->kids.size();
    dst->kids.resize(n);  // sized once, so the pointers pushed below stay valid
    for (std::size_t i = n; i-- > 0;) todo.push_back({&dst->kids[i], &from->kids[i]});
  }
  return root;
}

}  // namespace detail

// fmap: f applied to every payload, inner ones included; the shape stays. f is applied in
// pre-order. The result's payload type must be default-constructible.
template <class F, class T>
auto fmap(F f, const RoseTree<T>& t) -> RoseTree<std::decay_t<std::invoke_result_t<F&, const T&>>> {
  using U = std::decay_t<std::invoke_result_t<F&, const T&>>;
  return detail::mapRoseTree<U>(f, t);
}
// The same over a tree that is no longer needed: payloads are handed to f as rvalues.
template <class F, class T>
  requires(!std::is_lvalue_reference_v<T>)
auto fmap(F f, RoseTree<T>&& t) -> RoseTree<std::decay_t<std::invoke_result_t<F&, T&&>>> {
  using U = std::decay_t<std::invoke_result_t<F&, T&&>>;
  RoseTree<T> src(std::move(t));
  return detail::mapRoseTree<U>(f, src);
}

// rebuildUpCarrying: the tree of the same shape whose payloads are computed bottom-up,
// where every node also hands a value of type A to its parent (what the parent needs of it
// besides its rebuilt subtree). f(old payload, the rebuilt children, the children's values)
// returns (new payload, the node's value); f may move from the values, which are dropped
// once their parent is built, and the root's value is dropped. Children are handled before
// their parent, left to right, on an explicit stack.
template <class U, class A, class T, class F>
RoseTree<U> rebuildUpCarrying(const RoseTree<T>& t, F&& f) {
  struct Frame {
    const RoseTree<T>* node;
    std::size_t next = 0;
    std::vector<RoseTree<U>> kids;
    std::vector<A> values;  // stays empty when A carries nothing
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{&t, 0, {}, {}});
  RoseTree<U> result;
  while (!stack.empty()) {
    Frame& fr = stack.back();
    if (fr.next < fr.node->kids.size()) {
      const RoseTree<T>* child = &fr.node->kids[fr.next++];
      stack.push_back(Frame{child, 0, {}, {}});
      continue;
    }
    auto [payload, value] = f(fr.node->rTreeData, static_cast<const std::vector<RoseTree<U>>&>(fr.kids), fr.values);
    RoseTree<U> built(std::move(payload), std::move(fr.kids));
    stack.pop_back();
    if (stack.empty()) {
      result = std::move(built);
    } else {
      stack.back().kids.push_back(std::move(built));
      if constexpr (!std::is_empty_v<A>) stack.back().values.push_back(std::move(value));
    }
  }
  return result;
}

// rebuildUp: the tree of the same shape whose payloads are computed bottom-up: a node's new
// payload is f(its old payload, its already rebuilt children). Children are handled before
// their parent, left to right, on an explicit stack.
template <class U, class T, class F>
RoseTree<U> rebuildUp(const RoseTree<T>& t, F&& f) {
  struct Nothing {};
  return rebuildUpCarrying<U, Nothing>(t, [&](const T& own, const std::vector<RoseTree<U>>& kids, std::vector<Nothing>&) {
    return std::pair<U, Nothing>(f(own, kids), Nothing{});
  });
}

// ---------------------------------------------------------------------------------------
// Rose tree text form:
//   RoseTree {rTreeData = <payload>, kids = [<tree>,<tree>,...]}
// with "kids = []" at a leaf, each payload and child at precedence 0, and the whole record
// in parentheses when written at precedence 11 or more.

// Writes t; payload(o, value) writes one payload at precedence 0. Streams into o as it goes
// (a TextOut with a sink never holds the whole text).
template <class T, class W>
void writeRoseTree(TextOut& o, const RoseTree<T>& t, int prec, W&& payload) {
  if (prec >= 11) o.put('(');
  // (node, index of the next child to write)
  std::vector<std::pair<const RoseTree<T>*, std::size_t>> todo;
  auto open = [&](const RoseTree<T>* n) {
    o.put("RoseTree {rTreeData = ");
    payload(o, n->rTreeData);
    if (n->kids.empty()) {
      o.put(", kids = []}");
      return false;
    }
    o.put(", kids = [");
    todo.push_back({n, 0});
    return true;
  };
  const RoseTree<T>* next = &t;
  for (;;) {
    if (next && open(next)) {
      next = &todo.back().first->kids[0];
      todo.back().second = 1;
      continue;
    }
    next = nullptr;
    // A subtree is complete: go on with its next sibling, or close its parents.
    while (!todo.empty()) {
      auto& [n, i] = todo.back();
      if (i < n->kids.size()) {
        o.put(',');
        next = &n->kids[i++];
        break;
      }
      o.put("]}");
      todo.pop_back();
    }
    if (!next) break;
  }
  if (prec >= 11) o.put(')');
}

// Reads a tree in the layout above at precedence prec (accepted at 11 or less), with any
// number of enclosing parentheses around every tree and every list of children and
// whitespace between all tokens. payload(r, value) reads one payload at precedence 0. Both
// fields are required, in order; an empty element or trailing comma among the children is
// rejected. Nesting is kept on an explicit stack. On false, out is unspecified.
template <class T, class P>
bool readRoseTree(Reader& r, int prec, RoseTree<T>& out, P&& payload) {
  struct Frame {
    RoseTree<T> node;
    std::size_t recordParens;  // "(" around the record
    std::size_t listParens;    // "(" around its list of children
  };
  std::vector<Frame> stack;
  for (;;) {
    // On entry: at the start of a tree (the root at prec, a child at precedence 0).
    std::size_t rp = r.openParens();
    int p = rp ? 0 : (stack.empty() ? prec : 0);
    if (p > 11) return false;
    Frame f{RoseTree<T>(), rp, 0};
    if (!r.ident("RoseTree") || !r.punct('{') || !r.field("rTreeData") || !payload(r, f.node.rTreeData) ||
        !r.punct(',') || !r.field("kids"))
      return false;
    f.listParens = r.openParens();
    if (!r.punct('[')) return false;
    stack.push_back(std::move(f));
    if (!r.peekPunct(']')) continue;  // a first child follows
    r.punct(']');
    // On entry: the "]" of the top frame's children is consumed; close finished trees until
    // a "," announces another sibling.
    for (;;) {
      Frame& top = stack.back();
      if (!r.closeParens(top.listParens) || !r.punct('}') || !r.closeParens(top.recordParens)) return false;
      RoseTree<T> done = std::move(top.node);
      stack.pop_back();
      if (stack.empty()) {
        out = std::move(done);
        return true;
      }
      stack.back().node.kids.push_back(std::move(done));
      if (r.peekPunct(',')) {
        r.punct(',');
        break;  // read the next sibling
      }
      if (!r.punct(']')) return false;
    }
  }
}

template <class T>
struct Show<RoseTree<T>> {
  static void write(TextOut& o, const RoseTree<T>& t, int prec) {
    writeRoseTree(o, t, prec, [](TextOut& out, const T& v) { show(out, v, 0); });
  }
};

template <class T>
struct Read<RoseTree<T>> {
  static bool read(Reader& r, int prec, RoseTree<T>& t) {
    return readRoseTree(r, prec, t, [](Reader& rd, T& v) { return readValue(rd, 0, v); });
  }
};

}  // namespace quorix
