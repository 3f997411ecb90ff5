/*
 * Parses a tree written as nested parentheses, such as (a,b);, keeping an explicit stack of child
 * lists instead of recursing, so nesting does not deepen the call stack. The outer loop starts
 * nodes, and the inner loop hands each finished one to its enclosing list until a comma, the end
 * or an error. Both entry points share this loop, and errorText turns a failure into a message.
 */
#include "NewickParser.h"

#include <optional>

#include "NewickParserDetail.h"
#include "Utf8.h"

namespace quorix {

using namespace newick;

namespace {

Parsed<RoseTree<std::string>> roseTree(Cursor& cur) {
  using Tree = RoseTree<std::string>;
  // For (a,b); the single list grows to a, b; the closing parenthesis turns it into a node and
  // empties the stack, so the semicolon can end the parse.
  std::vector<std::vector<Tree>> open;  // the children read so far of every open '('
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
    Tree node(std::move(name));
    // On entry: node is complete and c is the character after it.
    for (;;) {
      if (open.empty()) {
        // The semicolon is only peeked at, and text after it is not examined here.
        if (c == U';') return succeeded(std::move(node));
        std::vector<std::string> exp;
        stillAccepts(stop, exp);
        exp.push_back(kSemicolon);
        return failed<Tree>(stopAt(cur, c, std::move(exp)));
      }
      std::vector<Tree>& kids = open.back();
      kids.push_back(std::move(node));
      const bool first = kids.size() == 1;
      if (c == U',') {
        cur.accept();
        break;
      }
      if (c == U')') {
        cur.accept();
        // kids refers into open, so its contents must be moved out before pop_back destroys it.
        node = Tree(std::string(), std::move(kids));
        open.pop_back();
        stop = Stop::AfterClose;
        c = cur.peek();
        continue;
      }
      // A later child was read by a repetition whose successful rounds leave no expectations.
      std::vector<std::string> exp;
      if (first) stillAccepts(stop, exp);
      exp.insert(exp.end(), {kComma, kClose});
      return failed<Tree>(stopAt(cur, c, std::move(exp)));
    }
  }
}

}  // namespace

std::string quotedChar(char32_t c) {
  TextOut o;
  writeString(o, utf8::encode(c));
  return std::move(o.str());
}

std::string errorText(const ParseError& e) {
  std::string t = "(line " + std::to_string(e.line) + ", column " + std::to_string(e.column) + "):";
  // No found entry omits this part, while an empty first entry means end of input.
  if (!e.found.empty()) t += "\nunexpected " + (e.found[0].empty() ? std::string("end of input") : e.found[0]);
  std::vector<const std::string*> labels;
  for (const auto& x : e.expected) {
    if (x.empty()) continue;
    bool seen = false;
    for (const std::string* y : labels) seen = seen || *y == x;
    // Keeps first-seen order and drops repeats.
    if (!seen) labels.push_back(&x);
  }
  if (!labels.empty()) {
    t += "\nexpecting ";
    for (std::size_t i = 0; i < labels.size(); ++i) {
      // Three labels read "a, b or c", two read "a or b".
      if (i > 0) t += i + 1 == labels.size() ? " or " : ", ";
      t += *labels[i];
    }
  }
  return t;
}

Parsed<RoseTree<std::string>> parseRoseTree(std::string_view text) { return parseRoseTreePieces(once(text)); }

Parsed<RoseTree<std::string>> parseRoseTreePieces(const std::function<std::string_view()>& next) {
  Cursor cur(next);
  return roseTree(cur);
}

}  // namespace quorix
