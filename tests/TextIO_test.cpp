// Decoding of input files and the open-error messages.
#include "TestSupport.h"
#include "TextIO.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "Fatal.h"
#include "ProgramRunner.h"
#include "Utf8.h"

namespace quorix {
namespace {

struct Utf8Locale : ::testing::Test {
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    initTextEncoding();
  }
};

using test::fatalMessage;

TEST_F(Utf8Locale, ValidPrefixRejectsMalformedForms) {
  struct Case {
    std::string bytes;
    std::size_t valid;
    bool incomplete;
  } cases[] = {
      {"ACGT", 4, false},
      {"Caf\xC3\xA9", 5, false},
      {"A\xC3", 1, true},               // cut inside a two-byte form
      {"A\xE2\x82", 1, true},           // cut inside a three-byte form
      {"A\xC0\x80", 1, false},          // overlong NUL
      {"A\xED\xA0\x80", 1, false},      // surrogate
      {"A\xF4\x90\x80\x80", 1, false},  // above U+10FFFF
      {"A\x80", 1, false},              // stray continuation byte
      {"\xF0\x9F\x98\x80!", 5, false},  // four-byte form
  };
  for (const auto& c : cases) {
    bool inc = false;
    EXPECT_EQ(utf8::validPrefix(c.bytes, &inc), c.valid) << c.bytes;
    EXPECT_EQ(inc, c.incomplete) << c.bytes;
  }
}

TEST_F(Utf8Locale, DeliversValidTextBeforeReportingBadBytes) {
  test::Scratch dir;
  std::string p = dir.write("f", ">A\nAC\n\xFF\n");
  auto in = TextInput::open(p);
  EXPECT_EQ(in.next(), ">A\nAC\n");
  EXPECT_EQ(fatalMessage([&] { in.next(); }), p + ": hGetContents: invalid argument (invalid byte sequence)");
}

TEST_F(Utf8Locale, IncompleteSequenceAtEndIsInvalid) {
  test::Scratch dir;
  std::string p = dir.write("f", "AC\xC3");
  auto in = TextInput::open(p);
  EXPECT_EQ(fatalMessage([&] { in.readAll(); }), p + ": hGetContents: invalid argument (invalid byte sequence)");
}

TEST_F(Utf8Locale, LargeFileRoundTrips) {
  test::Scratch dir;
  std::string text;
  for (int i = 0; i < 300000; ++i) text += i % 7 ? "ACGT" : "\xC3\xA9";
  std::string p = dir.write("f", text);
  auto in = TextInput::open(p);
  EXPECT_EQ(in.readAll(), text);
}

TEST(AsciiLocale, BytesAbove127AreInvalid) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  initTextEncoding();
  test::Scratch dir;
  std::string p = dir.write("f", "Caf\xC3\xA9");
  auto in = TextInput::open(p);
  EXPECT_EQ(in.next(), "Caf");
  EXPECT_EQ(fatalMessage([&] { in.next(); }), p + ": hGetContents: invalid argument (invalid byte sequence)");
}

TEST_F(Utf8Locale, OpenErrors) {
  test::Scratch dir;
  EXPECT_EQ(fatalMessage([&] { TextInput::open(dir.path("missing")); }),
            dir.path("missing") + ": openFile: does not exist (No such file or directory)");
  EXPECT_EQ(fatalMessage([&] { TextInput::open(""); }), ": openFile: does not exist (No such file or directory)");
  EXPECT_EQ(fatalMessage([&] { TextInput::open(dir.dir()); }),
            dir.dir() + ": openFile: inappropriate type (is a directory)");
  if (geteuid() != 0) {
    std::string p = dir.write("locked", "x");
    chmod(p.c_str(), 0);
    EXPECT_EQ(fatalMessage([&] { TextInput::open(p); }), p + ": openFile: permission denied (Permission denied)");
  }
}


// Switches to a Latin-1 locale made on the fly with localedef in dir, so the tests do not
// depend on the machine's installed locales; false when that is not possible here.
bool useLatin1Locale(const test::Scratch& dir) {
  std::string cmd = "localedef -i en_US -f ISO-8859-1 " + dir.path("latin1") + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  setenv("LOCPATH", dir.dir().c_str(), 1);
  const char* ok = std::setlocale(LC_ALL, "latin1");
  unsetenv("LOCPATH");
  if (!ok) return false;
  initTextEncoding();
  return true;
}

// Switches to the named locale, "latin1" made by useLatin1Locale; false when the system
// cannot make that one.
bool useLocale(const test::Scratch& dir, const std::string& name) {
  if (name == "latin1") return useLatin1Locale(dir);
  if (!std::setlocale(LC_ALL, name.c_str())) {
    ADD_FAILURE() << "no locale " << name;
    return false;
  }
  initTextEncoding();
  return true;
}

// A locale whose encoding is neither UTF-8 nor ASCII goes through iconv.
TEST(Latin1Locale, DecodesThroughIconv) {
  test::Scratch dir;
  if (!useLatin1Locale(dir)) GTEST_SKIP() << "no Latin-1 locale here";
  std::string p = dir.write("f", "Caf\xE9\n");
  auto in = TextInput::open(p);
  EXPECT_EQ(in.readAll(), "Caf\xC3\xA9\n");
  std::setlocale(LC_ALL, "C.UTF-8");
  initTextEncoding();
}

