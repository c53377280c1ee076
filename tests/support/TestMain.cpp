#include <vlplatform/Dispatch.h>

#include <gtest/gtest.h>

// The thread that runs the tests is the process's main thread: tests drain the main queue
// with vl::dispatch::mainQueue().drainUntil(...).
int main(int argc, char** argv) {
  vl::dispatch::mainQueue().adoptCurrentThread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
