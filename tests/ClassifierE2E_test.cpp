// The classifier run through the built binary: exact standard output, standard error and
// exit status for each case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "ProgramRunner.h"

namespace quorix::test {
namespace {

// Compared byte for byte, both on standard output and inside option errors, so the tabs, the
// double spaces and the space before the line break after "classify," are part of what is checked.
// Any change to the program's help must be mirrored here.
const std::string kHelp =
    "quorix - assign sequences to OTUs with a model trained by quorix_train\n"
    "\n"
    "Usage: quorix [-Aasvx] <queries> <model>\n"
    "\n"
    "'queries' is the name of a FastA file containing the sequences to classify, \n"
    "and 'model' is the name of a file containing a model produced by quorix_train.\n"
    "\n"
    "Output\n"
    "......\n"
    "\n"
    "The program ouputs the query label, predicted OTU label, score, and cumulative\n"
    "probability; if option -s is passed the aligned sequence is also shown. Example:\n"
    "\n"
    "\tA0Q0B0_CLONN\tClostridium\t-110611\t0.98\n"
    "\tA0RIG4_BACAH\tBacillus\t-120641\t0.81\n"
    "\tA1HTQ9_9FIRM\tClostridium\t-184297\t0.63\n"
    "\t...\n"
    "\n"
    "Where `A0Q0B0_CLONN` is classified as Clostridium, etc. The\n"
    "score is the log-likelihood of the most likely matrix (multiplied by a constant\n"
    "and rounded to the nearest integer, to speed up computation and avoid\n"
    "underflows).  The cumulative probability is the fraction of sequences in the\n"
    "training alignment that have a lower score, e.g. a value of 0.75 means that\n"
    "one-fourth of the training sequences yield a higher score.\n"
    "\n"
    "Options\n"
    ".......\n"
    "\n"
    "\t-A: don't align the sequences (faster, but the sequences should already\n"
    "\t    be aligned)\n"
    "\t-s: show the aligned sequence\n"
    "\t-x: cross-validate - show the classification iff the predicted OTU does\n"
    "\t    NOT match the sequence label. Used e.g. to find misclassified\n"
    "\t    sequences. Only makes sense if the query sequences are labeled\n"
    "\t    with the OTU names of the training set.\n";

// Asked-for help, or a wrong number of file names, prints the text plus one more line break on
// standard output with status 0. An option error puts the same text on standard error instead. It
// is built from kHelp at start-up, so it has to stay below it: constants in one file are
// initialised in order.
const std::string kHelpOut = kHelp + "\n";

// The option rows close each option error. They also serve as the candidate list of the ambiguity
// message: the empty name in "--=x" is a prefix of all the long names, so that report holds these
// rows twice, once as candidates and once at its end.
const std::string kRows =
    "  -A  --dont-align      cross-validate: show only mismatches\n"
    "  -s  --with-sequence   show aligned sequence\n"
    "  -h  --help            show help message and exit\n"
    "  -x  --cross-validate  cross-validate: show only mismatches\n"
    "  -a  --star-shaped     convert tree to star topology\n";

// The report of an option error whose parser messages are msgs.
std::string optionError(const std::string& msgs) { return "quorix: user error (" + msgs + kHelp + "\n" + kRows + "))\n"; }

// The worked example: an inner root [{A:0}, {C:-301, G:-301}] over the leaves
// A [{A:0}, {C:0}] and B [{A:0}, {G:0}]; both training scores 0.
const std::string kModel =
    "Classifier {modelTree = RoseTree {rTreeData = Model {name = \"\", matrix = [fromList [('A',0)],fromList "
    "[('C',-301),('G',-301)]]}, kids = [RoseTree {rTreeData = Model {name = \"A\", matrix = [fromList "
    "[('A',0)],fromList [('C',0)]]}, kids = []},RoseTree {rTreeData = Model {name = \"B\", matrix = [fromList "
    "[('A',0)],fromList [('G',0)]]}, kids = []}]}, scoreCDF = EmpiricalCDF {cdfMap = fromList [(0,2)], "
    "cdfLength = 2}}\n";

// Against the two columns of kModel, q1 and q2 match one leaf exactly and q3 matches neither leaf.
// q4 is one character longer than the model and q5 one shorter, so these two are the ones whose
// result depends on whether alignment is on.
const std::string kQueries = ">q1\nAC\n>q2\nAG\n>q3\nTT\n>q4\nA-C\n>q5\nA\n";

// A model with a distribution given by its text; the same tree as kModel.
std::string modelWithCdf(const std::string& cdf) {
  // Works on a copy, since kModel is shared by many cases.
  std::string m = kModel;
  // Cuts from the word "EmpiricalCDF" to the end of the text, which also removes the brace that
  // closes Classifier; the added "}\n" puts it back. The argument must therefore bring its own
  // closing brace and nothing after it. If kModel lost that word, find would return npos and
  // replace would throw std::out_of_range.
  m.replace(m.find("EmpiricalCDF"), std::string::npos, cdf + "}\n");
  return m;
}

// root [{A:0}] over (X [{A:0}] over L1 [{A:-100}], L2 [{A:-200}]) and L3 [{A:-50}]: the
// descent picks X then L1; the star picks L3.
const std::string kDeepModel =
    "Classifier {modelTree = RoseTree {rTreeData = Model {name = \"\", matrix = [fromList [('A',0)]]}, kids = ["
    "RoseTree {rTreeData = Model {name = \"X\", matrix = [fromList [('A',0)]]}, kids = ["
    "RoseTree {rTreeData = Model {name = \"L1\", matrix = [fromList [('A',-100)]]}, kids = []},"
    "RoseTree {rTreeData = Model {name = \"L2\", matrix = [fromList [('A',-200)]]}, kids = []}]},"
    "RoseTree {rTreeData = Model {name = \"L3\", matrix = [fromList [('A',-50)]]}, kids = []}]}, "
    "scoreCDF = EmpiricalCDF {cdfMap = fromList [(-100,1),(-50,3)], cdfLength = 4}}\n";

// The root is itself a leaf, so there is nothing to descend, and the runs with and without -a
// expect the same lines. AC scores 0 - 5 = -5; the highest key not above it is -4005 with count 1,
// giving 1/3, printed with single-precision digits as 0.33333334. GGG is cut to GG, two absent
// residues at -4000 each, and -8000 lies below the first key, hence 0.0.
const std::string kLeafModel =
    "Classifier {modelTree = RoseTree {rTreeData = Model {name = \"Solo\", matrix = [fromList [('A',0),('C',-700)],"
    "fromList [('C',-5)]]}, kids = []}, scoreCDF = EmpiricalCDF {cdfMap = fromList [(-4005,1)], cdfLength = 3}}\n";

using Files = std::map<std::string, std::string>;
// The keys are the very names passed as arguments, "q.fa" and "m". A case that renames a file has
// to change both places, as DoubleDashEndsOptions does with "-q.fa".
const Files kExample{{"q.fa", kQueries}, {"m", kModel}};

// Holds no state of its own; it ties one test body to several tables of cases. The tables fill a
// Case in this order: name, arguments, files by name, expected standard output, expected standard
// error, exit status.
class ClassifierE2E : public ::testing::TestWithParam<Case> {};

TEST_P(ClassifierE2E, Run) {
  // QUORIX_BIN is a macro that the build has to define as the path of the classifier, so the test
  // runs whichever binary the build names.
  expectCase(QUORIX_BIN, GetParam());
}

// Shows the case's own name in the test list instead of an index. GoogleTest accepts only letters,
// digits and underscores here and wants names unique within one table, so a new case can't be
// called "-x twice" or reuse a neighbour's name.
std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// -----------------------------------------------------------------------------------------
// Help and option errors

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ClassifierE2E,
    ::testing::Values(
        Case{"NoArguments", {}, {}, kHelpOut, "", 0},
        Case{"OnePositional", {"q.fa"}, {}, kHelpOut, "", 0},
        Case{"ThreePositional", {"q.fa", "m", "x"}, {}, kHelpOut, "", 0},
        Case{"OptionAfterPositionalIsPositional", {"q.fa", "m", "-s"}, kExample, kHelpOut, "", 0},
        Case{"HelpWithoutFiles", {"-h", "q.fa", "m"}, {}, kHelpOut, "", 0},
        Case{"HelpLongAbbreviated", {"--he", "q.fa", "m"}, {}, kHelpOut, "", 0},
        Case{"UnrecognisedV43Lines", {"-v", "q.fa", "m"}, kExample, "", optionError("unrecognized option `-v'\n"), 1},
        Case{"OptionErrorBeatsHelp", {"-h", "-v", "q.fa", "m"}, {}, "", optionError("unrecognized option `-v'\n"), 1},
        Case{"OptionErrorBeatsPositionalCount", {"-v"}, {}, "", optionError("unrecognized option `-v'\n"), 1},
        Case{"FlagWithValue",
             {"--help=x", "q.fa", "m"},
             {},
             "",
             optionError("option `--help' doesn't allow an argument\n"),
             1},
        Case{"GroupWithUnknownLetters",
             {"-sqz", "q.fa", "m"},
             {},
             "",
             optionError("unrecognized option `-q'\nunrecognized option `-z'\n"),
             1},
        Case{"EmptyLongNameIsAmbiguous",
             {"--=x", "q.fa", "m"},
             {},
             "",
             optionError("option `--' is ambiguous; could be one of:\n" + kRows),
             1},
        Case{"UnknownLongOption", {"--foo=bar", "q.fa", "m"}, {}, "", optionError("unrecognized option `--foo=bar'\n"), 1}),
    caseName);

// -----------------------------------------------------------------------------------------
// The worked example

const std::string kLines = "q1\tA\t0\t1.0\nq2\tB\t0\t1.0\nq3\tB\t-8000\t0.0\nq4\tA\t0\t1.0\nq5\tB\t-4000\t0.0\n";
// Same scores as kLines, plus the aligned text, which has one character per model column: q4's A-C
// loses its gap and becomes AC, while q5's lone A is padded to A-.
const std::string kLinesWithSeq =
    "q1\tA\t0\t1.0\tAC\nq2\tB\t0\t1.0\tAG\nq3\tB\t-8000\t0.0\tTT\nq4\tA\t0\t1.0\tAC\nq5\tB\t-4000\t0.0\tA-\n";
// Without alignment, character k is scored against column k. For q4, A gives 0 and '-' is absent
// from column 2 in both leaves, so both reach -4000 and the tie goes to the later leaf, B; the
// third character has no column and adds nothing. For q5 just the first column is scored, so both
// leaves reach 0 and B wins again, now with probability 2/2.
const std::string kLinesNoAlign =
    "q1\tA\t0\t1.0\nq2\tB\t0\t1.0\nq3\tB\t-8000\t0.0\nq4\tB\t-4000\t0.0\nq5\tB\t0\t1.0\n";
// With -A the last field is the query as it was read, so its length may differ from the number of
// columns: three characters for q4, one for q5.
const std::string kLinesNoAlignWithSeq =
    "q1\tA\t0\t1.0\tAC\nq2\tB\t0\t1.0\tAG\nq3\tB\t-8000\t0.0\tTT\nq4\tB\t-4000\t0.0\tA-C\nq5\tB\t0\t1.0\tA\n";

// None of q1 to q5 equals an OTU name, so -x drops nothing from the shared example.
// CrossValidateSkipsMatches has a real match: "A" predicted as A disappears, while "A " with a
// trailing space is kept because labels are compared exactly. The root's children are already
// leaves, so -a leaves the result unchanged; kDeepModel is where the star makes a difference. The
// long option --s means --star-shaped, although the short -s shows the sequence.
INSTANTIATE_TEST_SUITE_P(
    WorkedExample, ClassifierE2E,
    ::testing::Values(
        Case{"Default", {"q.fa", "m"}, kExample, kLines, "", 0},
        Case{"WithSequence", {"-s", "q.fa", "m"}, kExample, kLinesWithSeq, "", 0},
        Case{"WithSequenceLongAbbreviated", {"--w", "q.fa", "m"}, kExample, kLinesWithSeq, "", 0},
        Case{"WithSequenceTwice", {"-s", "-s", "q.fa", "m"}, kExample, kLinesWithSeq, "", 0},
        Case{"DontAlign", {"-A", "q.fa", "m"}, kExample, kLinesNoAlign, "", 0},
        Case{"DontAlignLong", {"--d", "q.fa", "m"}, kExample, kLinesNoAlign, "", 0},
        Case{"DontAlignWithSequence", {"-As", "q.fa", "m"}, kExample, kLinesNoAlignWithSeq, "", 0},
        Case{"CrossValidateWritesMismatches", {"-x", "q.fa", "m"}, kExample, kLines, "", 0},
        Case{"CrossValidateSkipsMatches",
             {"--c", "-s", "q.fa", "m"},
             {{"q.fa", ">A\nAC\n>B\nAC\n>bacillus\nAG\n>A \nAC\n"}, {"m", kModel}},
             "B\tA\t0\t1.0\tAC\nbacillus\tB\t0\t1.0\tAG\nA \tA\t0\t1.0\tAC\n",
             "",
             0},
        Case{"StarOfRootWithLeaves", {"-a", "q.fa", "m"}, kExample, kLines, "", 0},
        Case{"StarLongAbbreviated", {"--s", "q.fa", "m"}, kExample, kLines, "", 0},
        Case{"DoubleDashEndsOptions", {"--", "-q.fa", "m"}, {{"-q.fa", kQueries}, {"m", kModel}}, kLines, "", 0},
        Case{"DashIsAFileName", {"-", "m"}, {{"-", ">q1\nAC\n"}, {"m", kModel}}, "q1\tA\t0\t1.0\n", "", 0}),
    caseName);

// -----------------------------------------------------------------------------------------
// Trees, distributions and line contents

INSTANTIATE_TEST_SUITE_P(
    Models, ClassifierE2E,
    ::testing::Values(
        Case{"DeepTreeDescends", {"q.fa", "m"}, {{"q.fa", ">q\nA\n"}, {"m", kDeepModel}}, "q\tL1\t-100\t0.25\n", "", 0},
        Case{"DeepTreeStarScoresEveryLeaf",
             {"-a", "q.fa", "m"},
             {{"q.fa", ">q\nA\n"}, {"m", kDeepModel}},
             "q\tL3\t-50\t0.75\n",
             "",
             0},
        Case{"SingleLeaf",
             {"-s", "q.fa", "m"},
             {{"q.fa", ">x\nAC\n>y\nGGG\n"}, {"m", kLeafModel}},
             "x\tSolo\t-5\t0.33333334\tAC\ny\tSolo\t-8000\t0.0\tGG\n",
             "",
             0},
        Case{"SingleLeafStar",
             {"-a", "-s", "q.fa", "m"},
             {{"q.fa", ">x\nAC\n>y\nGGG\n"}, {"m", kLeafModel}},
             "x\tSolo\t-5\t0.33333334\tAC\ny\tSolo\t-8000\t0.0\tGG\n",
             "",
             0},
        Case{"ProbabilityTexts",
             {"q.fa", "m"},
             {{"q.fa", ">a\nAC\n>b\nTT\n>c\nA\n"},
              {"m", modelWithCdf("EmpiricalCDF {cdfMap = fromList [(-8000,1),(-4000,2),(0,20)], cdfLength = 40}")}},
             "a\tA\t0\t0.5\nb\tB\t-8000\t2.5e-2\nc\tB\t-4000\t5.0e-2\n",
             "",
             0},
        Case{"ZeroLengthDistribution",
             {"q.fa", "m"},
             {{"q.fa", ">a\nAC\n>b\nTT\n"}, {"m", modelWithCdf("EmpiricalCDF {cdfMap = fromList [(0,1)], cdfLength = 0}")}},
             "a\tA\t0\tInfinity\nb\tB\t-8000\t0.0\n",
             "",
             0},
        Case{"HeaderWithTab", {"q.fa", "m"}, {{"q.fa", ">q\t1\nAC\n"}, {"m", kModel}}, "q\t1\tA\t0\t1.0\n", "", 0},
        Case{"CarriageReturns",
             {"-s", "q.fa", "m"},
             {{"q.fa", ">A\r\nAC\r\n>q2\r\nA\r\nG\r\n"}, {"m", kModel}},
             "A\r\tA\t0\t1.0\tAC\nq2\r\tB\t0\t1.0\tAG\n",
             "",
             0},
        Case{"CarriageReturnsCrossValidate",
             {"-x", "-A", "-s", "q.fa", "m"},
             {{"q.fa", ">A\r\nAC\r\n"}, {"m", kModel}},
             "A\r\tA\t0\t1.0\tAC\r\n",
             "",
             0},
        Case{"ReindentedCrLfModel",
             {"q.fa", "m"},
             {{"q.fa", ">q1\nAC\n"},
              {"m", "Classifier\r\n { modelTree = RoseTree {rTreeData = Model {name = \"\", matrix = [fromList [('A',0)],"
                    "fromList [('C',-301),('G',-301)]]},\r\n   kids = [RoseTree {rTreeData = Model {name = \"A\", matrix = "
                    "[fromList [('A',0)],fromList [('C',0)]]}, kids = [ ]}]},\r\n scoreCDF = EmpiricalCDF {cdfMap = "
                    "fromList [(0,2)], cdfLength = 2}}\r\n\r\n"}},
             "q1\tA\t0\t1.0\n",
             "",
             0}),
    caseName);

// -----------------------------------------------------------------------------------------
// Failures and their order

const std::string kBadUtf8Model = "Classifier {modelTree = \xff";

// These cases pin the order of events. The query file is opened first, so its error wins when both
// files are missing. The model is parsed before any record is classified, and even when there are
// no records. Records are then handled one at a time: a bad third record still leaves the lines of
// q1 and q2 on standard output before the message and status 1. Reading all queries up front would
// break the three "Later" cases.
INSTANTIATE_TEST_SUITE_P(
    Failures, ClassifierE2E,
    ::testing::Values(
        Case{"BothFilesMissing", {"q.fa", "m"}, {}, "", "quorix: q.fa: openFile: does not exist (No such file or directory)\n", 1},
        Case{"ModelMissing", {"q.fa", "m"}, {{"q.fa", kQueries}}, "", "quorix: m: openFile: does not exist (No such file or directory)\n", 1},
        Case{"QueryFileIsADirectory",
             {".", "m"},
             {{"m", kModel}},
             "",
             "quorix: .: openFile: inappropriate type (is a directory)\n",
             1},
        Case{"ModelDoesNotParse", {"q.fa", "m"}, {{"q.fa", kQueries}, {"m", kModel + "x"}}, "", "quorix: Prelude.read: no parse\n", 1},
        Case{"TruncatedModel",
             {"q.fa", "m"},
             {{"q.fa", kQueries}, {"m", kModel.substr(0, 200)}},
             "",
             "quorix: Prelude.read: no parse\n",
             1},
        Case{"ModelFieldsSwapped",
             {"q.fa", "m"},
             {{"q.fa", kQueries},
              {"m", "Classifier {scoreCDF = EmpiricalCDF {cdfMap = fromList [], cdfLength = 0}, modelTree = RoseTree "
                    "{rTreeData = Model {name = \"A\", matrix = []}, kids = []}}\n"}},
             "",
             "quorix: Prelude.read: no parse\n",
             1},
        Case{"ModelNotDecodable",
             {"q.fa", "m"},
             {{"q.fa", kQueries}, {"m", kBadUtf8Model}},
             "",
             "quorix: m: hGetContents: invalid argument (invalid byte sequence)\n",
             1},
        Case{"EmptyQueryFile", {"q.fa", "m"}, {{"q.fa", ""}, {"m", kModel}}, "", "", 0},
        Case{"QueryFileWithoutRecords", {"q.fa", "m"}, {{"q.fa", "ACGT\n"}, {"m", kModel}}, "", "", 0},
        Case{"EmptyQueryFileStillLoadsTheModel",
             {"q.fa", "m"},
             {{"q.fa", ""}, {"m", "nonsense"}},
             "",
             "quorix: Prelude.read: no parse\n",
             1},
        Case{"LaterRecordWithoutSequence",
             {"q.fa", "m"},
             {{"q.fa", ">q1\nAC\n>q2\nAG\n>q3\n"}, {"m", kModel}},
             "q1\tA\t0\t1.0\nq2\tB\t0\t1.0\n",
             "quorix: Prelude.foldr1: empty list\n",
             1},
        Case{"LaterRecordWithoutLines",
             {"-x", "q.fa", "m"},
             {{"q.fa", ">q1\nAC\n>\n\n>q3\nAG\n"}, {"m", kModel}},
             "q1\tA\t0\t1.0\n",
             "quorix: Prelude.head: empty list\n",
             1},
        Case{"LaterBytesNotDecodable",
             {"q.fa", "m"},
             {{"q.fa", ">q1\nAC\n>q2\nAG\n>q3\nA\xff\n"}, {"m", kModel}},
             "q1\tA\t0\t1.0\nq2\tB\t0\t1.0\n",
             "quorix: q.fa: hGetContents: invalid argument (invalid byte sequence)\n",
             1}),
    caseName);

// A query file that cannot be read: the query file's error wins over the model's. Root
// reads every file, so as root the program runs as an unprivileged user (setpriv).
TEST(ClassifierE2EFiles, UnreadableQueryFileBeatsMissingModel) {
  const std::string setpriv = "/usr/bin/setpriv";
  // Permission bits don't stop root from reading, so a file of mode 0 would open normally and the
  // expected error would not appear.
  const bool root = geteuid() == 0;
  if (root && access(setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "root reads every file, and no setpriv here";
  Scratch dir;
  // Lets the other user enter the directory. Otherwise the directory itself would refuse access
  // with the same "permission denied", and the test would pass without exercising the mode of
  // q.fa.
  chmod(dir.dir().c_str(), 0755);
  std::string q = dir.write("q.fa", kQueries);
  // The file "m" is deliberately not written: two errors are then possible, and the expected text
  // shows which one is reported.
  chmod(q.c_str(), 0);
  std::vector<std::string> args = {"q.fa", "m"};
  std::string program = QUORIX_BIN;
  if (root) {
    // The options and the program's path go in front of the existing arguments, giving setpriv's
    // options, then QUORIX_BIN, then "q.fa" and "m". Clearing the groups matters because changing
    // the user and group ids alone would leave root's supplementary groups in place.
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", QUORIX_BIN});
    program = setpriv;
  }
  RunResult r = run(program, args, dir.dir());
  // A message starting with "setpriv:" comes from the wrapper and not from the classifier, for
  // instance when the build directory is closed to the other user. That says nothing about the
  // behaviour tested here, so the test is skipped instead of failed.
  if (root && r.err.rfind("setpriv:", 0) == 0) GTEST_SKIP() << "the unprivileged user cannot start the program: " << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quorix: q.fa: openFile: permission denied (Permission denied)\n");
  EXPECT_EQ(r.status, 1);
}

// A query whose alignment needs more memory than the process may have ends the run with
// a message naming it, after the lines of the queries before it; nothing is allocated for
// it first.
TEST(ClassifierE2EFiles, QueryTooLargeForTheMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  // The skip returns from the test at run time; the code below is still compiled in such a build.
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit a data-size limit";
#endif
  const std::string prlimit = "/usr/bin/prlimit";
  if (access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "no prlimit here";
  // 1,024 columns against 4,000,000 characters: about 1 GB of directions, against 256 MiB.
  std::string model = "Classifier {modelTree = RoseTree {rTreeData = Model {name = \"A\", matrix = [";
  // The comma goes before each column but the first, because the model text must parse as a list
  // without a stray separator.
  for (int j = 0; j < 1024; ++j) model += std::string(j ? "," : "") + "fromList [('A',0)]";
  model += "]}, kids = []}, scoreCDF = EmpiricalCDF {cdfMap = fromList [(0,1)], cdfLength = 1}}\n";
  Scratch dir;
  dir.write("m", model);
  // Three records: one that fits, one that doesn't and one after it. The middle header contains a
  // space, so the message also shows that the whole header is used as the query's name.
  dir.write("q.fa", ">small\nAAAA\n>contig 2\n" + std::string(4000000, 'A') + "\n>never\nA\n");
  // prlimit sets the limit and then starts the classifier in its place, so the test process keeps
  // its own limits. 268435456 is 256 * 1024 * 1024, which the message prints as 256.0 MiB.
  RunResult r = run(prlimit, {"--data=268435456", QUORIX_BIN, "q.fa", "m"}, dir.dir());
  // AAAA fills 4 of the 1024 columns at 0 and leaves 1020 gaps at -4000 each, hence -4080000,
  // below the single key 0 and so 0.0. The exact comparison also proves that the record "never" is
  // not reached after the failure.
  EXPECT_EQ(r.out, "small\tA\t-4080000\t0.0\n");
  // Only the text before the size and the text after it are checked. The number of bytes needed
  // depends on how the aligner lays out its buffers and may change without breaking this test.
  const std::string start = "quorix: query contig 2: cannot align its 4000000 characters to the 1024 columns of the model: "
                            "that needs ";
  EXPECT_EQ(r.err.substr(0, start.size()), start);
  EXPECT_NE(r.err.find(" of memory, more than the data-size limit of 256.0 MiB (ulimit -d)\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.status, 1);
}

// -----------------------------------------------------------------------------------------
// Train, then classify

// The bundled example: a model trained by quorix_train classifies every example query as
// the OTU its header names, with fixed scores; with -A the training sequences themselves
// land in their own OTUs (every line of -x -A is a misclassification).
TEST(ClassifierE2ETrained, TrainThenClassifyTheBundledExample) {
  Scratch dir;
  const std::string src = QUORIX_SOURCE_DIR;
  // The trainer writes the model to standard output, so its output can be saved unchanged as the
  // classifier's input. The checks that follow are ASSERTs because without a usable model the
  // remaining steps would only add misleading failures.
  RunResult train = run(QUORIX_TRAIN_BIN, {src + "/examples/reference.fasta", src + "/examples/tree.nwk"}, dir.dir());
  ASSERT_EQ(train.status, 0) << train.err;
  ASSERT_EQ(train.err, "");
  ASSERT_EQ(train.out.rfind("Classifier {", 0), 0u) << train.out.substr(0, 200);
  dir.write("model", train.out);

  RunResult classify = run(QUORIX_BIN, {"-s", src + "/examples/queries.fasta", "model"}, dir.dir());
  EXPECT_EQ(classify.status, 0) << classify.err;
  EXPECT_EQ(classify.err, "");
  // Header, prediction, score and probability of each line; the aligned sequence has one
  // character per column of the reference alignment.
  const std::vector<std::string> expected = {
      "Bacillus_query1\tBacillus\t-17025\t0.0",         "Bacillus_query2\tBacillus\t-17627\t0.0",
      "Sporosarcina_query1\tSporosarcina\t-20326\t0.0", "Sporosarcina_query2\tSporosarcina\t-18770\t0.0",
      "Clostridium_query1\tClostridium\t-21502\t0.0",   "Clostridium_query2\tClostridium\t-21854\t0.0",
      "Dorea_query1\tDorea\t-22632\t0.0",               "Dorea_query2\tDorea\t-10206\t0.0",
  };
  const std::string reference = slurp(src + "/examples/reference.fasta");
  // The first line break ends the header and the second ends the first sequence, so the distance
  // between them less one is the alignment's width: for ">ab\nACGT\n" they are at 3 and 8, giving
  // 4. This requires the first reference sequence to stand on a single line.
  const std::size_t columns = reference.find('\n', reference.find('\n') + 1) - reference.find('\n') - 1;
  std::vector<std::string> lines;
  for (std::size_t pos = 0, end; pos < classify.out.size(); pos = end + 1) {
    end = classify.out.find('\n', pos);
    // Each line must end in a line break. This also keeps the loop finite: with npos, end + 1
    // would wrap to 0 and the scan would start over.
    ASSERT_NE(end, std::string::npos);
    lines.push_back(classify.out.substr(pos, end - pos));
  }
  // Must stop the test on a mismatch, since the loop below indexes expected by the line number of
  // the output.
  ASSERT_EQ(lines.size(), expected.size()) << classify.out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // The last tab separates the aligned sequence from the four fields before it, so those can be
    // compared exactly while the sequence is checked by length alone.
    const std::size_t tab = lines[k].rfind('\t');
    EXPECT_EQ(lines[k].substr(0, tab), expected[k]);
    EXPECT_EQ(lines[k].size() - tab - 1, columns) << lines[k];
  }

  // The training sequences, unaligned by nothing (-A), land in their own OTUs.
  RunResult self = run(QUORIX_BIN, {"-x", "-A", src + "/examples/reference.fasta", "model"}, dir.dir());
  // With -x a correct prediction prints nothing, so empty output means that each training header
  // equals its predicted OTU. The status is checked as well because a run that failed early would
  // also print nothing.
  EXPECT_EQ(self.status, 0) << self.err;
  EXPECT_EQ(self.out, "");
}

}  // namespace
}  // namespace quorix::test
