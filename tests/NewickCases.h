// The Newick reader's test vocabulary, shared by the tests of both grammars: the expected
// lines of its messages, the whole message text, and a case of text with its outcome.
#pragma once

#include <string>

namespace quorix::test::newick {

inline const std::string E1 = "expecting \"(\", identifier or \";\"";
inline const std::string E2 = "expecting letter, digit, \"_\" or \";\"";
inline const std::string E3 = "expecting \";\"";
inline const std::string E4 = "expecting \"(\", identifier, \",\" or \")\"";
inline const std::string E5 = "expecting letter, digit, \"_\", \",\" or \")\"";
inline const std::string E6 = "expecting \",\" or \")\"";

inline std::string err(int column, const std::string& unexpected, const std::string& expecting) {
  return "(line 1, column " + std::to_string(column) + "):\nunexpected " + unexpected + "\n" + expecting;
}

struct Case {
  const char* name;
  std::string text;
  std::string expected;  // the tree's picture, or the error text
  bool ok;
};

}  // namespace quorix::test::newick
