// Small helpers shared by the unit tests.
#pragma once

#include <functional>
#include <string>

#include "Fatal.h"

namespace quorix::test {

// The message of the fatal error that f raises, or "<no error>" when it raises none.
inline std::string fatalMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.message;
  }
  return "<no error>";
}

// A record field as a test sees it: its text, or "!" and the message it fails with.
template <class F>
std::string outcome(F&& field) {
  try {
    return field();
  } catch (const FatalError& e) {
    return "!" + e.message;
  }
}

}  // namespace quorix::test
