#include "GetOpt.h"

#include <algorithm>

#include "Utf8.h"

namespace quorix {

namespace {

// The byte length of the character at word[pos] and the character itself. A byte that does not
// begin a well-formed UTF-8 sequence is a character of its own, outside Unicode, so it matches
// no option letter and is repeated unchanged in messages. A byte escape (a byte the
// locale's encoding could not decode) is one character too.
std::pair<std::size_t, char32_t> charAt(std::string_view word, std::size_t pos) {
  if (int b = utf8::byteEscapeAt(word, pos); b >= 0) return {3, 0xDC00u + static_cast<char32_t>(b)};
  unsigned char c = static_cast<unsigned char>(word[pos]);
  std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  std::string_view piece = word.substr(pos, len);
  if (piece.size() == len && utf8::validPrefix(piece) == len) {
    std::size_t p = 0;
    return {len, utf8::next(piece, p)};
  }
  return {1, 0x110000u + c};
}

std::string requiresMessage(const std::string& opt, const std::string& valueName) {
  return "option `" + opt + "' requires an argument " + valueName + "\n";
}

std::string noArgMessage(const std::string& opt) { return "option `" + opt + "' doesn't allow an argument\n"; }

std::string unrecognisedMessage(std::string_view opt) { return "unrecognized option `" + std::string(opt) + "'\n"; }

std::string ambiguousMessage(const std::string& opt, const std::vector<OptionShape>& table,
                             const std::vector<std::size_t>& candidates) {
  std::vector<OptionShape> listed;
  for (std::size_t i : candidates) listed.push_back(table[i]);
  return layoutRows("option `" + opt + "' is ambiguous; could be one of:", listed);
}

// name is a prefix of longName that ends on one of its character boundaries.
bool isNamePrefix(std::string_view name, std::string_view longName) {
  if (longName.substr(0, name.size()) != name) return false;
  // Continuation bytes have the form 10xxxxxx, so a name stopping inside a multi-byte character is
  // no prefix. An empty name, as in "--=x", is a prefix of every well-formed long name.
  return name.size() == longName.size() || (static_cast<unsigned char>(longName[name.size()]) & 0xC0) != 0x80;
}

// The scan state: words still to examine (a short group's rest is pushed back as a word of
// its own), and the two message lists kept apart until the end.
struct Scanner {
  const std::vector<OptionShape>& table;
  std::vector<std::string> pending;  // words to examine, the next one last
  ScanResult result;
  std::vector<std::string> unrecognised;

  bool nextWord(std::string& w) {
    if (pending.empty()) return false;
    w = std::move(pending.back());
    pending.pop_back();
    return true;
  }

  // On entry: word is "--" followed by a non-empty rest.
  void longOption(const std::string& word) {
    std::string_view rest = std::string_view(word).substr(2);
    std::size_t eq = rest.find('=');
    // Only the first '=' divides: "--out=a=b" gives the name "out" and the value "a=b". "--out="
    // attaches an empty value, which differs from attaching none.
    std::string name(rest.substr(0, eq));
    std::optional<std::string> attached;
    if (eq != std::string_view::npos) attached = std::string(rest.substr(eq + 1));

    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < table.size(); ++i)
      for (const auto& ln : *table[i].longNames)
        if (ln == name) {
          candidates.push_back(i);
          // One match per option is enough; an option listed twice would look ambiguous with
          // itself.
          break;
        }
    // Prefixes count only when no name matches exactly, so with "in" and "input" in the table
    // "--in" is not ambiguous.
    if (candidates.empty())
      for (std::size_t i = 0; i < table.size(); ++i)
        for (const auto& ln : *table[i].longNames)
          if (isNamePrefix(name, ln)) {
            candidates.push_back(i);
            break;
          }

    const std::string opt = "--" + name;
    if (candidates.empty()) {
      unrecognised.push_back(unrecognisedMessage(word));
    } else if (candidates.size() > 1) {
      result.messages.push_back(ambiguousMessage(opt, table, candidates));
    } else {
      std::size_t i = candidates[0];
      if (table[i].kind == ArgKind::None) {
        if (attached) result.messages.push_back(noArgMessage(opt));
        else result.recognised.push_back({i, std::nullopt});
      } else if (attached) {
        result.recognised.push_back({i, std::move(attached)});
      } else {
        std::string value;
        // The next word is taken as the value whatever it looks like, even "--" or "-x".
        if (nextWord(value)) result.recognised.push_back({i, std::move(value)});
        else result.messages.push_back(requiresMessage(opt, *table[i].valueName));
      }
    }
  }

