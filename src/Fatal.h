// Fatal: the one way a run ends on an error.
//
// Every failure is fatal: an operation throws FatalError with the exact message, and
// runMain() catches it once, flushes standard output, writes "<program>: <message>\n" on
// standard error and exits with status 1. Option-parser reports are user errors, whose
// message the catcher wraps as "user error (<text>)". Any other exception ends the run the
// same way ("out of memory" for a failed or impossible allocation, otherwise its own
// text). A closed pipe on standard output ends the run quietly with status 0. A normal end
// closes standard output and checks that close.
//
// Contents: FatalError, UserError, BrokenPipe, fatal(), userError(), runMain().
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorix {

// A fatal error carrying its exact message (without program name or newline).
struct FatalError {
  std::string message;
};

// An error found by the option parser; reported as "user error (" + text + ")".
struct UserError {
  std::string text;
};

// Writing to a closed pipe; the run ends quietly with status 0.
struct BrokenPipe {};

[[noreturn]] void fatal(std::string message);
[[noreturn]] void userError(std::string text);

// The fixed messages of failing list and map operations.
inline constexpr const char* kHeadEmpty = "Prelude.head: empty list";
inline constexpr const char* kTailEmpty = "Prelude.tail: empty list";
inline constexpr const char* kFoldr1Empty = "Prelude.foldr1: empty list";
inline constexpr const char* kFoldl1Empty = "Prelude.foldl1: empty list";
inline constexpr const char* kMapMissingKey = "Map.!: given key is not an element in the map";

// The last path component of argv[0].
std::string programName(const char* argv0);

// Sets the locale from the environment, ignores SIGPIPE, runs body with the argument words
// (program name excluded; as internal text, see fromLocale) and maps errors to the report
// and exit status described above.
// body returns the exit status of a normal end.
int runMain(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& body);

}  // namespace quorix
