// Cutting FastA text into records: layout corner cases (the sample texts among them), the
// failing fields, the general cutter and both splitters, and the reader as a stream over
// files and pipes.
#include "FastA.h"
#include "FastAExtras.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "Fatal.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "TextIO.h"

namespace quorix {
namespace {

using test::outcome;

const std::string kHead = std::string("!") + kHeadEmpty;
const std::string kTail = std::string("!") + kTailEmpty;
const std::string kFoldr1 = std::string("!") + kFoldr1Empty;

struct Rec {
  std::string header, sequence;
  bool operator==(const Rec&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rec& r) {
  return os << "(" << testing::PrintToString(r.header) << ", " << testing::PrintToString(r.sequence) << ")";
}

// Asks for the header first, then the sequence.
Rec seen(const FastA& f) {
  return {outcome([&] { return f.header(); }), outcome([&] { return f.sequence(); })};
}

std::vector<Rec> seenAll(const std::vector<FastA>& v) {
  std::vector<Rec> out;
  for (const auto& f : v) out.push_back(seen(f));
  return out;
}

std::vector<Rec> drain(FastAReader& r) {
  std::vector<Rec> out;
  while (auto f = r.next()) out.push_back(seen(*f));
  return out;
}

// The general cutter as the reader is defined by it, an independent second implementation.
std::vector<Rec> byDefinition(const std::string& text) {
  return seenAll(toFastaRecordsWith("\n>", laxStr2list, "\n" + text));
}

struct Utf8Locale : ::testing::Test {
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    initTextEncoding();
  }
};

struct LayoutCase {
  const char* name;
  std::string text;
  std::vector<Rec> records;
};

const LayoutCase kLayoutCases[] = {
    {"empty text", "", {}},
    {"no line begins with '>'", "ACGT\n", {}},
    {"final newline", ">A\nAC\nGT\n", {{"A", "ACGT"}}},
    {"no final newline", ">A\nAC\nGT", {{"A", "ACGT"}}},
    {"text before the first record", "junk\n>A\nAC", {{"A", "AC"}}},
    {"leading newline", "\n>A\nAC", {{"A", "AC"}}},
    {"empty lines vanish", ">A\n\nAC\n\n\n>B\nGG", {{"A", "AC"}, {"B", "GG"}}},
    {"'>' inside a line", ">A x>y\nAC", {{"A x>y", "AC"}}},
    {"'>>' starts a header with '>'", ">>A\nAC", {{">A", "AC"}}},
    {"blank before the first '>'", " >A\nAC\n>B\nGG", {{"B", "GG"}}},
    {"empty header line", ">\nA\nCC", {{"A", "CC"}}},
    {"CR LF stays", ">A\r\nAC\r\nGT\r\n", {{"A\r", "AC\rGT\r"}}},
    {"blanks and gaps stay", ">A \nA C-G\n", {{"A ", "A C-G"}}},
    {"non-ASCII characters", ">Caf\xC3\xA9\n\xCE\xB1\xCE\xB2\n", {{"Caf\xC3\xA9", "\xCE\xB1\xCE\xB2"}}},
    {"header without sequence", ">A\nAC\n>B\n", {{"A", "AC"}, {"B", kFoldr1}}},
    {"'>' at the very end", ">A\nAC\n>", {{"A", "AC"}, {kHead, kTail}}},
    {"record of empty lines, then more", ">A\nAC\n>\n\n>B\nGG", {{"A", "AC"}, {kHead, kTail}, {"B", "GG"}}},
    {"lone '>'", ">", {{kHead, kTail}}},
    {"two separators in a row", ">A\n>\n>B\nC", {{"A", kFoldr1}, {kHead, kTail}, {"B", "C"}}},
    {"sample fasta", std::string(fasta), {{"hdr1", "aatt"}, {"hdr2", "ggcc"}, {"hdr3", "gaattc"}}},
    {"sample fasta2", std::string(fasta2), {{"hdr1", "aatt"}, {"hdr2", "ggcc"}, {"hdr3", "gaattc"}}},
    {"sample fasta3", std::string(fasta3), {{"hdr1", "aatt"}, {"hdr2 len > 5", "ggcc"}, {"hdr3", "gaattc"}}},
};

TEST(FastALayout, CutsAsDefined) {
  for (const auto& c : kLayoutCases) {
    EXPECT_EQ(seenAll(toFastARecords(c.text)), c.records) << c.name;
    FastAReader r{std::string(c.text)};
    EXPECT_EQ(drain(r), c.records) << c.name << " (reader over a string)";
    EXPECT_EQ(byDefinition(c.text), c.records) << c.name << " (general cutter)";
  }
}

TEST_F(Utf8Locale, ReaderOverFileCutsAsDefined) {
  test::Scratch dir;
  for (const auto& c : kLayoutCases) {
    FastAReader r(TextInput::open(dir.write("q.fa", c.text)));
    EXPECT_EQ(drain(r), c.records) << c.name;
    EXPECT_FALSE(r.next().has_value()) << c.name;
  }
}

// Which message an empty record gives depends on the field asked for first.
TEST(FastARecord, FailsWhenTheFieldIsFirstAsked) {
  auto recs = toFastARecords(">A\nAC\n>\n>B\n");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(outcome([&] { return recs[1].sequence(); }), kTail);
  EXPECT_EQ(outcome([&] { return recs[1].header(); }), kHead);
  EXPECT_EQ(outcome([&] { return recs[2].header(); }), "B");
  EXPECT_EQ(outcome([&] { return recs[2].sequence(); }), kFoldr1);
  EXPECT_EQ(recs[0].sequence(), "AC");  // earlier records stay usable

  FastA made("h", "");  // the constructor cannot fail, not even with an empty sequence
  EXPECT_EQ(made.header(), "h");
  EXPECT_EQ(made.sequence(), "");
  EXPECT_EQ(outcome([&] { return std::move(recs[1]).header(); }), kHead);
  EXPECT_EQ(std::move(recs[0]).sequence(), "AC");
}

TEST(FastASplitters, LaxAndStrict) {
  using L = std::vector<std::string_view>;
  struct Case {
    std::string text;
    L lax, strict;
  } cases[] = {
      {"a\n\nb\n", {"a", "b"}, {"a", "", "b"}},
      {"a\nb", {"a", "b"}, {"a"}},
      {"", {}, {}},
      {"\n", {}, {""}},
      {" \n\r\n\t", {" ", "\r", "\t"}, {" ", "\r"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(laxStr2list(c.text), c.lax) << testing::PrintToString(c.text);
    EXPECT_EQ(strictStr2list(c.text), c.strict) << testing::PrintToString(c.text);
  }
}

TEST(FastASplitters, StrToRecordWithEitherSplitter) {
  // With the strict splitter empty lines count: a header followed by an empty line has an
  // empty sequence instead of failing, and a text without newline has no line at all.
  EXPECT_EQ(seen(strToRecord(strictStr2list, "A\n\n")), (Rec{"A", ""}));
  EXPECT_EQ(seen(strToRecord(strictStr2list, "A")), (Rec{kHead, kTail}));
  EXPECT_EQ(seen(strToRecord(strictStr2list, "A\nC\nG")), (Rec{"A", "C"}));
  EXPECT_EQ(seen(strToRecord(laxStr2list, "\nA\n\nC\nG")), (Rec{"A", "CG"}));
  EXPECT_EQ(seen(strToRecord(laxStr2list, "A\n\n")), (Rec{"A", kFoldr1}));
}

TEST(FastASplitters, GeneralCutterTakesAnySeparator) {
  // No newline is put in front here, so a leading separator is needed for a first record.
  EXPECT_EQ(seenAll(toFastaRecordsWith("\n>", laxStr2list, ">A\nC\n>B\nG")), (std::vector<Rec>{{"B", "G"}}));
  EXPECT_EQ(seenAll(toFastaRecordsWith("@", laxStr2list, "x@A\nC@@B\nG\n")),
            (std::vector<Rec>{{"A", "C"}, {kHead, kTail}, {"B", "G"}}));
  EXPECT_EQ(seenAll(toFastaRecordsWith("", laxStr2list, "a\n\xC3\xA9")),
            (std::vector<Rec>{{"a", kFoldr1}, {kHead, kTail}, {"\xC3\xA9", kFoldr1}}));
}

// Random texts over the characters that matter to the cutter, checked against the
// definition, and read through files in pieces of every size.
TEST_F(Utf8Locale, RandomTextsAgreeWithTheDefinition) {
  const unsigned seed = 20240611;
  std::mt19937 rng(seed);
  const char alphabet[] = {'>', '\n', '\n', 'A', 'C', '\r', ' '};
  test::Scratch dir;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    std::size_t len = rng() % 40;
    for (std::size_t i = 0; i < len; ++i) text += alphabet[rng() % sizeof alphabet];
    auto expected = byDefinition(text);
    EXPECT_EQ(seenAll(toFastARecords(text)), expected) << "seed " << seed << " text " << testing::PrintToString(text);
    FastAReader r(TextInput::open(dir.write("r.fa", text)));
    EXPECT_EQ(drain(r), expected) << "seed " << seed << " text " << testing::PrintToString(text);
  }
}

// Records and separators that straddle the file's read pieces (about 1 MiB each).
TEST_F(Utf8Locale, LargeRecordsAcrossReadPieces) {
  std::string text = "junk line\n";
  std::vector<Rec> expected;
  std::mt19937 rng(7);
  for (int i = 0; i < 40; ++i) {
    std::string seq, hdr = "r";
    hdr += std::to_string(i);
    text += '>';
    text += hdr;
    text += '\n';
    std::size_t len = i % 10 == 3 ? 1500000 + rng() % 1000 : rng() % 200000;
    for (std::size_t k = 0; k < len; ++k) {
      char c = "ACGT"[rng() % 4];
      seq += c;
      text += c;
      if (k % 61 == 60) text += '\n';
    }
    text += '\n';
    expected.push_back({hdr, seq});
  }
  test::Scratch dir;
  FastAReader r(TextInput::open(dir.write("big.fa", text)));
  auto got = drain(r);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "record " << i;
}

TEST_F(Utf8Locale, DecodeErrorComesOnlyWithTheRecordThatReachesIt) {
  test::Scratch dir;
  const std::string bad = ": hGetContents: invalid argument (invalid byte sequence)";
  {
    std::string p = dir.write("a.fa", ">A\nAC\n>B\nGG\n>C\nT\xFF\n>D\nA\n");
    FastAReader r(TextInput::open(p));
    EXPECT_EQ(seen(*r.next()), (Rec{"A", "AC"}));
    EXPECT_EQ(seen(*r.next()), (Rec{"B", "GG"}));
    EXPECT_EQ(outcome([&] { return r.next()->header(); }), "!" + p + bad);
  }
  {
    // The only record is not complete before the bad bytes.
    std::string p = dir.write("b.fa", ">A\nAC\n\xFF");
    FastAReader r(TextInput::open(p));
    EXPECT_EQ(outcome([&] { return r.next()->header(); }), "!" + p + bad);
  }
  {
    // Bad bytes in the text before the first record are reached before any record.
    std::string p = dir.write("c.fa", "x\xFF\n>A\nAC\n");
    FastAReader r(TextInput::open(p));
    EXPECT_EQ(outcome([&] { return r.next()->header(); }), "!" + p + bad);
  }
}

// A pipe whose writer waits until the reader has taken a record: the reader must deliver
// it from what has arrived so far, without waiting for more input.
TEST_F(Utf8Locale, DeliversRecordsBeforeLaterInputArrives) {
  test::Scratch dir;
  std::string path = dir.path("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::mutex m;
  std::condition_variable cv;
  bool gotFirst = false;
  std::atomic<bool> restWritten{false};
  std::thread writer([&] {
    int fd = ::open(path.c_str(), O_WRONLY);
    auto put = [&](std::string_view s) { ASSERT_EQ(::write(fd, s.data(), s.size()), (ssize_t)s.size()); };
    put("junk\n>A\nAC\n>B\nG");
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return gotFirst; });
    }
    restWritten = true;
    put("G\n>C\n");
    ::close(fd);
  });
  FastAReader r(TextInput::open(path));
  auto a = r.next();
  bool early = !restWritten;
  {
    std::lock_guard<std::mutex> lock(m);
    gotFirst = true;
  }
  cv.notify_all();
  auto rest = drain(r);
  writer.join();
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(early) << "the first record waited for later input";
  EXPECT_EQ(seen(*a), (Rec{"A", "AC"}));
  EXPECT_EQ(rest, (std::vector<Rec>{{"B", "GG"}, {"C", kFoldr1}}));
}

// The layout cases fed through a pipe a few bytes at a time, so pieces end anywhere, also
// between the two characters of a separator.
TEST_F(Utf8Locale, PiecesEndingAnywhere) {
  test::Scratch dir;
  std::string path = dir.path("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  for (const auto& c : kLayoutCases) {
    std::thread writer([&] {
      int fd = ::open(path.c_str(), O_WRONLY);
      for (std::size_t i = 0; i < c.text.size(); i += 2) {
        std::size_t n = std::min<std::size_t>(2, c.text.size() - i);
        if (::write(fd, c.text.data() + i, n) != (ssize_t)n) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ::close(fd);
    });
    FastAReader r(TextInput::open(path));
    auto got = drain(r);
    writer.join();
    EXPECT_EQ(got, c.records) << c.name;
  }
}

}  // namespace
}  // namespace quorix