  // On entry: word is "-" followed by at least one character that is not a lone "-".
  void shortGroup(const std::string& word) {
    auto [len, letter] = charAt(word, 1);
    const std::string opt = word.substr(0, 1 + len);
    std::string rest = word.substr(1 + len);

    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < table.size(); ++i) {
      const auto& letters = *table[i].shortLetters;
      if (std::find(letters.begin(), letters.end(), letter) != letters.end()) candidates.push_back(i);
    }

    if (candidates.empty()) {
      unrecognised.push_back(unrecognisedMessage(opt));
      // The rest is examined afresh as a word: "-abc" goes on as "-bc", and "-a-b" as the long
      // option "--b".
      if (!rest.empty()) pending.push_back("-" + rest);
    } else if (candidates.size() > 1) {
      // An ambiguous letter discards the rest of its group.
      result.messages.push_back(ambiguousMessage(opt, table, candidates));
    } else {
      std::size_t i = candidates[0];
      if (table[i].kind == ArgKind::None) {
        result.recognised.push_back({i, std::nullopt});
        if (!rest.empty()) pending.push_back("-" + rest);
      } else if (!rest.empty()) {
        // The whole rest is the value, so "-ofile" gives "file" and "-o=file" keeps the '='.
        result.recognised.push_back({i, std::move(rest)});
      } else {
        std::string value;
        if (nextWord(value)) result.recognised.push_back({i, std::move(value)});
        else result.messages.push_back(requiresMessage(opt, *table[i].valueName));
      }
    }
  }

  void run() {
    std::string w;
    while (nextWord(w)) {
      // This must come before the tests below, since "--" would otherwise reach shortGroup as the
      // letter '-'. The word itself is dropped.
      if (w == "--") break;
      if (w.size() > 2 && w[0] == '-' && w[1] == '-') {
        longOption(w);
      } else if (w.size() > 1 && w[0] == '-') {
        shortGroup(w);
      } else {
        // A lone "-" and an empty word also land here; every later word is then positional, even
        // one beginning with '-'.
        result.positional.push_back(std::move(w));
        break;
      }
    }
    while (nextWord(w)) result.positional.push_back(std::move(w));
    for (auto& m : unrecognised) result.messages.push_back(std::move(m));
  }
};

// Width counts characters, not bytes, and must be at least the length of s, or the unsigned
// subtraction wraps.
std::string padded(const std::string& s, std::size_t width) {
  return s + std::string(width - utf8::length(s), ' ');
}

}  // namespace

ScanResult scanWords(const std::vector<OptionShape>& table, const std::vector<std::string>& words) {
  // Reversed, so that popping from the back yields the words in their original order.
  Scanner s{table, {words.rbegin(), words.rend()}, {}, {}};
  s.run();
  return std::move(s.result);
}

std::string layoutRows(std::string_view header, const std::vector<OptionShape>& table) {
  struct Row {
    std::string shortCol, longCol, text;
  };
  std::vector<Row> rows;
  for (const auto& o : table) {
    const bool value = o.kind == ArgKind::Required;
    std::string shortCol, longCol;
    for (char32_t c : *o.shortLetters) {
      if (!shortCol.empty()) shortCol += ", ";
      shortCol += '-';
      utf8::append(shortCol, c);
      if (value) shortCol += " " + *o.valueName;
    }
    for (const auto& n : *o.longNames) {
      if (!longCol.empty()) longCol += ", ";
      longCol += "--" + n;
      if (value) longCol += "=" + *o.valueName;
    }
    const auto& lines = *o.description;
    if (lines.empty()) {
      rows.push_back({shortCol, longCol, ""});
      continue;
    }
    rows.push_back({shortCol, longCol, lines[0]});
    // Further description lines get empty option columns, which padding turns into an indent under
    // the first line.
    for (std::size_t k = 1; k < lines.size(); ++k) rows.push_back({"", "", lines[k]});
  }
  // Widths need every row first; as maxima they also meet the precondition of padded.
  std::size_t shortWidth = 0, longWidth = 0;
  for (const auto& r : rows) {
    shortWidth = std::max(shortWidth, utf8::length(r.shortCol));
    longWidth = std::max(longWidth, utf8::length(r.longCol));
  }
  std::string text(header);
  text += '\n';
  for (const auto& r : rows) {
    text += "  " + padded(r.shortCol, shortWidth) + "  " + padded(r.longCol, longWidth) + "  " + r.text;
    text += '\n';
  }
  return text;
}

}  // namespace quorix
