// The fatal-error report as runMain writes it on standard error.
#include "Fatal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

#include "ProgramRunner.h"
#include "TextIO.h"

namespace quorix {
namespace {

struct Ended {
  std::string out, err;
  int status = -1;
};

// Runs body through runMain in the given locale with standard output and standard error on
// files; returns what reached them and the status.
Ended runInProcess(const char* locale, const std::function<int(const std::vector<std::string>&)>& body) {
  test::Scratch dir;
  std::string outPath = dir.path("out"), errPath = dir.path("err");
  std::fflush(stdout);
  std::fflush(stderr);
  int savedOut = ::dup(1), savedErr = ::dup(2);
  std::FILE* o = std::fopen(outPath.c_str(), "w");
  std::FILE* e = std::fopen(errPath.c_str(), "w");
  ::dup2(::fileno(o), 1);
  ::dup2(::fileno(e), 2);
  setenv("LC_ALL", locale, 1);
  char arg0[] = "/some/dir/prog";
  char* argv[] = {arg0, nullptr};
  Ended r;
  r.status = runMain(1, argv, body);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  std::fclose(o);
  std::fclose(e);
  unsetenv("LC_ALL");
  std::setlocale(LC_ALL, "C.UTF-8");
  initTextEncoding();
  r.out = test::slurp(outPath);
  r.err = test::slurp(errPath);
  return r;
}

// What reached standard error.
std::string reportOf(const char* locale, const std::function<int(const std::vector<std::string>&)>& body, int& status) {
  Ended r = runInProcess(locale, body);
  status = r.status;
  return r.err;
}

// The report is one line with the program name once, whether or not the message can be
// encoded in the locale (when it cannot, it goes out as UTF-8).
TEST(FatalReport, OneLineInEveryLocale) {
  struct Case {
    const char* locale;
    std::string message;
  } cases[] = {
      {"C.UTF-8", "plain"},
      {"C.UTF-8", "snow\xE2\x98\x83"},
      {"C", "plain"},
      {"C", "snow\xE2\x98\x83"},
  };
  for (const auto& c : cases) {
    int status = 0;
    std::string shown = reportOf(c.locale, [&](const std::vector<std::string>&) -> int { fatal(c.message); }, status);
    EXPECT_EQ(shown, "prog: " + c.message + "\n") << c.locale << " " << c.message;
    EXPECT_EQ(status, 1);
  }
}

// Every exception ends in the report and status 1, after what was written before it.
TEST(FatalReport, EveryExceptionEndsInAReport) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string message;
  } cases[] = {
      {"FatalError", [] { fatal("bad record"); }, "bad record"},
      {"UserError", [] { userError("text"); }, "user error (text)"},
      {"BadAlloc", [] { throw std::bad_alloc(); }, "out of memory"},
      {"HugeVector", [] { std::vector<std::uint64_t>(std::size_t(1) << 62); }, "out of memory"},
      {"StandardException", [] { throw std::out_of_range("map::at"); }, "map::at"},
      {"EmptyWhat", [] { throw std::runtime_error(""); }, "unexpected error"},
      {"NotAnException", [] { throw 42; }, "unexpected error"},
  };
  for (const auto& c : cases) {
    Ended r = runInProcess("C.UTF-8", [&](const std::vector<std::string>&) -> int {
      out().write("written before\n");
      c.raise();
      return 0;
    });
    EXPECT_EQ(r.out, "written before\n") << c.name;
    EXPECT_EQ(r.err, "prog: " + c.message + "\n") << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
}

// A normal end flushes and closes standard output and returns the body's status.
TEST(FatalReport, NormalEndWritesEverything) {
  Ended r = runInProcess("C.UTF-8", [](const std::vector<std::string>&) -> int {
    out().write("line\n");
    return 0;
  });
  EXPECT_EQ(r.out, "line\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace quorix
