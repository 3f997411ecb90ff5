// NewickParserExtras: the Newick reader's pieces that neither program calls: the two-child
// grammar, which builds a BinaryTree, and the diagnostic printer.
#include "NewickParserExtras.h"

#include <optional>

#include "NewickParserDetail.h"

namespace quorix {

using namespace newick;

namespace {

Parsed<BinaryTree<std::string>> bifurcatingTree(Cursor& cur) {
  using Tree = BinaryTree<std::string>;
  struct Frame {
    Tree left;
    bool haveLeft = false;
  };
  std::vector<Frame> open;
  for (;;) {
    // On entry: at the start of a node.
    std::optional<char32_t> c = cur.peek();
    if (c == U'(') {
      cur.accept();
      open.emplace_back();
      continue;
    }
    std::string name = readName(cur, c);
    Stop stop = name.empty() ? Stop::Begin : Stop::InName;
    Tree node = Tree::Leaf(std::move(name));
    // On entry: node is complete and c is the character after it.
    for (;;) {
      std::vector<std::string> exp;
      stillAccepts(stop, exp);
      if (open.empty()) {
        if (c == U';') return succeeded(std::move(node));
        exp.push_back(kSemicolon);
        return failed<Tree>(stopAt(cur, c, std::move(exp)));
      }
      Frame& f = open.back();
      if (!f.haveLeft) {
        if (c != U',') {
          exp.push_back(kComma);
          return failed<Tree>(stopAt(cur, c, std::move(exp)));
        }
        cur.accept();
        f.left = std::move(node);
        f.haveLeft = true;
        break;
      }
      if (c != U')') {
        exp.push_back(kClose);
        return failed<Tree>(stopAt(cur, c, std::move(exp)));
      }
      cur.accept();
      node = Tree::Node(std::string(), std::move(f.left), std::move(node));
      open.pop_back();
      stop = Stop::AfterClose;
      c = cur.peek();
    }
  }
}

}  // namespace

Parsed<BinaryTree<std::string>> parseBifurcatingTree(std::string_view text) {
  auto next = once(text);
  Cursor cur(next);
  return bifurcatingTree(cur);
}

}  // namespace quorix
