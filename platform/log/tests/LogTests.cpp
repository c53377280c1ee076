#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Log, CaptureSeesFormattedLinesAsSingleLines) {
  vl::log::Capture capture;
  vl::log::printf(vl::log::Level::Error, "-[%s %s] failed with %d", "VLThing", "open:", -43);
  vl::log::info("two\nlines");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "-[VLThing open:] failed with -43");
  EXPECT_EQ(lines[1], "two lines");
}

TEST(Log, ConcurrentWritersLoseNoLine) {
  vl::log::Capture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) vl::log::printf(vl::log::Level::Debug, "thread %d line %d", t, i);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(capture.lines().size(), 400u);
}
