// FastA: records of header and sequence, and the reader that cuts FastA text into them.
//
// A record starts at every line that begins with '>' (text before the first such line is
// ignored); its first non-empty line after the '>' is the header and its further non-empty
// lines, joined unchanged, are the sequence. Only '\n' ends a line: carriage returns,
// blanks and every other character stay. Nothing is checked; a record whose lines are too
// few fails only when the missing field is asked for, with the message of the list
// operation that would fail (see FastA::header and FastA::sequence).
//
// The reader is a stream: FastAReader pulls decoded text from a file (TextInput) or works
// over a string, and delivers one record at a time, reading only as far as the records
// asked for so far need. So results for earlier records can be written before a later
// record's fault or undecodable bytes end the run.
//
// Contents: FastA, LineSplitter, laxStr2list, strToRecord, toFastaRecordsWith (the general
// cutter), toFastARecords, FastAReader. The second line splitter, the text form, the file
// reader and the sample texts, which neither program uses, are in FastAExtras.h.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Fatal.h"
#include "TextIO.h"

namespace quorix {

class FastA;
FastA laxRecord(std::string_view text);

// One record. Its text is held once: header and sequence are built when the record is
// made, and a field that its lines cannot give keeps only the message it fails with.
class FastA {
 public:
  // The record with both fields given; it cannot fail.
  FastA(std::string header, std::string sequence)
      : header_(std::move(header)), sequence_(std::move(sequence)) {}

  // A record from its list of lines (strToRecord): header = the first line, sequence = the
  // later lines joined. With no line, header fails with "Prelude.head: empty list" and
  // sequence with "Prelude.tail: empty list"; with one line, sequence fails with
  // "Prelude.foldr1: empty list".
  static FastA fromLines(const std::vector<std::string_view>& lines);

  // The fields; fatal when the record's lines cannot give them. The rvalue forms move the
  // text out (for callers that take the record apart).
  const std::string& header() const& {
    if (headerError_) fatal(headerError_);
    return header_;
  }
  std::string header() && {
    if (headerError_) fatal(headerError_);
    return std::move(header_);
  }
  const std::string& sequence() const& {
    if (sequenceError_) fatal(sequenceError_);
    return sequence_;
  }
  std::string sequence() && {
    if (sequenceError_) fatal(sequenceError_);
    return std::move(sequence_);
  }

 private:
  friend FastA laxRecord(std::string_view text);
  FastA() = default;
  std::string header_;
  std::string sequence_;
  const char* headerError_ = nullptr;    // the message header() fails with, if any
  const char* sequenceError_ = nullptr;  // the message sequence() fails with, if any
};

// A line splitter: a record's text to its lines (views into that text).
using LineSplitter = std::function<std::vector<std::string_view>(std::string_view)>;

// Splits at every '\n' and drops the empty lines (a line of blanks or a lone '\r' stays).
std::vector<std::string_view> laxStr2list(std::string_view text);

// A record from its text: strToRecord(splitter, text) = FastA::fromLines(splitter(text)).
FastA strToRecord(const LineSplitter& splitter, std::string_view text);

// The general cutter: cuts text at every occurrence of separator (empty pieces kept), drops
// the first piece and makes one record of each remaining piece with strToRecord and
// splitter, in order. An empty separator cuts before every character.
std::vector<FastA> toFastaRecordsWith(std::string_view separator, const LineSplitter& splitter,
                                      std::string_view text);

// All records of a FastA text: the general cutter with the separator "\n>", laxStr2list, and
// a newline put in front of the text (so a '>' at its very start opens a record). Cost
// O(length of text).
std::vector<FastA> toFastARecords(std::string_view text);

// The records of a FastA text, delivered one at a time. Equivalent to toFastARecords, but
// it reads input only until the record asked for is complete (the next "\n>" or the end of
// the text has been seen), and holds only the unfinished record's text.
class FastAReader {
 public:
  // Reads from a file; decode errors surface (as thrown by TextInput) when reached.
  explicit FastAReader(TextInput input);
  // Works over a text that it keeps.
  explicit FastAReader(std::string text);
  FastAReader(FastAReader&&) noexcept;
  FastAReader& operator=(FastAReader&&) noexcept;
  ~FastAReader();

  // The next record, or nothing when the text is exhausted.
  std::optional<FastA> next();

 private:
  struct View {};
  FastAReader(View, std::string_view text);  // over a text the caller keeps
  friend std::vector<FastA> toFastARecords(std::string_view text);

  bool fill();  // appends the next decoded piece; false at end of input
  void dropBefore(std::size_t keep);
  std::size_t findSeparator(std::size_t from) const;
  bool findFirstRecord();

  std::unique_ptr<TextInput> input_;  // null when working over a string
  std::string buf_;                   // text not yet cut (own text or pulled pieces)
  std::string_view data_;             // the text being cut: buf_ or the caller's text
  std::size_t start_ = 0;             // where the current record's text begins in data_
  std::size_t scan_ = 0;              // where the search for its end resumes
  bool eof_ = false;                  // data_ holds all the remaining text
  bool inRecords_ = false;            // the first record's start has been found
  bool done_ = false;
};

// Makes one record of a record's text as strToRecord(laxStr2list, text) does, without
// building the list of lines.
FastA laxRecord(std::string_view text);

}  // namespace quorix
