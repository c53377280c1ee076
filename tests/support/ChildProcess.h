#pragma once
// Runs a test's body in a child process of its own. For the few stories that change the process
// for good — a shut-down after which nothing loads again, a registry filled to its limit,
// services registered for the life of the process — so that the program still passes whole, in
// any order and repeated: the child ends with everything it changed, the parent stays as it was.
// The child's failures are printed where they happen; the parent fails when the child did.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace vl::test {

template <typename Body>
::testing::AssertionResult inChildProcess(Body&& body) {
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) {
    body();
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  if (WIFSIGNALED(status)) return ::testing::AssertionFailure() << "the child process died of signal " << WTERMSIG(status);
  return ::testing::AssertionFailure() << "the child process failed (its failures are above)";
}

}  // namespace vl::test