// Command-line words become valid internal text in every locale: a byte the encoding
// cannot decode is held as its escape, which toLocale turns back into the byte.
TEST(LocaleEncoding, WordsWithUndecodableBytesBecomeEscapes) {
  struct Case {
    const char* locale;
    std::string given, internal;
  } cases[] = {
      {"C.UTF-8", "q\xC3\xA9", "q\xC3\xA9"},
      {"C.UTF-8", "q\xFF", "q\xED\xB3\xBF"},
      {"C.UTF-8", "\xC3", "\xED\xB3\x83"},              // a sequence cut short
      {"C.UTF-8", "\xE2\x98", "\xED\xB3\xA2\xED\xB2\x98"},
      {"C.UTF-8", "\xED\xB3\xBF", "\xED\xB3\xAD\xED\xB2\xB3\xED\xB2\xBF"},  // an escape's own bytes
      {"C", "q\xFF", "q\xED\xB3\xBF"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
    initTextEncoding();
    const std::string internal = fromLocale(c.given);
    EXPECT_EQ(internal, c.internal) << c.locale << " " << c.given;
    EXPECT_EQ(toLocale(internal), c.given) << c.locale << " " << c.given;
  }
  std::setlocale(LC_ALL, "C.UTF-8");
  initTextEncoding();
}

// A reader keeps the end of one piece by handing it back with the next call: the new view
// starts with that carry, whatever the encoding and wherever a character is cut by the
// file's 1 MiB reads; the valid text before bad bytes still comes first.
TEST(TextInputCarry, CarryGoesInFrontOfTheNextPiece) {
  test::Scratch dir;
  constexpr std::size_t kRead = std::size_t{1} << 20;
  struct Case {
    const char* locale;  // "C", "C.UTF-8" or "latin1"
    std::string bytes;   // the file
    std::string text;    // decoded, up to the bad bytes if any
    bool bad;
  };
  auto around = [&](std::size_t at, const std::string& in) {
    std::string t(3 * kRead, 'a');
    for (std::size_t d = 0; d < 4; ++d) t.replace(at - 2 + d * 7, in.size(), in);
    return t;
  };
  const std::string acgt = around(kRead, "ACGT");
  const std::string utf8 = around(kRead, "\xC3\xA9") + around(2 * kRead - 1, "\xE2\x82\xAC");
  std::string latin1 = around(kRead, "\xE9"), decoded;
  for (unsigned char c : latin1) decoded += c == 0xE9 ? std::string("\xC3\xA9") : std::string(1, static_cast<char>(c));
  const Case cases[] = {
      {"C", acgt, acgt, false},
      {"C", acgt + "\xC3\xA9", acgt, true},
      {"C.UTF-8", utf8, utf8, false},
      {"C.UTF-8", utf8 + "\xC3", utf8, true},
      {"latin1", latin1, decoded, false},
  };
  const std::size_t carries[] = {0, 1, 3, 4096, TextInput::carryLimit()};
  for (const auto& c : cases) {
    if (!useLocale(dir, c.locale)) continue;
    auto in = TextInput::open(dir.write("f", c.bytes));
    std::string got, carry;
    std::string msg = fatalMessage([&] {
      for (std::size_t i = 0;; ++i) {
        std::string_view v = in.next(carry);
        ASSERT_EQ(v.substr(0, carry.size()), carry) << c.locale << " call " << i;
        if (v.size() == carry.size()) break;
        got.append(v.substr(carry.size()));
        carry = std::string(v.substr(v.size() - std::min(v.size(), carries[i % std::size(carries)])));
      }
    });
    EXPECT_EQ(msg, c.bad ? dir.path("f") + ": hGetContents: invalid argument (invalid byte sequence)" : "<no error>")
        << c.locale;
    EXPECT_TRUE(got == c.text) << c.locale << ": " << got.size() << " bytes instead of " << c.text.size();
  }
  std::setlocale(LC_ALL, "C.UTF-8");
  initTextEncoding();
}

// A file name arrives on the command line in the locale's encoding, bytes the encoding
// cannot decode included: the file opens, and an open error shows the name as given.
TEST(LocaleEncoding, FileNamesFromTheCommandLine) {
  struct Case {
    const char* locale;  // "C", "C.UTF-8" or "latin1"
    std::string name;    // as given on the command line
  } cases[] = {
      {"C", "q\xC3\xA9"},       {"C", "q\xFF"},       {"C", "q.fa"},
      {"latin1", "q\xE9"},       {"latin1", "q\xC3\xA9"}, {"C.UTF-8", "q\xC3\xA9"},
      {"C.UTF-8", "q\xFF"},      {"C.UTF-8", "q\xC3"},
  };
  test::Scratch dir;
  for (const auto& c : cases) {
    if (!useLocale(dir, c.locale)) continue;
    std::string given = dir.path(c.name);
    std::string missing = given + "-missing";
    std::string msg = fatalMessage([&] { TextInput::open(fromLocale(missing)); });
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
      OutStream os(::fileno(f));
      os.write(msg);
      os.flush();
    }
    std::rewind(f);
    std::string shown(4096, '\0');
    shown.resize(std::fread(shown.data(), 1, shown.size(), f));
    std::fclose(f);
    EXPECT_EQ(shown, missing + ": openFile: does not exist (No such file or directory)") << c.locale << " " << c.name;
    dir.write(c.name, "ACGT\n");
    EXPECT_EQ(fatalMessage([&] { EXPECT_EQ(TextInput::open(fromLocale(given)).readAll(), "ACGT\n"); }), "<no error>")
        << c.locale << " " << c.name;
  }
  std::setlocale(LC_ALL, "C.UTF-8");
  initTextEncoding();
}

}  // namespace
}  // namespace quorix
