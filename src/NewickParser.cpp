#include "NewickParser.h"

#include <optional>

#include "Unicode.h"
#include "Utf8.h"

namespace quorix {

namespace {

// Labels of the expected items.
constexpr const char* kOpen = "\"(\"";
constexpr const char* kClose = "\")\"";
constexpr const char* kComma = "\",\"";
constexpr const char* kSemicolon = "\";\"";
constexpr const char* kUnderscore = "\"_\"";
constexpr const char* kIdentifier = "identifier";
constexpr const char* kLetter = "letter";
constexpr const char* kDigit = "digit";

bool isNameChar(char32_t c) { return (c >= '0' && c <= '9') || c == '_' || unicode::isLetter(c); }

// Reads code points from pieces of text, pulling the next piece only when the current one is
// used up. column is 1 + the number of characters accepted; the line never changes, since
// no newline is ever accepted.
class Cursor {
 public:
  explicit Cursor(const std::function<std::string_view()>& next) : next_(next) {}

  // The next character, or nothing at the end of the input.
  std::optional<char32_t> peek() {
    if (!have_) {
      while (pos_ == piece_.size()) {
        if (end_) return std::nullopt;
        piece_ = next_();
        pos_ = 0;
        if (piece_.empty()) end_ = true;
      }
      std::size_t p = pos_;
      c_ = utf8::next(piece_, p);
      len_ = p - pos_;
      have_ = true;
    }
    return c_;
  }

  // Moves past the character that peek() gave.
  void accept() {
    pos_ += len_;
    have_ = false;
    ++column_;
  }

  std::int64_t column() const { return column_; }

 private:
  const std::function<std::string_view()>& next_;
  std::string_view piece_;
  std::size_t pos_ = 0;
  bool end_ = false;
  bool have_ = false;
  char32_t c_ = 0;
  std::size_t len_ = 0;
  std::int64_t column_ = 1;
};

// Where the reading of a node stopped.
enum class Stop {
  Begin,      // where the node begins: it is a leaf with the empty name
  InName,     // after one or more characters of its name
  AfterClose  // right after the ')' that closes it
};

// What the node at the stopping place could still accept.
void stillAccepts(Stop s, std::vector<std::string>& out) {
  switch (s) {
    case Stop::Begin:
      out.insert(out.end(), {kOpen, kIdentifier});
      break;
    case Stop::InName:
      out.insert(out.end(), {kLetter, kDigit, kUnderscore});
      break;
    case Stop::AfterClose:
      break;
  }
}

ParseError stopAt(Cursor& cur, std::optional<char32_t> c, std::vector<std::string> expected) {
  ParseError e;
  e.column = cur.column();
  e.found.push_back(c ? quotedChar(*c) : std::string());
  e.expected = std::move(expected);
  return e;
}

// On entry: at the start of a node that is not '('. Accepts the longest run of name
// characters; on exit c is the character after it.
std::string readName(Cursor& cur, std::optional<char32_t>& c) {
  std::string name;
  while (c && isNameChar(*c)) {
    utf8::append(name, *c);
    cur.accept();
    c = cur.peek();
  }
  return name;
}

template <class T>
Parsed<T> failed(ParseError e) {
  Parsed<T> r;
  r.error = std::move(e);
  return r;
}

template <class T>
Parsed<T> succeeded(T v) {
  Parsed<T> r;
  r.ok = true;
  r.value = std::move(v);
  return r;
}

Parsed<RoseTree<std::string>> roseTree(Cursor& cur) {
  using Tree = RoseTree<std::string>;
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

// A piece source that delivers text once.
std::function<std::string_view()> once(std::string_view text) {
  return [text, done = false]() mutable -> std::string_view {
    if (done) return {};
    done = true;
    return text;
  };
}

}  // namespace

std::string quotedChar(char32_t c) {
  TextOut o;
  writeString(o, utf8::encode(c));
  return std::move(o.str());
}

std::string errorText(const ParseError& e) {
  std::string t = "(line " + std::to_string(e.line) + ", column " + std::to_string(e.column) + "):";
  if (!e.found.empty()) t += "\nunexpected " + (e.found[0].empty() ? std::string("end of input") : e.found[0]);
  std::vector<const std::string*> labels;
  for (const auto& x : e.expected) {
    if (x.empty()) continue;
    bool seen = false;
    for (const std::string* y : labels) seen = seen || *y == x;
    if (!seen) labels.push_back(&x);
  }
  if (!labels.empty()) {
    t += "\nexpecting ";
    for (std::size_t i = 0; i < labels.size(); ++i) {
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

Parsed<BinaryTree<std::string>> parseBifurcatingTree(std::string_view text) {
  auto next = once(text);
  Cursor cur(next);
  return bifurcatingTree(cur);
}

}  // namespace quorix
