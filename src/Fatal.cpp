#include "Fatal.h"

#include <clocale>
#include <csignal>
#include <exception>
#include <new>
#include <stdexcept>

#include <unistd.h>

#include "TextIO.h"

namespace quorix {

void fatal(std::string message) { throw FatalError{std::move(message)}; }

void userError(std::string text) { throw UserError{std::move(text)}; }

std::string programName(const char* argv0) {
  std::string s = argv0 ? argv0 : "";
  auto slash = s.find_last_of('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

namespace {

int report(const std::string& prog, const std::string& message) {
  try {
    out().flush();
  } catch (const BrokenPipe&) {
    // Nothing more can reach standard output; the message still goes to standard error.
  } catch (const FatalError&) {
  }
  out().flushQuietly();
  // One piece, so that a line that does not encode leaves nothing of itself buffered.
  std::string line = prog + ": " + message + "\n";
  try {
    err().write(line);
    err().flush();
  } catch (...) {
    // The message does not encode in the locale: it still goes out, as UTF-8.
    err().flushQuietly();
    if (::write(2, line.data(), line.size()) < 0) {
    }
  }
  return 1;
}

}  // namespace

int runMain(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& body) {
  std::setlocale(LC_ALL, "");
  std::signal(SIGPIPE, SIG_IGN);
  initTextEncoding();
  // The words come in the locale's encoding; the programs work on internal text.
  const std::string prog = fromLocale(programName(argc > 0 ? argv[0] : ""));
  try {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(fromLocale(argv[i]));
    int status = body(args);
    closeOut();
    err().flush();
    return status;
  } catch (const BrokenPipe&) {
    out().flushQuietly();
    return 0;
  } catch (const FatalError& e) {
    return report(prog, e.message);
  } catch (const UserError& e) {
    return report(prog, "user error (" + e.text + ")");
  } catch (const std::bad_alloc&) {
    return report(prog, "out of memory");
  } catch (const std::length_error&) {
    // A buffer larger than the library can ever allocate.
    return report(prog, "out of memory");
  } catch (const std::exception& e) {
    return report(prog, *e.what() ? e.what() : "unexpected error");
  } catch (...) {
    return report(prog, "unexpected error");
  }
}

}  // namespace quorix
