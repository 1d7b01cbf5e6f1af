// Skipping a test for want of a sandbox or namespace that this machine cannot
// give — except in CI, whose machine has everything the suite needs, so that
// a quarter of the suite can never go unrun there with the run still green.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tavrix::test {

// True where the CI runs the suite: CI set, and not to "false".
inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string_view(ci) != "false";
}

}  // namespace tavrix::test

// Skips the current test with the underlying reason; in CI the same is a failure.
#define TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why)                        \
  do {                                                              \
    if (::tavrix::test::in_ci())                                    \
      GTEST_FAIL() << "the CI machine must have this: " << (why);   \
    else                                                            \
      GTEST_SKIP() << (why);                                        \
  } while (0)
