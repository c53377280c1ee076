#pragma once
// How many times slower a test program runs in a sanitizer build. Tests that wait for a started
// program (the application, a tool) multiply their bounds by it, so a bound that is generous in
// the normal build stays generous under instrumentation; it is 1 in the normal build.

namespace vl::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kSanitizerSlowdown = 6;
#elif __has_feature(address_sanitizer)
inline constexpr int kSanitizerSlowdown = 3;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

}  // namespace vl::test
