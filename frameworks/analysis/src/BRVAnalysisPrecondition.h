#pragma once

#include <cstdio>
#include <cstdlib>

// Preconditions of the plain functions stop the process with the expression's text, in every
// build type (unlike assert, which release builds drop).
#define BRV_REQUIRE(expr)                                                                        \
  do {                                                                                           \
    if (!(expr)) {                                                                               \
      std::fprintf(stderr, "%s:%d: %s: precondition failed: %s\n", __FILE__, __LINE__, __func__, \
                   #expr);                                                                       \
      std::abort();                                                                              \
    }                                                                                            \
  } while (0)
