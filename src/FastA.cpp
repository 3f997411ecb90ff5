// FastA: cutting FastA text into records.
//
// The cutter looks for the separator "\n>" with memchr on '>' (rare in sequence text) and
// checks the byte before it, so it touches each byte of a sequence line about once.
#include "FastA.h"

#include <algorithm>
#include <cstring>

namespace quorix {

namespace {

// The text with every '\n' removed, appended to out.
void appendWithoutNewlines(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!nl) {
      out.append(p, end);
      break;
    }
    out.append(p, nl);
    p = nl + 1;
  }
}

}  // namespace

FastA FastA::fromLines(const std::vector<std::string_view>& lines) {
  FastA f;
  if (lines.empty()) {
    f.headerError_ = kHeadEmpty;
    f.sequenceError_ = kTailEmpty;
    return f;
  }
  f.header_.assign(lines[0]);
  if (lines.size() == 1) {
    f.sequenceError_ = kFoldr1Empty;
    return f;
  }
  std::size_t n = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) n += lines[i].size();
  f.sequence_.reserve(n);
  for (std::size_t i = 1; i < lines.size(); ++i) f.sequence_.append(lines[i]);
  return f;
}

FastA laxRecord(std::string_view text) {
  FastA f;
  std::size_t n = text.size(), p = 0;
  while (p < n && text[p] == '\n') ++p;  // empty lines before the header
  if (p == n) {
    f.headerError_ = kHeadEmpty;
    f.sequenceError_ = kTailEmpty;
    return f;
  }
  std::size_t e = text.find('\n', p);
  if (e == std::string_view::npos) e = n;
  f.header_.assign(text.substr(p, e - p));
  // The non-empty lines after the header, joined: the rest without its newlines.
  std::string_view rest = text.substr(e);
  if (rest.find_first_not_of('\n') == std::string_view::npos) {
    f.sequenceError_ = kFoldr1Empty;
    return f;
  }
  f.sequence_.reserve(rest.size());
  appendWithoutNewlines(f.sequence_, rest);
  return f;
}

std::vector<std::string_view> laxStr2list(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t p = 0;
  for (;;) {
    std::size_t e = text.find('\n', p);
    std::size_t end = e == std::string_view::npos ? text.size() : e;
    if (end > p) lines.push_back(text.substr(p, end - p));
    if (e == std::string_view::npos) break;
    p = e + 1;
  }
  return lines;
}

FastA strToRecord(const LineSplitter& splitter, std::string_view text) {
  return FastA::fromLines(splitter(text));
}

std::vector<FastA> toFastaRecordsWith(std::string_view separator, const LineSplitter& splitter,
                                      std::string_view text) {
  std::vector<FastA> records;
  if (separator.empty()) {
    // The empty separator occurs before every character: the first piece is empty and
    // every character (code point) is a piece of its own.
    std::size_t p = 0;
    while (p < text.size()) {
      std::size_t b = p;
      unsigned char c = static_cast<unsigned char>(text[p]);
      p += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      records.push_back(strToRecord(splitter, text.substr(b, p - b)));
    }
    return records;
  }
  std::size_t cut = text.find(separator);
  while (cut != std::string_view::npos) {
    std::size_t b = cut + separator.size();
    cut = text.find(separator, b);
    std::size_t e = cut == std::string_view::npos ? text.size() : cut;
    records.push_back(strToRecord(splitter, text.substr(b, e - b)));
  }
  return records;
}

std::vector<FastA> toFastARecords(std::string_view text) {
  std::vector<FastA> records;
  FastAReader reader(FastAReader::View{}, text);
  while (auto r = reader.next()) records.push_back(std::move(*r));
  return records;
}

// ---------------------------------------------------------------------------------------
// FastAReader
//
// Invariants: data_[start_, ...) is the unfinished record's text; no separator begins in
// [start_, scan_). In stream mode data_ views buf_ and everything before start_ may be
// dropped.

FastAReader::FastAReader(TextInput input) : input_(std::make_unique<TextInput>(std::move(input))) {}

FastAReader::FastAReader(std::string text) : buf_(std::move(text)), data_(buf_), eof_(true) {}

FastAReader::FastAReader(View, std::string_view text) : data_(text), eof_(true) {}

FastAReader::FastAReader(FastAReader&& o) noexcept { *this = std::move(o); }

FastAReader& FastAReader::operator=(FastAReader&& o) noexcept {
  if (this == &o) return *this;
  bool own = o.data_.data() == o.buf_.data();
  std::size_t len = o.data_.size();
  input_ = std::move(o.input_);
  buf_ = std::move(o.buf_);
  data_ = own ? std::string_view(buf_.data(), len) : o.data_;
  start_ = o.start_;
  scan_ = o.scan_;
  eof_ = o.eof_;
  inRecords_ = o.inRecords_;
  done_ = o.done_;
  o.data_ = {};
  o.done_ = true;
  return *this;
}

FastAReader::~FastAReader() = default;

bool FastAReader::fill() {
  if (eof_) return false;
  std::string_view piece = input_->next();
  if (piece.empty()) {
    eof_ = true;
    return false;
  }
  buf_.append(piece);
  data_ = buf_;
  return true;
}

void FastAReader::dropBefore(std::size_t keep) {
  if (keep == 0) return;
  buf_.erase(0, keep);
  data_ = buf_;
  start_ -= keep;
  scan_ -= keep;
}

// The position of the '\n' of the first "\n>" whose '\n' is at or after from, or npos.
std::size_t FastAReader::findSeparator(std::size_t from) const {
  const char* base = data_.data();
  std::size_t n = data_.size();
  std::size_t p = from + 1;  // where the '>' may stand
  while (p < n) {
    const void* hit = std::memchr(base + p, '>', n - p);
    if (!hit) return std::string_view::npos;
    p = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    if (base[p - 1] == '\n') return p - 1;
    ++p;
  }
  return std::string_view::npos;
}

// Skips the text before the first record. The text counts as if a newline stood before
// it, so a '>' as its very first character opens a record.
bool FastAReader::findFirstRecord() {
  while (data_.empty()) {
    if (!fill()) return false;
  }
  if (data_[0] == '>') {
    start_ = scan_ = 1;
    return true;
  }
  scan_ = 0;
  for (;;) {
    std::size_t q = findSeparator(scan_);
    if (q != std::string_view::npos) {
      start_ = scan_ = q + 2;
      return true;
    }
    if (eof_) return false;
    // Only the last character can still begin a separator; drop the rest.
    start_ = scan_ = data_.size() - 1;
    if (input_) dropBefore(start_);
    if (!fill() && data_.empty()) return false;
  }
}

std::optional<FastA> FastAReader::next() {
  if (done_) return std::nullopt;
  if (!inRecords_) {
    if (!findFirstRecord()) {
      done_ = true;
      return std::nullopt;
    }
    inRecords_ = true;
  }
  for (;;) {
    std::size_t q = findSeparator(scan_);
    if (q != std::string_view::npos) {
      FastA f = laxRecord(data_.substr(start_, q - start_));
      start_ = scan_ = q + 2;
      return f;
    }
    if (eof_) {
      FastA f = laxRecord(data_.substr(start_));
      done_ = true;
      return f;
    }
    // The record goes on past what is here; a separator may yet begin at the last character.
    scan_ = data_.size() > start_ ? data_.size() - 1 : start_;
    if (input_) dropBefore(start_);
    fill();
  }
}

}  // namespace quorix
