#include <brvanalysis/BRVVolumeAnalysis.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace {

constexpr std::int32_t kSize = 1000;

struct Hist {
  std::vector<std::uint64_t> bins = std::vector<std::uint64_t>(kSize, 0);
  void add(float s) { BRVAddVolumeSample(bins.data(), kSize, s); }
  std::int32_t onlyBin() const {
    for (std::int32_t i = 0; i < kSize; ++i)
      if (bins[i]) return i;
    return -1;
  }
};

TEST(VolumeHistogram, SampleBins) {
  struct Case { float sample; std::int32_t bin; };
  const Case cases[] = {{1.0f, 999}, {-1.0f, 999}, {2.5f, 999}, {-7.0f, 999}, {0.0004f, 0},
                        {0.0f, 0},   {0.5f, 500},  {-0.5f, 500}, {0.997f, 997}, {0.9989f, 998},
                        {std::numeric_limits<float>::quiet_NaN(), 999},
                        {std::numeric_limits<float>::infinity(), 999},
                        {-std::numeric_limits<float>::infinity(), 999}};
  for (const Case& c : cases) {
    Hist h;
    h.add(c.sample);
    EXPECT_EQ(h.onlyBin(), c.bin) << c.sample;
  }
}

TEST(VolumeHistogram, EmptyHistogram) {
  Hist h;
  EXPECT_EQ(BRVVolumeDB(h.bins.data(), kSize), 1.0f);
  EXPECT_FALSE(BRVVolumeIsClipped(h.bins.data(), kSize, 0.997f));
  EXPECT_EQ(BRVThresholdVolumeDB(h.bins.data(), kSize, -20.0f), 1.0f);
}

TEST(VolumeHistogram, LevelsOfKnownSignals) {
  // Full scale reads a little below 0 dB (bin centre 0.9995).
  Hist full;
  for (int i = 0; i < 100; ++i) full.add(i % 2 ? 1.0f : -1.0f);
  EXPECT_NEAR(BRVVolumeDB(full.bins.data(), kSize), -0.0043f, 0.0002f);

  // A sine's level equals its RMS computed directly, within the bin resolution.
  Hist sine;
  double sum = 0;
  const int n = 48000;
  for (int i = 0; i < n; ++i) {
    const float s = 0.5f * float(std::sin(2 * M_PI * 441.0 * i / 48000.0));
    sine.add(s);
    sum += double(s) * s;
  }
  const double direct = 20 * std::log10(std::sqrt(sum / n));
  EXPECT_NEAR(BRVVolumeDB(sine.bins.data(), kSize), direct, 0.02);
}

TEST(VolumeHistogram, ThresholdLevel) {
  Hist h;
  for (int i = 0; i < 10; ++i) h.add(0.5f);
  for (int i = 0; i < 1000; ++i) h.add(0.01f);
  // Threshold 0 measures only the top occupied bin (500, centre 0.5005).
  EXPECT_NEAR(BRVThresholdVolumeDB(h.bins.data(), kSize, 0.0f), 20 * std::log10(0.5005), 1e-4);
  EXPECT_EQ(BRVThresholdVolumeDB(h.bins.data(), kSize, 0.0f),
            BRVRangeVolumeDB(h.bins.data(), kSize, 500, 500));
  // -6 dB still excludes the quiet samples; -40 dB takes them in.
  EXPECT_NEAR(BRVThresholdVolumeDB(h.bins.data(), kSize, -6.0f), 20 * std::log10(0.5005), 1e-4);
  EXPECT_LT(BRVThresholdVolumeDB(h.bins.data(), kSize, -40.0f), -20.0f);
}

