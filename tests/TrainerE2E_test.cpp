// quorix_train end to end: command line, option errors, tree and alignment faults, the
// empty-leaf refusal, model lines, weighting and leave-one-out, through the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ProgramRunner.h"

namespace quorix::test {
namespace {

// The same text serves the help output and the middle of every option error. It is 34 lines long,
// and the report test below depends on that count: a line added here shifts the indexes it checks.
// The options -l and -v are listed only in kRows.
const std::string kUsage =
    "quorix_train - train a model for the quorix classifier\n"
    "\n"
    "Usage: quorix_train [-h] <alignment> <tree>\n"
    "\n"
    "'alignment' is the name of a file containing a multiple alignment of\n"
    "sequences from the classifying region, in multiple (gapped) FastA. Each sequence\n"
    "must be labeled by the OTU it belongs to, e.g.:\n"
    "\n"
    ">Sporosarcina\n"
    "atatgca-ccga--tcgatcgatc...\n"
    ">Sporosarcina\n"
    "atacgca-tcga--tcgatcaatc...\n"
    ">Bacillus\n"
    "gcatgcatccga--tcg-tcgatt...\n"
    "...\n"
    "\n"
    "'tree' is the name of a file containing a phylogeny of the reference OTUs, in\n"
    "Newick format, e.g.\n"
    "\n"
    "((Bacillus,Sporosarcina),(Clostridium,Dorea));\n"
    "\n"
    "The output is a quorix model, and is printed on stdout.\n"
    "\n"
    "Options\n"
    "-------\n"
    "\n"
    "\t-B: do not balance inner node matrices - each OTU sequence has\n"
    "\t    equal weight. Default is to give equal weight to children matrices\n"
    "\t    instead of sequences.\n"
    "\t-h: print this help message on stdout and exit successfully.\n"
    "\t-w <o|n>: weight the sequences by OTU or not at all, respectively.\n"
    "\t   Default is to apply Henikoff weights globally, to all sequences.\n"
    "\t   With -w o, Henikoff weights are computed per-OTU; with -w n the\n"
    "\t   sequences are not weighted.\n";

// Help ends in one extra newline, which shows as a blank last line. kUsage must stay defined above
// this string, because objects at namespace scope in one source file are initialised in the order
// of their definitions.
const std::string kHelpOut = kUsage + "\n";

// One row per option, with the columns padded by blanks. An option error ends with these rows, and
// the message for an ambiguous name carries them too, so in that case they appear twice in the
// expected text.
const std::string kRows =
    "  -B            --balanced          unbalanced\n"
    "  -h            --help              help message\n"
    "  -l            --leave-one-out     leave-one out: model on stdin, test set on stderr\n"
    "  -v            --verbose           verbose\n"
    "  -w weighting  --weight=weighting  [o]tu | [n]o Henikoff weights\n";

// Takes the messages already joined, each ending in its own newline; the usage text starts right
// after the last one. A call for two faults therefore passes two lines in a single string.
std::string optionError(const std::string& messages) {
  return "quorix_train: user error (" + messages + kUsage + "\n" + kRows + "))\n";
}

// The two sequences agree in the first column and differ in the second. That gives the root one
// column with a single letter and one with two letters of equal share.
const std::string kAln = ">A\nAC\n>B\nAG\n";
// In the model expected below, a letter that fills its column has the value 0 and one that fills
// half of it has -301, which is 1000 times the base-ten logarithm of 1/2, without its fraction.
// Both sequences score 0, hence the single entry (0,2) in the distribution.
const std::string kTree = "(A,B);";
// The model of kAln and kTree with the default options.
const std::string kExampleModel =
    "Classifier {modelTree = RoseTree {rTreeData = Model {name = \"\", matrix = [fromList [('A',0)],fromList "
    "[('C',-301),('G',-301)]]}, kids = [RoseTree {rTreeData = Model {name = \"A\", matrix = [fromList "
    "[('A',0)],fromList [('C',0)]]}, kids = []},RoseTree {rTreeData = Model {name = \"B\", matrix = [fromList "
    "[('A',0)],fromList [('G',0)]]}, kids = []}]}, scoreCDF = EmpiricalCDF {cdfMap = fromList [(0,2)], cdfLength = "
    "2}}\n";

// The column counts from 1, and the line is 1 in every case. The caller supplies the quotation
// marks in both texts, because some entries, such as end of input or identifier, have none. For
// the tree (A,B) without a semicolon, five characters are read and the fault is at column 6.
std::string newickError(int column, const std::string& unexpected, const std::string& expecting) {
  return "quorix_train: (line 1, column " + std::to_string(column) + "):\nunexpected " + unexpected + "\nexpecting " +
         expecting + "\n";
}

// This message carries no program name in front, unlike the other errors. Names are joined by a
// comma and a blank in leaf order, repeats included, so two leaves with empty names give just that
// separator, and one gives empty parentheses.
std::string emptyOtus(const std::string& names) {
  return "Some OTUs in the tree (" + names + ") have no sequences - aborting.\n";
}

// The keys are the file names that the cases pass as arguments, so a case that uses this map
// normally names aln and tree on its command line.
const std::map<std::string, std::string> kFiles = {{"aln", kAln}, {"tree", kTree}};

// Keeps the two file names fixed, so a case can vary the contents and leave its arguments
// unchanged.
std::map<std::string, std::string> files(const std::string& aln, const std::string& tree) {
  return {{"aln", aln}, {"tree", tree}};
}

// Each entry gives a name, the arguments, the files, then the expected standard output, standard
// error and exit status. Together the entries pin the order of the checks: option syntax first,
// then the number of positional arguments, then the value of -w, then -h, and only then the files.
// So a bad -w value with one file prints the help, but with two files it is an error even beside
// -h. The array must stay below the strings and maps it uses, since they are initialised in order
// of definition.
const Case kCases[] = {
    // Help and the number of positional arguments.
    {"NoArguments", {}, {}, kHelpOut, "", 0},
    {"OnePositional", {"aln"}, kFiles, kHelpOut, "", 0},
    {"ThreePositionals", {"aln", "tree", "x"}, kFiles, kHelpOut, "", 0},
    {"OptionAfterPositionalIsPositional", {"aln", "tree", "-x"}, kFiles, kHelpOut, "", 0},
    {"HelpWithFiles", {"-h", "aln", "tree"}, kFiles, kHelpOut, "", 0},
    {"HelpAlone", {"-h"}, {}, kHelpOut, "", 0},
    {"LongHelp", {"--help", "aln", "tree"}, kFiles, kHelpOut, "", 0},
    {"AbbreviatedHelp", {"--he", "aln", "tree"}, kFiles, kHelpOut, "", 0},
    {"HelpNeedsNoFiles", {"-h", "missing", "missing"}, {}, kHelpOut, "", 0},

    // -w values.
    {"BadWeighting", {"-w", "x", "aln", "tree"}, kFiles, "", "quorix_train: Unrecognized option to -w: x\n", 1},
    {"BadWeightingWithWrongCount", {"-w", "x", "aln"}, kFiles, kHelpOut, "", 0},
    {"BadWeightingWinsOverHelp", {"-h", "-w", "x", "aln", "tree"}, kFiles, "",
     "quorix_train: Unrecognized option to -w: x\n", 1},
    {"WeightingTakesTheAlignment", {"-w", "aln", "tree"}, kFiles, kHelpOut, "", 0},
    {"WeightingTakesDashH", {"-w", "-h", "aln", "tree"}, kFiles, "", "quorix_train: Unrecognized option to -w: -h\n", 1},
    {"LastInvalidValueNamed", {"-w", "x", "-w", "y", "aln", "tree"}, kFiles, "",
     "quorix_train: Unrecognized option to -w: y\n", 1},
    {"InvalidAfterValid", {"-w", "o", "-w", "x", "aln", "tree"}, kFiles, "",
     "quorix_train: Unrecognized option to -w: x\n", 1},
    {"EmptyAttachedValue", {"--weight=", "aln", "tree"}, kFiles, "", "quorix_train: Unrecognized option to -w: \n", 1},
    {"EmptyWordValue", {"-w", "", "aln", "tree"}, kFiles, "", "quorix_train: Unrecognized option to -w: \n", 1},
    {"EqualsIsPartOfShortValue", {"-w=o", "aln", "tree"}, kFiles, "", "quorix_train: Unrecognized option to -w: =o\n",
     1},
    {"UpperCaseRejected", {"-w", "O", "aln", "tree"}, kFiles, "", "quorix_train: Unrecognized option to -w: O\n", 1},

    // Option errors.
    {"UnrecognisedShort", {"-x", "aln", "tree"}, kFiles, "", optionError("unrecognized option `-x'\n"), 1},
    {"OptionErrorWinsOverHelpAndCount", {"-h", "-x"}, {}, "", optionError("unrecognized option `-x'\n"), 1},
    {"FlagWithValue", {"--help=1", "aln", "tree"}, kFiles, "",
     optionError("option `--help' doesn't allow an argument\n"), 1},
    {"FlagWithEmptyValueTypedName", {"--he=", "aln", "tree"}, kFiles, "",
     optionError("option `--he' doesn't allow an argument\n"), 1},
    {"Ambiguous", {"--=x", "aln", "tree"}, kFiles, "",
     optionError("option `--' is ambiguous; could be one of:\n" + kRows), 1},
    {"ThreeUnrecognisedLetters", {"-xyz", "aln", "tree"}, kFiles, "",
     optionError("unrecognized option `-x'\nunrecognized option `-y'\nunrecognized option `-z'\n"), 1},
    {"MissingValueBeforeUnrecognised", {"-x", "--weight"}, {}, "",
     optionError("option `--weight' requires an argument weighting\nunrecognized option `-x'\n"), 1},
    {"MissingAbbreviatedValue", {"--wei"}, {}, "", optionError("option `--wei' requires an argument weighting\n"), 1},
    {"UnrecognisedLongWithValue", {"--foo=bar", "aln", "tree"}, kFiles, "",
     optionError("unrecognized option `--foo=bar'\n"), 1},
    {"GroupWithUnknownLetter", {"-Bx", "aln", "tree"}, kFiles, "", optionError("unrecognized option `-x'\n"), 1},

    // The model line.
    {"ExampleModel", {"aln", "tree"}, kFiles, kExampleModel, "", 0},
    {"ExampleModelUnbalanced", {"-B", "aln", "tree"}, kFiles, kExampleModel, "", 0},
    {"GroupEndingInDashEndsOptions", {"-B-", "aln", "tree"}, kFiles, kExampleModel, "", 0},
    {"VerboseChangesNothing", {"-v", "aln", "tree"}, kFiles, kExampleModel, "", 0},
    {"DoubleDashMakesDashHAFile", {"--", "-h", "tree"}, {{"-h", kAln}, {"tree", kTree}}, kExampleModel, "", 0},
    {"TextAfterSemicolonIgnored", {"aln", "tree"}, files(kAln, "(A,B);\r\n(((junk \xFF\xFE"), kExampleModel, "", 0},
    {"OtuOutsideTheTreeIsScored",
     {"aln", "tree"},
     files(kAln + ">E\nAT\n", kTree),
     "Classifier {modelTree = RoseTree {rTreeData = Model {name = \"\", matrix = [fromList [('A',0)],fromList "
     "[('C',-301),('G',-301)]]}, kids = [RoseTree {rTreeData = Model {name = \"A\", matrix = [fromList "
     "[('A',0)],fromList [('C',0)]]}, kids = []},RoseTree {rTreeData = Model {name = \"B\", matrix = [fromList "
     "[('A',0)],fromList [('G',0)]]}, kids = []}]}, scoreCDF = EmpiricalCDF {cdfMap = fromList [(-4000,1),(0,3)], "
     "cdfLength = 3}}\n",
     "", 0},

    // Leaves without sequences: the message, no model, status 1.
    {"LeafWithoutSequences", {"aln", "tree"}, files(kAln, "(A,B,E);"), "", emptyOtus("E"), 1},
    {"LeavesInLeafOrder", {"aln", "tree"}, files(">A\nAC\n", "(E,(A,D));"), "", emptyOtus("E, D"), 1},
    {"RepeatedLeaf", {"aln", "tree"}, files(kAln, "(E,E);"), "", emptyOtus("E, E"), 1},
    {"TwoEmptyNames", {"aln", "tree"}, files(">A\nAC\n", "(A,,);"), "", emptyOtus(", "), 1},
    // An empty header never names an OTU, so a leaf with the empty name never has sequences.
    {"EmptyNamedLeaf", {"aln", "tree"}, files(">A\nAC\n", "(A,);"), "", emptyOtus(""), 1},
    {"StrayComma", {"aln", "tree"}, files(kAln, "(A,B,);"), "", emptyOtus(""), 1},
    {"TreeOfOneEmptyLeaf", {"aln", "tree"}, files(kAln, ";"), "", emptyOtus(""), 1},
    {"EmptyNamedLeafUnbalanced", {"-B", "aln", "tree"}, files(">A\nAC\n", "(A,);"), "", emptyOtus(""), 1},
    {"EmptyNamedLeafThenTheHeldBack", {"-l", "aln", "tree"}, files(">A\nAC\n>A\nAC\n", "(A,);"), "",
     emptyOtus("") + ">A\nAC\n\n", 1},
    {"NoRecords", {"aln", "tree"}, files("no records here\n", kTree), "", emptyOtus("A, B"), 1},
    {"CrLfHeadersMatchNoLeaf", {"aln", "tree"}, files(">A\r\nAC\r\n>B\r\nAG\r\n", kTree), "", emptyOtus("A, B"), 1},
    {"NamesCompareExactly", {"aln", "tree"}, files(">A \nAC\n>a\nAG\n", kTree), "", emptyOtus("A, B"), 1},
    {"LeafWithoutSequencesUnbalanced", {"-B", "aln", "tree"}, files(kAln, "(A,B,E);"), "", emptyOtus("E"), 1},

    // Files.
    {"MissingAlignment", {"aln", "tree"}, {{"tree", kTree}}, "",
     "quorix_train: aln: openFile: does not exist (No such file or directory)\n", 1},
    {"BothMissing", {"aln", "tree"}, {}, "", "quorix_train: aln: openFile: does not exist (No such file or directory)\n",
     1},
    {"MissingTree", {"aln", "tree"}, {{"aln", kAln}}, "",
     "quorix_train: tree: openFile: does not exist (No such file or directory)\n", 1},
    {"AlignmentIsADirectory", {".", "tree"}, kFiles, "",
     "quorix_train: .: openFile: inappropriate type (is a directory)\n", 1},
    {"UndecodableTreeBeforeSemicolon", {"aln", "tree"}, files(kAln, "(A,\xFF);"), "",
     "quorix_train: tree: hGetContents: invalid argument (invalid byte sequence)\n", 1},
    {"UndecodableAlignment", {"aln", "tree"}, files(kAln + ">C\nA\xFF\n", kTree), "",
     "quorix_train: aln: hGetContents: invalid argument (invalid byte sequence)\n", 1},
    {"TreeErrorBeforeAlignmentBytes", {"aln", "tree"}, files("\xFF", "(A,B)"), "",
     newickError(6, "end of input", "\";\""), 1},

    // Every kind of Newick error.
    {"NewickEmpty", {"aln", "tree"}, files(kAln, ""), "", newickError(1, "end of input", "\"(\", identifier or \";\""),
     1},
    {"NewickNewlineFirst", {"aln", "tree"}, files(kAln, "\n(A,B);"), "",
     newickError(1, "\"\\n\"", "\"(\", identifier or \";\""), 1},
    {"NewickBlankInName", {"aln", "tree"}, files(kAln, "A B;"), "",
     newickError(2, "\" \"", "letter, digit, \"_\" or \";\""), 1},
    {"NewickNoSemicolon", {"aln", "tree"}, files(kAln, "((A,B),C)\n"), "", newickError(10, "\"\\n\"", "\";\""), 1},
    {"NewickInnerLabel", {"aln", "tree"}, files(kAln, "(A,B)root;"), "", newickError(6, "\"r\"", "\";\""), 1},
    {"NewickBlankFirstChild", {"aln", "tree"}, files(kAln, "( A,B);"), "",
     newickError(2, "\" \"", "\"(\", identifier, \",\" or \")\""), 1},
    {"NewickBranchLength", {"aln", "tree"}, files(kAln, "((A:0.1,B),C);"), "",
     newickError(4, "\":\"", "letter, digit, \"_\", \",\" or \")\""), 1},
    {"NewickLaterChild", {"aln", "tree"}, files(kAln, "((A, B),C);"), "", newickError(5, "\" \"", "\",\" or \")\""), 1},
    {"NewickNonAscii", {"aln", "tree"}, files(kAln, "(\u00B7,B);"), "",
     newickError(2, "\"\\183\"", "\"(\", identifier, \",\" or \")\""), 1},

    // Faulty alignment records: the message depends on which field is used first.
    {"NoLinesGlobal", {"aln", "tree"}, files(">A\nAC\n>\n\n>B\nAG\n", kTree), "", "quorix_train: Prelude.tail: empty list\n",
     1},
    {"NoLinesUnweighted", {"-w", "n", "aln", "tree"}, files(">A\nAC\n>\n\n>B\nAG\n", kTree), "",
     "quorix_train: Prelude.head: empty list\n", 1},
    {"NoLinesPerOtu", {"-w", "o", "aln", "tree"}, files(">A\nAC\n>\n\n>B\nAG\n", kTree), "",
     "quorix_train: Prelude.head: empty list\n", 1},
    {"NoLinesLeaveOneOut", {"-l", "aln", "tree"}, files(">A\nAC\n>\n\n>B\nAG\n", kTree), "",
     "quorix_train: Prelude.head: empty list\n", 1},
    {"NoLinesAtTheEnd", {"aln", "tree"}, files(kAln + ">", kTree), "", "quorix_train: Prelude.tail: empty list\n", 1},
    {"HeaderOnlyGlobal", {"aln", "tree"}, files(kAln + ">B\n", kTree), "", "quorix_train: Prelude.foldr1: empty list\n",
     1},
    {"HeaderOnlyUnweighted", {"-w", "n", "aln", "tree"}, files(kAln + ">B\n", kTree), "",
     "quorix_train: Prelude.foldr1: empty list\n", 1},
    {"HeaderOnlyOutsideTreeIsScored", {"-w", "n", "aln", "tree"}, files(kAln + ">E\n", kTree), "",
     "quorix_train: Prelude.foldr1: empty list\n", 1},
    {"HeaderOnlyOutsideTreeUnusedWhenRefused", {"-w", "n", "aln", "tree"}, files(">A\nAC\n>E\n", kTree), "",
     emptyOtus("B"), 1},
    // Whether a leaf's matrix is empty shows in its latest sequence alone; an earlier one is
    // used only for a model that is written.
    {"HeaderOnlyEarlierInLeafUnusedWhenRefused", {"-w", "n", "aln", "tree"}, files(">A\n>A\nAC\n>B\nAG\n", "(A,B,E);"),
     "", emptyOtus("E"), 1},
    {"HeaderOnlyLatestInLeafFailsBeforeRefusal", {"-w", "n", "aln", "tree"}, files(">A\nAC\n>A\n>B\nAG\n", "(A,B,E);"),
     "", "quorix_train: Prelude.foldr1: empty list\n", 1},
    {"GlobalFirstFaultInFileOrder", {"aln", "tree"}, files(">A\nAC\n>B\n>\n", kTree), "",
     "quorix_train: Prelude.foldr1: empty list\n", 1},
    {"NamesFirstFindTheEmptyRecord", {"-w", "o", "aln", "tree"}, files(">A\nAC\n>B\n>\n", kTree), "",
     "quorix_train: Prelude.head: empty list\n", 1},
    {"FaultBeforeUndecodableBytes", {"aln", "tree"}, files(">A\nAC\n>B\n>C\nA\xFF", kTree), "",
     "quorix_train: Prelude.foldr1: empty list\n", 1},
    {"UndecodableBytesBeforeHeaderOnlyIsUsed", {"-w", "o", "aln", "tree"}, files(">A\nAC\n>B\n>C\nA\xFF", kTree), "",
     "quorix_train: aln: hGetContents: invalid argument (invalid byte sequence)\n", 1},
    {"SingletonHeaderOnlyDroppedByTheSplit",
     {"-l", "aln", "tree"},
     files(">A\nAC\n>B\n", "(A);"),
     "",
     emptyOtus("A") + "\n",
     1},
    {"HeldBackHeaderOnlyCheckedFirst", {"-l", "aln", "tree"}, files(">A\nAC\n>A\n", "(A);"), "",
     "quorix_train: Prelude.foldr1: empty list\n", 1},

    // Leave-one-out with one sequence per OTU: everything dropped.
    {"LeaveOneOutAllSingletons", {"-l", "aln", "tree"}, kFiles, "", emptyOtus("A, B") + "\n", 1},
};

// The fixture has no state of its own; it exists to hand one table entry to each test.
class TrainerE2E : public ::testing::TestWithParam<Case> {};

// For faulty input the expected message also shows which stage ran first. A tree error is reported
// before undecodable alignment bytes, and a record without lines fails with a different message
// under the default weighting than under -w n, so moving a stage in the trainer changes these
// results.
TEST_P(TrainerE2E, OutputErrorAndStatus) {
  expectCase(QUORIX_TRAIN_BIN, GetParam());
}

// The entry's name becomes part of the test name. GoogleTest requires these names to be unique and
// to hold only letters, digits and underscores, so a new entry needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Cases, TrainerE2E, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrainerE2EReport, OptionErrorIsFortyTwoLines) {
  Scratch s;
  // Neither file is written here: an option error is raised before any file is opened.
  RunResult r = run(QUORIX_TRAIN_BIN, {"-x", "aln", "tree"}, s.dir());
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The loop collects only text that ends in a newline, so an unfinished last line would be
  // missing from the count.
  for (std::size_t nl; (nl = r.err.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(r.err.substr(start, nl - start));
  // The lines are one message, 34 of usage, a blank one, five option rows and the closing
  // parentheses: 1 + 34 + 1 + 5 + 1 = 42. The blank line therefore has index 35 and the last line
  // index 41.
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines[0], "quorix_train: user error (unrecognized option `-x'");
  EXPECT_EQ(lines[35], "");
  EXPECT_EQ(lines[41], "))");
}

// Runs the trainer on an alignment and the tree with extra options; returns the result.
RunResult train(const std::vector<std::string>& opts, const std::string& aln, const std::string& tree) {
  Scratch s;
  s.write("aln", aln);
  s.write("tree", tree);
  // The options must come before the file names, because the trainer takes everything after the
  // first positional argument as positional too.
  std::vector<std::string> args = opts;
  args.push_back("aln");
  args.push_back("tree");
  return run(QUORIX_TRAIN_BIN, args, s.dir());
}

// Cuts out the digits between the last "cdfLength = ", which is 12 characters long, and the three
// closing characters, two braces and a newline. For kExampleModel the result is 2. Output without
// the label gives an empty string, so a failed run shows as a mismatch with the expected number.
std::string cdfLengthOf(const std::string& modelLine) {
  std::size_t p = modelLine.rfind("cdfLength = ");
  return p == std::string::npos ? "" : modelLine.substr(p + 12, modelLine.size() - p - 12 - 3);
}

// A: AC, TT; B: AC, AC, TT. Globally the pairs count 1, 2, 1, 1, 2; per OTU 1, 1, 2, 1, 1.
const std::string kWeighted = ">A\nAC\n>A\nTT\n>B\nAC\n>B\nAC\n>B\nTT\n";

// The length is the sum of the repeat counts: 1 + 2 + 1 + 1 + 2 = 7 with global weights, 1 + 1 + 2
// + 1 + 1 = 6 per OTU, and 5 when each sequence counts once. The three sums differ, so a mode
// mistaken for another is noticed.
TEST(TrainerE2EWeighting, RepeatCountsReachTheDistribution) {
  EXPECT_EQ(cdfLengthOf(train({}, kWeighted, kTree).out), "7");
  EXPECT_EQ(cdfLengthOf(train({"-w", "o"}, kWeighted, kTree).out), "6");
  EXPECT_EQ(cdfLengthOf(train({"-w", "n"}, kWeighted, kTree).out), "5");
}

// Among several valid values the first one wins. The first letter is enough to choose, so other
// works like o and none like n. An invalid value is still refused wherever it stands, as the table
// above shows.
TEST(TrainerE2EWeighting, FirstValidValueDecides) {
  const std::string otu = train({"-w", "o"}, kWeighted, kTree).out;
  const std::string none = train({"-w", "n"}, kWeighted, kTree).out;
  // If both models were equal, the cases below could not tell which value had been used.
  ASSERT_NE(otu, none);
  struct {
    std::vector<std::string> opts;
    // A reference avoids copying the two models. The last entry binds it to a member of a
    // temporary result, which the brace initialisation keeps alive as long as the array; filling
    // the entry through a constructor or by later assignment would not do that.
    const std::string& expected;
  } cases[] = {
      {{"-w", "o", "-w", "n"}, otu}, {{"-w", "n", "-w", "o"}, none}, {{"-wn"}, none},       {{"--weight=n"}, none},
      {{"--weight", "n"}, none},     {{"--wei", "n"}, none},         {{"--w=n"}, none},      {{"-w", "otu"}, otu},
      {{"-w", "other"}, otu},        {{"-w", "none"}, none},         {{"-B-w", "o"}, train({"-B", "-w", "o"}, kWeighted, kTree).out},
  };
  for (const auto& c : cases) {
    RunResult r = train(c.opts, kWeighted, kTree);
    // The first option only labels a failure, so every entry needs at least one option.
    EXPECT_EQ(r.out, c.expected) << c.opts[0];
    EXPECT_EQ(r.status, 0);
  }
}

TEST(TrainerE2EWeighting, UnbalancedDiffersFromBalanced) {
  // A has two sequences and B has one, so the two ways of weighting the root differ. Weighting by
  // Henikoff is turned off to leave -B as the only difference.
  const std::string aln = ">A\nAC-\n>A\nAG-\n>B\nTCA\n";
  RunResult balanced = train({"-w", "n"}, aln, kTree), unbalanced = train({"-w", "n", "-B"}, aln, kTree);
  // Balanced, each child counts for half of the root, so A and T both get -301. Unbalanced, the
  // three sequences count alike: A has a share of 2/3 and T of 1/3, and 1000 times their base-ten
  // logarithms gives -176 and -477. The empty name selects the root matrix.
  EXPECT_NE(balanced.out.find("Model {name = \"\", matrix = [fromList [('A',-301),('T',-301)]"), std::string::npos);
  EXPECT_NE(unbalanced.out.find("Model {name = \"\", matrix = [fromList [('A',-176),('T',-477)]"), std::string::npos);
}

// Limited to runs without -l; the tests of that option accept whichever sequences were held back.
TEST(TrainerE2E, RunsWithoutLeaveOneOutAreRepeatable) {
  EXPECT_EQ(train({}, kWeighted, kTree).out, train({}, kWeighted, kTree).out);
}

// The held-back records written on standard error, as (OTU, sequence).
std::vector<std::pair<std::string, std::string>> heldBackRecords(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> recs;
  std::size_t p = 0;
  // Each round reads a header line and a sequence line, and the blank line that closes the list
  // ends the loop. In ">A\nACG\n\n" the newlines found are at 2 and 6, so the next round looks at
  // 7, sees a newline and stops. The text must begin with the first record, and each record must
  // have both of its newlines.
  while (p < text.size() && text[p] == '>') {
    std::size_t nl = text.find('\n', p);
    std::size_t nl2 = text.find('\n', nl + 1);
    // An empty sequence line gives an empty string, because the two newlines are then adjacent.
    recs.push_back({text.substr(p + 1, nl - p - 1), text.substr(nl + 1, nl2 - nl - 1)});
    p = nl2 + 1;
  }
  return recs;
}

TEST(TrainerE2ELeaveOneOut, HoldsBackOnePerOtuAndTrainsOnTheRest) {
  // Distinct sequences per OTU, with gaps, so each held-back record names its pair.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"A", "AC-G"}, {"A", "AT-G"}, {"A", "GT-G"}, {"B", "CC-A"}, {"B", "CA-A"}, {"C", "TTTT"}};
  std::string aln;
  for (const auto& [o, s] : pairs) aln += ">" + o + "\n" + s + "\n";
  const std::string tree = "((A,B),C);";
  // Several rounds give different choices a chance to appear; every check below must therefore
  // hold for whichever sequence was held back.
  for (int round = 0; round < 5; ++round) {
    RunResult r = train({"-l"}, aln, tree);
    // C has one sequence: dropped, so its leaf is empty and the model is refused.
    ASSERT_EQ(r.status, 1);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // refusal message comes first and the held-back records follow it.
    ASSERT_EQ(r.err.rfind(emptyOtus("C"), 0), 0u) << r.err;
    std::string rest = r.err.substr(emptyOtus("C").size());
    // Must be fatal, since reading the last character of an empty string is undefined.
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), '\n');
    auto held = heldBackRecords(rest);
    // One newline ends the last record and the other closes the whole list.
    EXPECT_EQ(rest.substr(rest.size() - 2), "\n\n");
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].first, "A");
    EXPECT_EQ(held[1].first, "B");
    // The refusal suppresses the model but not the held-back records.
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(TrainerE2ELeaveOneOut, ModelIsTheModelOfTheTrainingPart) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"A", "AC-G"}, {"A", "AT-G"}, {"A", "GT-G"}, {"B", "CC-A"}, {"B", "CA-A"}};
  std::string aln;
  for (const auto& [o, s] : pairs) aln += ">" + o + "\n" + s + "\n";
  // Without weighting the model depends only on which pairs train, not on their order.
  for (int round = 0; round < 8; ++round) {
    // Both OTUs have at least two sequences, so each keeps one for training, no leaf is empty and
    // the run succeeds.
    RunResult r = train({"-l", "-w", "n"}, aln, kTree);
    ASSERT_EQ(r.status, 0) << r.err;
    auto held = heldBackRecords(r.err);
    ASSERT_EQ(held.size(), 2u);
    // Accounts for every byte on standard error, so nothing else may be written there. Each record
    // adds three characters to its name and sequence, the > and two newlines, which makes 6 for
    // two records, and the closing newline adds 1. With names of one letter and sequences of
    // three, that is 8 + 6 + 1 = 15.
    EXPECT_EQ(r.err.size(), held[0].first.size() + held[0].second.size() + held[1].first.size() +
                                held[1].second.size() + 6 + 1);
    // The training part: every pair whose gapless sequence was not held back.
    std::string rest;
    for (const auto& [o, s] : pairs) {
      // Held-back sequences are written without dashes, so the input must lose its dashes before
      // it is compared. This finds the right pair only while the gapless sequences within one OTU
      // are distinct, as they are here.
      std::string gapless;
      for (char c : s)
        if (c != '-') gapless += c;
      bool isHeld = false;
      for (const auto& h : held) isHeld = isHeld || (h.first == o && h.second == gapless);
      // The pair goes back with its gaps, since the columns must line up as they did in the first
      // run.
      if (!isHeld) rest += ">" + o + "\n" + s + "\n";
    }
    // Five pairs less the two held back leave three. Any other count would mean that a held-back
    // record matched no pair or more than one, and the comparison of models would then be
    // meaningless.
    ASSERT_EQ(std::count(rest.begin(), rest.end(), '>'), 3);
    // Training on the remainder without -l must give the same model, which shows that the
    // held-back pairs had no influence on it.
    EXPECT_EQ(r.out, train({"-w", "n"}, rest, kTree).out);
  }
}

}  // namespace
}  // namespace quorix::test
