// The option parser: word classification, long and short forms, values, message texts and
// their order, and the table layout.
#include "GetOpt.h"

#include <gtest/gtest.h>

#include <functional>

#include "Fatal.h"

namespace quorix {
namespace {

// The trainer's table shape, with effects that name what was recognised.
std::vector<OptDescr<std::string>> table() {
  // The name is passed twice, as the long name and as the effect. A test that later changes
  // longNames therefore still sees the old effect, which tells it which option was matched.
  auto flag = [](char32_t c, std::string name, std::string descr) {
    return flagOption<std::string>(c, name, name, std::move(descr));
  };
  // The one option here that takes a value. Its effect carries the value unchanged, so the word
  // -w=o gives "weight==o" and shows that a short option keeps the equals sign as part of the
  // value.
  OptDescr<std::string> w;
  w.shortLetters = {U'w'};
  w.longNames = {"weight"};
  w.kind = ArgKind::Required;
  w.valueName = "weighting";
  w.withArg = [](const std::string& v) { return "weight=" + v; };
  w.description = {"[o]tu | [n]o Henikoff weights"};
  // The order is relied on elsewhere: kRows lists its rows in it, and later tests change entries
  // by index (0 balanced, 1 help, 3 verbose).
  return {flag(U'B', "balanced", "unbalanced"), flag(U'h', "help", "help message"),
          flag(U'l', "leave-one-out", "leave-one out: model on stdin, test set on stderr"),
          flag(U'v', "verbose", "verbose"), w};
}

// The -w row sets both column widths: "-w weighting" has 12 characters and "--weight=weighting"
// 18, with two blanks after each column. So -B is followed by 12 blanks and --balanced by 10. This
// must stay above kCases, which copies its value during initialization.
const std::string kRows =
    "  -B            --balanced          unbalanced\n"
    "  -h            --help              help message\n"
    "  -l            --leave-one-out     leave-one out: model on stdin, test set on stderr\n"
    "  -v            --verbose           verbose\n"
    "  -w weighting  --weight=weighting  [o]tu | [n]o Henikoff weights\n";

using Words = std::vector<std::string>;

// One command line and the complete result expected from it. The three result lists are compared
// in full, so an empty one asserts that nothing of that kind came out.
struct Case {
  const char* name;
  Words words;
  Words effects;
  Words positional;
  Words messages;
};

// What is left of a short group after a letter is read as a new word with a dash in front. In -B-w
// the rest "-w" becomes --w, a prefix of --weight, which then takes the next word "n"; in -B- the
// rest becomes "--" and ends the options. An empty long name, as in --=x, is a prefix of the five
// long names, so its message lists the whole table.
const Case kCases[] = {
    {"Empty", {}, {}, {}, {}},
    {"PositionalsOnly", {"aln", "tree"}, {}, {"aln", "tree"}, {}},
    {"StopAtFirstPositional", {"aln", "tree", "-x"}, {}, {"aln", "tree", "-x"}, {}},
    {"LoneDashAndEmptyWordArePositional", {"-", "-B"}, {}, {"-", "-B"}, {}},
    {"EmptyWordIsPositional", {"", "-B"}, {}, {"", "-B"}, {}},
    {"DoubleDashEndsOptions", {"-B", "--", "-h", "tree"}, {"balanced"}, {"-h", "tree"}, {}},
    {"ShortFlags", {"-h", "aln"}, {"help"}, {"aln"}, {}},
    {"ShortGroup", {"-Bl", "a"}, {"balanced", "leave-one-out"}, {"a"}, {}},
    {"GroupRestDashBecomesEndOfOptions", {"-B-", "-h", "t"}, {"balanced"}, {"-h", "t"}, {}},
    {"GroupRestBecomesLongOption", {"-B-w", "n"}, {"balanced", "weight=n"}, {}, {}},
    {"AttachedShortValue", {"-wo"}, {"weight=o"}, {}, {}},
    {"AttachedShortValueKeepsEquals", {"-w=o"}, {"weight==o"}, {}, {}},
    {"DetachedValueTakesAnyWord", {"-w", "-h", "aln"}, {"weight=-h"}, {"aln"}, {}},
    {"DetachedValueTakesDoubleDash", {"-w", "--", "x"}, {"weight=--"}, {"x"}, {}},
    {"DetachedEmptyValue", {"-w", ""}, {"weight="}, {}, {}},
    {"LongExact", {"--weight=n", "--help"}, {"weight=n", "help"}, {}, {}},
    {"LongDetachedValue", {"--weight", "n"}, {"weight=n"}, {}, {}},
    {"LongPrefix", {"--wei", "n", "--he"}, {"weight=n", "help"}, {}, {}},
    {"LongOneLetterPrefix", {"--w=n"}, {"weight=n"}, {}, {}},
    {"LongEmptyAttachedValue", {"--weight="}, {"weight="}, {}, {}},
    {"LongValueWithEquals", {"--weight=a=b"}, {"weight=a=b"}, {}, {}},
    {"LongNamesAreCaseSensitive", {"--Help"}, {}, {}, {"unrecognized option `--Help'\n"}},
    {"LongMissingValueUsesTypedName", {"--wei"}, {}, {}, {"option `--wei' requires an argument weighting\n"}},
    {"ShortMissingValue", {"-B", "-w"}, {"balanced"}, {}, {"option `-w' requires an argument weighting\n"}},
    {"FlagWithValue", {"--help=1", "a", "t"}, {}, {"a", "t"}, {"option `--help' doesn't allow an argument\n"}},
    {"FlagWithEmptyValueUsesTypedName", {"--he=", "a"}, {}, {"a"}, {"option `--he' doesn't allow an argument\n"}},
    {"UnrecognisedLongKeepsValue", {"--foo=bar", "a"}, {}, {"a"}, {"unrecognized option `--foo=bar'\n"}},
    {"UnrecognisedShort", {"-x", "a", "t"}, {}, {"a", "t"}, {"unrecognized option `-x'\n"}},
    {"UnrecognisedLettersOfAGroup",
     {"-xyz"},
     {},
     {},
     {"unrecognized option `-x'\n", "unrecognized option `-y'\n", "unrecognized option `-z'\n"}},
    {"GroupGoesOnAfterUnrecognised", {"-xB", "a"}, {"balanced"}, {"a"}, {"unrecognized option `-x'\n"}},
    {"ScanGoesOnAfterError", {"-x", "-B"}, {"balanced"}, {}, {"unrecognized option `-x'\n"}},
    {"ValueMessagesComeBeforeUnrecognised",
     {"-x", "--help=", "--weight"},
     {},
     {},
     {"option `--help' doesn't allow an argument\n", "option `--weight' requires an argument weighting\n",
      "unrecognized option `-x'\n"}},
    {"EmptyLongNameIsAmbiguous",
     {"--=x", "a"},
     {},
     {"a"},
     {"option `--' is ambiguous; could be one of:\n" + kRows}},
    {"InvalidBytesAreCharactersOfTheirOwn",
     {"-\xC3-\xFF", "--\xC3"},
     {},
     {},
     {"unrecognized option `-\xC3'\n", "unrecognized option `--\xFF'\n", "unrecognized option `--\xC3'\n"}},
    {"MultibyteLetter", {"-\xC3\xA9h"}, {"help"}, {}, {"unrecognized option `-\xC3\xA9'\n"}},
    // A command-line byte the locale cannot decode arrives as its escape (U+DCFF here).
    {"ByteEscapeIsOneLetter", {"-\xED\xB3\xBFh"}, {"help"}, {}, {"unrecognized option `-\xED\xB3\xBF'\n"}},
};

class GetOptCases : public ::testing::TestWithParam<Case> {};

TEST_P(GetOptCases, EffectsPositionalsAndMessages) {
  const Case& c = GetParam();
  auto r = getOpt(table(), c.words);
  EXPECT_EQ(r.effects, c.effects);
  EXPECT_EQ(r.positional, c.positional);
  EXPECT_EQ(r.messages, c.messages);
}

// The case name becomes part of the test name, so it must be unique and keep to letters and
// digits, which googletest requires.
INSTANTIATE_TEST_SUITE_P(Words, GetOptCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GetOptLayout, TrainerTableWidths) { EXPECT_EQ(usageInfo("Header", table()), "Header\n" + kRows); }

TEST(GetOptLayout, SeveralNamesAndDescriptionLines) {
  OptDescr<int> a;
  a.shortLetters = {U'a', U'b'};
  a.longNames = {"all", "both"};
  a.kind = ArgKind::Required;
  a.valueName = "N";
  a.withArg = [](const std::string&) { return 1; };
  a.description = {"first line", "second line"};
  OptDescr<int> q;
  q.shortLetters = {U'\u00E9'};  // widths count characters, not bytes
  q.longNames = {};
  q.description = {};
  // The short column is 10 wide ("-a N, -b N") and the long one 17 ("--all=N, --both=N"). The
  // second description line is thus indented by 2+10+2+17+2 = 33. The last option fills 2 of the
  // 10, leaving 8 blanks, then the gap, the empty long column and the second gap; it gets its row
  // even without a description.
  EXPECT_EQ(usageInfo("", std::vector<OptDescr<int>>{a, q}),
            "\n"
            "  -a N, -b N  --all=N, --both=N  first line\n"
            "                                 second line\n"
            "  -\u00E9" + std::string(8 + 2 + 17 + 2, ' ') + "\n");
}

TEST(GetOptLayout, OptionErrorText) {
  // The help text's own newline is followed by the one that ends the table's header, hence the
  // empty line before the rows.
  EXPECT_EQ(optionErrorText({"m1\n", "m2\n"}, "help\n", table()), "m1\nm2\nhelp\n\n" + kRows);
}

// A program's view: an option error is a user error with the whole text; the effects apply
// last first, so the first of repeated options prevails.
TEST(GetOptProgram, ErrorEndsTheRunAndFirstRepeatedOptionWins) {
  try {
    getOptOrFail(table(), {"-x", "a"}, "help");
    // Without this the test would pass silently if nothing were thrown.
    ADD_FAILURE() << "no user error";
  } catch (const UserError& e) {
    // The closing parenthesis belongs to the text itself. The report adds its own around it, so a
    // program's output ends in two.
    EXPECT_EQ(e.text, "unrecognized option `-x'\nhelp\n" + kRows + ")");
  }
  GetOptResult<std::string> r = getOptOrFail(table(), {"-B", "a"}, "help");
  EXPECT_EQ(r.effects, Words{"balanced"});
  using Effect = std::function<std::string(std::string)>;
  // The character is captured by value because the returned function outlives this call.
  auto append = [](char c) -> Effect { return [c](std::string s) { return s + c; }; };
  // Traced from "d": the third effect gives "d3", the second "d32", the first "d321".
  EXPECT_EQ(applyEffects<std::string>({append('1'), append('2'), append('3')}, "d"), "d321");
  EXPECT_EQ(applyEffects<std::string>({}, "d"), "d");
}

TEST(GetOpt, TwoOptionsWithOneLetterAreAmbiguous) {
  auto t = table();
  // The verbose option now shares its letter with balanced.
  t[3].shortLetters = {U'B'};
  auto r = getOpt(t, {"-B", "x"});
  EXPECT_TRUE(r.effects.empty());
  ASSERT_EQ(r.messages.size(), 1u);
  // Only the two candidates are listed, and the columns shrink to fit them. Neither effect is
  // applied, yet scanning goes on and "x" is still positional.
  EXPECT_EQ(r.messages[0],
            "option `-B' is ambiguous; could be one of:\n"
            "  -B  --balanced  unbalanced\n"
            "  -B  --verbose   verbose\n");
  EXPECT_EQ(r.positional, Words{"x"});
}

TEST(GetOpt, OptionMatchingTwiceIsOneCandidate) {
  auto t = table();
  // Both names begin with "bal", but candidates are counted by option and not by name, so the
  // prefix is not ambiguous.
  t[0].longNames = {"balanced", "balance"};
  auto r = getOpt(t, {"--bal"});
  EXPECT_EQ(r.effects, Words{"balanced"});
  EXPECT_TRUE(r.messages.empty());
}

TEST(GetOpt, ExactMatchWinsOverPrefix) {
  auto t = table();
  // "bal" is now the full name of the help option and also a prefix of "balanced". The effect is
  // still "help", since only the name was replaced.
  t[1].longNames = {"bal"};
  auto r = getOpt(t, {"--bal"});
  EXPECT_EQ(r.effects, Words{"help"});
  EXPECT_TRUE(r.messages.empty());
}

}  // namespace
}  // namespace quorix