TEST(VolumeHistogram, ClippingTest) {
  Hist h;
  for (int i = 0; i < 100; ++i) h.add(0.1f);
  h.add(0.998f);
  h.add(-0.998f);
  EXPECT_FALSE(BRVVolumeIsClipped(h.bins.data(), kSize, 0.997f));
  h.add(0.997f);  // exactly the threshold counts
  EXPECT_TRUE(BRVVolumeIsClipped(h.bins.data(), kSize, 0.997f));
  EXPECT_FALSE(BRVVolumeIsClipped(h.bins.data(), kSize, 1.0f));

  Hist quiet;
  quiet.add(0.0f);
  quiet.add(0.0f);
  EXPECT_FALSE(BRVVolumeIsClipped(quiet.bins.data(), kSize, 0.0f));
  quiet.add(0.0f);
  EXPECT_TRUE(BRVVolumeIsClipped(quiet.bins.data(), kSize, 0.0f));
}

TEST(VolumeHistogram, PrintFoldsIntoGroups) {
  Hist h;
  for (int i = 0; i < kSize; ++i) h.bins[i] = i;  // group g holds sum of its 100 bins
  testing::internal::CaptureStdout();
  BRVPrintHistogram(h.bins.data(), kSize, 10);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 10);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "[0.00 - 0.10] : 4950\n");
  EXPECT_NE(out.find("[0.90 - 1.00] : 94950\n"), std::string::npos);
}

TEST(VolumeHistogramDeathTest, Preconditions) {
  std::vector<std::uint64_t> bins(10, 0);
  EXPECT_DEATH(BRVClearVolume(nullptr, 10), "hist != NULL");
  EXPECT_DEATH(BRVVolumeDB(bins.data(), 0), "0 < size");
  EXPECT_DEATH(BRVRangeVolumeDB(bins.data(), 10, 5, 4), "0 <= min && min <= max");
  EXPECT_DEATH(BRVThresholdVolumeDB(bins.data(), 10, 1.0f), "threshold <= 0.0");
  EXPECT_DEATH(BRVVolumeIsClipped(bins.data(), 10, 1.5f), "0.0f <= threshold && threshold <= 1.0f");
}

TEST(VolumeAnalyzer, EmptyAndBufferList) {
  BRVVolumeAnalyzer a;
  EXPECT_EQ(a.volume(), 1.0f);
  EXPECT_FALSE(a.isClipped());

  // Two buffers of a non-interleaved list: every sample of both counts.
  std::vector<float> left(64, 1.0f), right(32, 0.5f);
  std::vector<unsigned char> storage(AudioBufferListSize(2));
  auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
  list->mNumberBuffers = 2;
  list->mBuffers[0] = {1, UInt32(left.size() * 4), left.data()};
  list->mBuffers[1] = {1, UInt32(right.size() * 4), right.data()};
  EXPECT_EQ(a.analyzeFrames(UInt32(7), list), 0);
  EXPECT_EQ(a.histogram().data[999], 64u);
  EXPECT_EQ(a.histogram().data[500], 32u);
  EXPECT_TRUE(a.isClipped());

  list->mBuffers[0].mData = nullptr;  // a null first buffer: nothing is counted
  EXPECT_EQ(a.analyzeFrames(UInt32(7), list), 0);
  EXPECT_EQ(a.histogram().data[500], 32u);
}

TEST(VolumeAnalyzer, SampleBufferCountsLeftThenRight) {
  struct Case { std::size_t bytes; std::uint64_t left; std::uint64_t right; };
  const Case cases[] = {{12, 1, 1}, {7, 0, 0}, {8, 1, 1}, {32, 4, 4}};
  for (const Case& c : cases) {
    std::vector<float> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(i % 2 ? 0.25f : 0.75f);  // right 0.25, left 0.75
    BRVVolumeAnalyzer a;
    std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(frames.data()), c.bytes);
    EXPECT_EQ(a.analyzeFrames(std::int64_t(1), bytes), 0);
    EXPECT_EQ(a.histogram().data[750], c.left) << c.bytes;
    EXPECT_EQ(a.histogram().data[250], c.right) << c.bytes;
  }
  BRVVolumeAnalyzer zero;
  std::vector<float> some(4, 0.5f);
  zero.analyzeFrames(std::int64_t(0), std::as_bytes(std::span<const float>(some)));
  EXPECT_EQ(zero.volume(), 1.0f);
}

}  // namespace
