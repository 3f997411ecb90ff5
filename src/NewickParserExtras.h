// NewickParserExtras: the Newick reader's pieces that neither program calls.
//
// The two-child grammar builds a BinaryTree: a node is "(" node "," node ")" or a name, and
// ';' ends the whole tree. Names, positions and the error model are those of the rose-tree
// grammar (NewickParser.h), except that every place expects what it alone needs next: ";"
// for the whole tree, "," after a left subtree, ")" after a right one.
//
// Contents: parseBifurcatingTree(), runText() / run() (diagnostic printer).
#pragma once

#include <string>
#include <string_view>

#include "NewickParser.h"
#include "Notation.h"
#include "TextIO.h"
#include "TreesBinary.h"

namespace quorix {

// The two-child grammar: "(" node "," node ")" or a name, then ';' for the whole tree.
Parsed<BinaryTree<std::string>> parseBifurcatingTree(std::string_view text);

// The diagnostic printer's text: the tree's text form and a newline, or "parse error at "
// followed by the error's text form and a newline.
template <class T>
std::string runText(Parsed<T> (*parser)(std::string_view), std::string_view text) {
  Parsed<T> r = parser(text);
  if (!r.ok) return "parse error at " + errorText(r.error) + "\n";
  return showText(r.value) + "\n";
}

// Writes runText(parser, text) on out.
template <class T>
void run(Parsed<T> (*parser)(std::string_view), std::string_view text, OutStream& out) {
  out.write(runText(parser, text));
}

}  // namespace quorix
