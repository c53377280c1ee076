#pragma once

#include <cstdio>
#include <cstdlib>

// A broken precondition is a programming error: name the function and the expression, stop.
// Active in every build type. The expression's text is the macro argument itself (#expr), so
// BRV_REQUIRE(addbuf->size >= nframes) reports "addbuf->size >= nframes" without a copy of it.
[[noreturn]] inline void brvPreconditionFailed(const char* function, const char* expression) {
  std::fprintf(stderr, "%s: precondition failed: %s\n", function, expression);
  std::fflush(stderr);
  std::abort();
}

#define BRV_REQUIRE(expr) \
  do {                    \
    if (!(expr)) brvPreconditionFailed(__func__, #expr); \
  } while (0)
