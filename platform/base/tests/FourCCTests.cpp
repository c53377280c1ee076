/*
 * Checks four-character codes in both directions, with the wrong lengths and unprintable values
 * that must fall back.
 */
#include <vlplatform/FourCC.h>

#include <gtest/gtest.h>

TEST(FourCC, RoundTripsPrintableCodesAndPrintsOthersAsNumbers) {
  static_assert(vl::fourcc("aufx") == 0x61756678u);
  EXPECT_EQ(vl::fourccToString(vl::fourcc("auou")), "auou");
  EXPECT_EQ(vl::fourccFromString("genr"), vl::fourcc("genr"));
  EXPECT_FALSE(vl::fourccFromString("toolong").has_value());
  EXPECT_FALSE(vl::fourccFromString("").has_value());
  // The top byte of -10879 is 0xff, outside printable ASCII, so the number is printed.
  EXPECT_EQ(vl::fourccToString(std::uint32_t(-10879)), "-10879");
  EXPECT_EQ(vl::fourccToString(vl::fourcc("lpcm")), "lpcm");
  EXPECT_EQ(vl::fourccToString(vl::fourcc(".mp3")), ".mp3");
}
