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

// A name holding the text "\n" read exactly like an escaped line break, and the separators and
// bidirectional controls went into the line raw: a viewer broke the line there or showed its
// text in another order ("evil\u202Egpj.exe" reads "evilexe.jpg"). Each is written out now, the
// backslash twice, and a line of plain text is as it was.
TEST(Log, BackslashesSeparatorsAndBidirectionalControlsAreWrittenOut) {
  struct Case {
    const char* given;
    const char* written;
  } cases[] = {
      {"a\\nb", "a\\\\nb"},                                    // the text "\n", not a break
      {"a\nb", "a\\nb"},                                       // a real one
      {"C:\\music", "C:\\\\music"},
      {"x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},    // line and paragraph separators
      {"evil\xE2\x80\xAEgpj.exe", "evil\\u202Egpj.exe"},       // right-to-left override
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202A\\u202B\\u202C\\u202D"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},  // neighbours stay
      {"caf\xC3\xA9 \xE2\x80\x93 song", "caf\xC3\xA9 \xE2\x80\x93 song"},
  };
  for (const Case& c : cases) EXPECT_EQ(vl::log::escapeControlCharacters(c.given), c.written) << c.written;
  vl::log::Capture capture;
  vl::log::printf(vl::log::Level::Error, "could not process '%s'", "a\\nb\xE2\x80\xAE.wav");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0], "could not process 'a\\\\nb\\u202E.wav'");
}
