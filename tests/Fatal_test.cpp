// The fatal-error report as runMain writes it on standard error.
#include "Fatal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "ProgramRunner.h"
#include "TextIO.h"

namespace quorix {
namespace {

// Runs body through runMain in the given locale with standard error on a file; returns
// what reached standard error.
std::string reportOf(const char* locale, const std::function<int(const std::vector<std::string>&)>& body, int& status) {
  test::Scratch dir;
  std::string path = dir.path("err");
  std::fflush(stderr);
  int saved = ::dup(2);
  std::FILE* f = std::fopen(path.c_str(), "w");
  ::dup2(::fileno(f), 2);
  setenv("LC_ALL", locale, 1);
  char arg0[] = "/some/dir/prog";
  char* argv[] = {arg0, nullptr};
  status = runMain(1, argv, body);
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(f);
  unsetenv("LC_ALL");
  std::setlocale(LC_ALL, "C.UTF-8");
  initTextEncoding();
  return test::slurp(path);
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

}  // namespace
}  // namespace quorix
