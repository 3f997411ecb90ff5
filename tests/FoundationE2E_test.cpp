// How both programs end: the fatal-error report's program name and the quiet end on a closed
// pipe.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "ProgramRunner.h"

namespace {

using quorix::test::Scratch;

// Trains the given alignment and tree into "model" in dir (also writing "aln" and "tree").
::testing::AssertionResult writeModel(Scratch& dir, const std::string& aln, const std::string& tree) {
  dir.write("aln", aln);
  dir.write("tree", tree);
  auto train = quorix::test::run(QUORIX_TRAIN_BIN, {"aln", "tree"}, dir.dir());
  if (train.status != 0) return ::testing::AssertionFailure() << "quorix_train: " << train.err;
  dir.write("model", train.out);
  return ::testing::AssertionSuccess();
}

// Runs program with stdout on a pipe whose reading end is already closed.
int runIntoClosedPipe(const std::string& program, std::vector<std::string> args, std::string& err) {
  Scratch dir;
  int fds[2];
  if (pipe(fds) != 0) return -1;
  close(fds[0]);
  std::string errPath = dir.path("err");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  std::string prog = program;
  argv.push_back(prog.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  err = quorix::test::slurp(errPath);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(FoundationE2E, ClosedPipeEndsQuietlyWithStatusZero) {
  for (const std::string& prog : {std::string(QUORIX_TRAIN_BIN), std::string(QUORIX_BIN)}) {
    std::string err;
    EXPECT_EQ(runIntoClosedPipe(prog, {"-h"}, err), 0) << prog;
    EXPECT_EQ(err, "") << prog;
  }
}

TEST(FoundationE2E, ReportNamesTheLastPathComponent) {
  Scratch dir;
  std::filesystem::create_directories(dir.path("a/b"));
  struct Case {
    std::string bin, link, expectedPrefix;
  } cases[] = {
      {QUORIX_TRAIN_BIN, "a/b/quorix_train", "quorix_train: user error (unrecognized option `-z'\n"},
      {QUORIX_BIN, "a/b/classify", "classify: user error (unrecognized option `-z'\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_symlink(c.bin, dir.path(c.link));
    auto r = quorix::test::run(dir.path(c.link), {"-z", "a", "b"}, dir.dir());
    EXPECT_EQ(r.status, 1) << c.link;
    EXPECT_EQ(r.out, "") << c.link;
    EXPECT_EQ(r.err.substr(0, c.expectedPrefix.size()), c.expectedPrefix) << c.link;
    EXPECT_EQ(r.err.substr(r.err.size() - 3), "))\n") << c.link;
  }
}

// The report shows the program name and a file name as given, bytes outside the locale's
// encoding included, in every locale.
TEST(FoundationE2E, ReportKeepsNamesAsGivenInAnyLocale) {
  Scratch dir;
  std::filesystem::create_directories(dir.path("bin"));
  struct Case {
    std::string locale, link, query, expectedErr;
  } cases[] = {
      {"C.UTF-8", "bin/quorix", "q\xC3\xA9.fa", "quorix: q\xC3\xA9.fa: openFile: does not exist (No such file or directory)\n"},
      {"C", "bin/quorix", "q\xC3\xA9.fa", "quorix: q\xC3\xA9.fa: openFile: does not exist (No such file or directory)\n"},
      {"C", "bin/classif\xC3\xA9", "q.fa", "classif\xC3\xA9: q.fa: openFile: does not exist (No such file or directory)\n"},
      {"POSIX", "bin/quorix", "\xFF", "quorix: \xFF: openFile: does not exist (No such file or directory)\n"},
      {"C.UTF-8", "bin/quorix", "q\xFF", "quorix: q\xFF: openFile: does not exist (No such file or directory)\n"},
  };
  for (const auto& c : cases) {
    if (!std::filesystem::exists(dir.path(c.link))) std::filesystem::create_symlink(QUORIX_BIN, dir.path(c.link));
    auto r = quorix::test::run(dir.path(c.link), {c.query, "model"}, dir.dir(), {{"LC_ALL", c.locale}});
    EXPECT_EQ(r.status, 1) << c.locale << " " << c.query;
    EXPECT_EQ(r.out, "") << c.locale << " " << c.query;
    EXPECT_EQ(r.err, c.expectedErr) << c.locale << " " << c.query;
  }
}

// A write error on standard output ends the run with the report and status 1, whatever
// was being written, the help text included.
TEST(FoundationE2E, FullDiskIsAFailure) {
  Scratch dir;
  dir.write("q", ">q1\nAC\n");
  ASSERT_TRUE(writeModel(dir, ">A\nAC\n>B\nAG\n", "(A,B);"));
  const std::string full = "<stdout>: hPutChars: resource exhausted (No space left on device)\n";
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {QUORIX_BIN, {"q", "model"}, "quorix: " + full},
      {QUORIX_BIN, {"-h"}, "quorix: " + full},
      {QUORIX_TRAIN_BIN, {"aln", "tree"}, "quorix_train: " + full},
      {QUORIX_TRAIN_BIN, {}, "quorix_train: " + full},
  };
  for (const auto& c : cases) {
    auto r = quorix::test::run(c.program, c.args, dir.dir(), {}, "/dev/full");
    EXPECT_EQ(r.err, c.err) << c.program << " " << c.args.size();
    EXPECT_EQ(r.status, 1) << c.program << " " << c.args.size();
  }
}

// An option letter that is a byte the locale cannot decode is one unrecognised option,
// shown as given.
TEST(FoundationE2E, UndecodableOptionByteIsOneLetter) {
  Scratch dir;
  const std::string expected = "quorix: user error (unrecognized option `-\xFF'\nquorix - ";
  for (const char* locale : {"C.UTF-8", "C"}) {
    auto r = quorix::test::run(QUORIX_BIN, {"-\xFF", "q", "m"}, dir.dir(), {{"LC_ALL", locale}});
    EXPECT_EQ(r.status, 1) << locale;
    EXPECT_EQ(r.err.substr(0, expected.size()), expected) << locale;
  }
}

}  // namespace

namespace {

// In a locale that cannot encode a character of an output line, the lines before it go out
// whole and the failing line not at all.
TEST(FoundationE2E, UnencodableLineIsNotWrittenInPart) {
  Scratch dir;
  dir.write("q", ">q1\nAG\n>q2\nAC\n>q3\nAG\n");
  ASSERT_TRUE(writeModel(dir, ">Caf\xC3\xA9\nAC\n>B\nAG\n", "(Caf\xC3\xA9,B);"));
  auto r = quorix::test::run(QUORIX_BIN, {"q", "model"}, dir.dir(), {{"LC_ALL", "C"}});
  EXPECT_EQ(r.out, "q1\tB\t0\t1.0\n");
  EXPECT_EQ(r.err, "quorix: <stdout>: commitBuffer: invalid argument (invalid character)\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
