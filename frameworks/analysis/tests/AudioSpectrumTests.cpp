/*
 * Checks the two-channel spectrum functions and the waveform analyzer that fills such a spectrum.
 * The spectrum tests start from ramp(), where a point's value is its index, so a moved point shows
 * where it came from. The analyzer tests feed Blocks through analyzeFrames, one bucket per block
 * that holds data, then call finishAnalysis, which trims the spectrum to the buckets filled.
 */
#include <brvanalysis/BRVAudioSpectrum.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Lets unique_ptr release a spectrum through the library's own function, also when a failed ASSERT
// leaves the test early.
struct SpectrumDeleter {
  void operator()(BRVAudioSpectrum* s) const { BRVAudioSpectrumDispose(s); }
};
using SpectrumPtr = std::unique_ptr<BRVAudioSpectrum, SpectrumDeleter>;

// One interleaved block of `frames` frames of `channels` channels; sample value per channel.
struct Block {
  std::vector<float> samples;
  AudioBufferList list;
  // The sign flips from frame to frame, so a plain average would cancel to 0 while the magnitude
  // stays at the given value. perChannel needs at least `channels` entries.
  Block(UInt32 frames, UInt32 channels, const std::vector<float>& perChannel) {
    samples.resize(std::size_t(frames) * channels);
    for (UInt32 f = 0; f < frames; ++f)
      for (UInt32 c = 0; c < channels; ++c) samples[f * channels + c] = perChannel[c] * (f % 2 ? 1 : -1);
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = channels;
    list.mBuffers[0].mDataByteSize = UInt32(samples.size() * sizeof(float));
    // Points into this object's own vector: the Block must outlive the list, and a copied Block
    // would still point at the samples of the first.
    list.mBuffers[0].mData = samples.data();
  }
};

SpectrumPtr ramp(long long size) {
  SpectrumPtr s(BRVAudioSpectrumCreate(size));
  for (long long i = 0; i < size; ++i) {
    s->left[i] = float(i);
    // The opposite sign makes swapped channels visible.
    s->right[i] = float(-i);
  }
  return s;
}

TEST(AudioSpectrum, CreateCopyExpand) {
  SpectrumPtr s = ramp(10);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->adjusted);
  s->adjusted = true;
  SpectrumPtr copy(BRVAudioSpectrumCopy(s.get()));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->left, s->left);
  EXPECT_EQ(copy->size, 10);
  EXPECT_TRUE(copy->adjusted);
  EXPECT_EQ(copy->right[9], -9.0f);

  EXPECT_EQ(BRVAudioSpectrumExpand(copy.get(), 5), 0);
  EXPECT_EQ(copy->size, 15);
  EXPECT_EQ(copy->left[9], 9.0f);
  // Shrinking to exactly 0 is allowed; the death test below covers going one step further.
  EXPECT_EQ(BRVAudioSpectrumExpand(copy.get(), -15), 0);
  EXPECT_EQ(copy->size, 0);

  EXPECT_EQ(BRVAudioSpectrumCopy(nullptr), nullptr);
  BRVAudioSpectrumDispose(nullptr);
}

TEST(AudioSpectrum, CreateWithImpossibleSizeFailsCleanly) {
  EXPECT_EQ(BRVAudioSpectrumCreate(-1), nullptr);
  // 2^62 floats are 2^64 bytes, which wraps to 0 in 64-bit arithmetic, so an unchecked product
  // would ask for an empty block and appear to succeed.
  EXPECT_EQ(BRVAudioSpectrumCreate(1ll << 62), nullptr);
  SpectrumPtr s = ramp(4);
  // A failed expansion returns 1 and must leave the size and the old points usable.
  EXPECT_EQ(BRVAudioSpectrumExpand(s.get(), 1ll << 62), 1);
  EXPECT_EQ(s->size, 4);
  EXPECT_EQ(s->left[3], 3.0f);
}

TEST(AudioSpectrumDeathTest, ExpandBelowZeroStops) {
  SpectrumPtr s = ramp(4);
  // The call runs in a child process, so s stays intact here. The text is a regular expression,
  // hence the escaped plus.
  EXPECT_DEATH(BRVAudioSpectrumExpand(s.get(), -5), "spectrum->size \\+ sizeChange >= 0");
  EXPECT_DEATH(BRVAudioSpectrumExpand(nullptr, 1), "spectrum");
}

TEST(AudioSpectrum, BeatRespacingMovesSecondBeatToTheMiddle) {
  SpectrumPtr s = ramp(100);
  // Over 100 points these are indices 10, 30 and 40. The middle beat moves to (10 + 40) / 2 = 25,
  // so point 25 must hold the old value 30.
  const double beats[] = {0.1, 0.3, 0.4};
  SpectrumPtr adjusted(BRVAudioSpectrumCopyAdjustedForBeats(s.get(), beats, 3));
  ASSERT_TRUE(adjusted);
  EXPECT_TRUE(adjusted->adjusted);
  EXPECT_EQ(adjusted->left[25], 30.0f);
  EXPECT_EQ(adjusted->right[25], -30.0f);
  EXPECT_EQ(adjusted->left[10], 10.0f);
  // First half: 20 source points over 15 output points.
  EXPECT_FLOAT_EQ(adjusted->left[16], 10.0f + 6.0f * 20.0f / 15.0f);
  // Second half: 10 source points over 15 output points.
  EXPECT_FLOAT_EQ(adjusted->left[31], 30.0f + 6.0f * 10.0f / 15.0f);
  for (int i : {0, 9, 40, 99}) EXPECT_EQ(adjusted->left[i], float(i)) << i;
}

TEST(AudioSpectrum, BeatRespacingRefusals) {
  SpectrumPtr s = ramp(100);
  struct Case {
    std::vector<double> beats;
    bool nullPositions;
  };
  // A refusal still returns a copy, unchanged and not marked as adjusted; null is the answer for a
  // null spectrum. Position 1.0 gives index 100, one past the last point.
  const Case cases[] = {
      {{}, true},           // no positions
      {{0.5}, false},       // one position
      {{-0.01, 0.5}, false},  // first rounds below 0
      {{0.1, 1.0}, false},  // last rounds to size
      {{0.5, 0.5}, false},  // first not below last
      {{0.5, 0.2}, false},
  };
  for (const auto& c : cases) {
    SpectrumPtr r(BRVAudioSpectrumCopyAdjustedForBeats(
        s.get(), c.nullPositions ? nullptr : c.beats.data(), std::uint32_t(c.beats.size())));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->adjusted);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(r->left[i], float(i));
  }
  EXPECT_EQ(BRVAudioSpectrumCopyAdjustedForBeats(nullptr, nullptr, 0), nullptr);
}

TEST(AudioSpectrum, BeatRespacingOutOfOrderPositionsStayInside) {
  SpectrumPtr s = ramp(100);
  // The first and last positions, 10 and 40, form a valid range, so this is not refused, but the
  // inner ones fall at 95 and 5. Values must still come from between 10 and 40.
  const double beats[] = {0.1, 0.95, 0.05, 0.4};
  SpectrumPtr r(BRVAudioSpectrumCopyAdjustedForBeats(s.get(), beats, 4));
  ASSERT_TRUE(r);
  for (int i = 10; i < 40; ++i) {
    EXPECT_GE(r->left[i], 10.0f);
    EXPECT_LE(r->left[i], 40.0f);
  }
}

TEST(WaveformAnalyzer, GrowsAndTrims) {
  // An expected length of 0 still gives one point. The first block fills it, the second forces
  // growth to 1025, and finishing trims to the 2 buckets used.
  BRVWaveformAnalyzer analyzer(0);
  ASSERT_TRUE(analyzer.spectrum());
  EXPECT_EQ(analyzer.spectrum()->size, 1);
  Block block(512, 2, {0.5f, 0.25f});
  EXPECT_EQ(analyzer.analyzeFrames(512, &block.list), noErr);
  EXPECT_EQ(analyzer.spectrum()->size, 1);
  analyzer.analyzeFrames(512, &block.list);
  EXPECT_EQ(analyzer.spectrum()->size, 1025);
  EXPECT_TRUE(analyzer.finishAnalysis());
  EXPECT_EQ(analyzer.spectrum()->size, 2);
  EXPECT_FLOAT_EQ(analyzer.spectrum()->left[1], 0.5f);
  EXPECT_FLOAT_EQ(analyzer.spectrum()->right[1], 0.25f);
}

TEST(WaveformAnalyzer, FewerOrMoreBlocksThanExpected) {
  auto analyzer = BRVWaveformAnalyzer::analyzerWithAudioLength(10);
  Block block(64, 2, {0.1f, 0.2f});
  for (int i = 0; i < 3; ++i) analyzer->analyzeFrames(64, &block.list);
  EXPECT_TRUE(analyzer->finishAnalysis());
  EXPECT_EQ(analyzer->spectrum()->size, 3);
  EXPECT_EQ(analyzer->bucket(), 3u);

  BRVWaveformAnalyzer more(10);
  for (int i = 0; i < 2000; ++i) more.analyzeFrames(64, &block.list);
  more.finishAnalysis();
  // Far more blocks than the 10 expected: the last point is checked as well, to show that growth
  // and trimming lost no data.
  EXPECT_EQ(more.spectrum()->size, 2000);
  EXPECT_NEAR(more.spectrum()->right[1999], 0.2f, 1e-6);
}

TEST(WaveformAnalyzer, EmptyBlocksAddNothing) {
  BRVWaveformAnalyzer analyzer(4);
  Block block(16, 2, {0.1f, 0.2f});
  analyzer.analyzeFrames(0, &block.list);
  // Copies the struct, not the samples, so clearing its pointer leaves block usable for the next
  // case.
  AudioBufferList noData = block.list;
  noData.mBuffers[0].mData = nullptr;
  analyzer.analyzeFrames(16, &noData);
  AudioBufferList noBytes = block.list;
  noBytes.mBuffers[0].mDataByteSize = 0;
  analyzer.analyzeFrames(16, &noBytes);
  EXPECT_EQ(analyzer.bucket(), 0u);
}

TEST(WaveformAnalyzer, ChannelChoice) {
  struct Case {
    UInt32 channels;
    std::vector<float> values;
    float left, right;
  };
  // Mono goes to both sides; with six channels the fifth and sixth are used, not the first two.
  const Case cases[] = {
      {1, {0.3f}, 0.3f, 0.3f},
      {2, {0.3f, 0.6f}, 0.3f, 0.6f},
      {6, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 0.5f, 0.6f},
  };
  for (const auto& c : cases) {
    BRVWaveformAnalyzer analyzer(1);
    Block block(32, c.channels, c.values);
    analyzer.analyzeFrames(32, &block.list);
    analyzer.finishAnalysis();
    EXPECT_FLOAT_EQ(analyzer.spectrum()->left[0], c.left) << c.channels;
    EXPECT_FLOAT_EQ(analyzer.spectrum()->right[0], c.right) << c.channels;
  }
}

TEST(WaveformAnalyzer, ShortBufferIsNotOverread) {
  BRVWaveformAnalyzer analyzer(1);
  Block block(8, 2, {0.5f, 0.5f});
  // The buffer holds 8 frames. An average taken over the announced 1000 would fall far below the
  // expected 0.5.
  analyzer.analyzeFrames(1000, &block.list);  // announces more frames than the buffer holds
  analyzer.finishAnalysis();
  EXPECT_FLOAT_EQ(analyzer.spectrum()->left[0], 0.5f);
}

TEST(WaveformAnalyzer, SetSpectrumKeepsACopy) {
  BRVWaveformAnalyzer analyzer;
  EXPECT_FALSE(analyzer.finishAnalysis());
  Block block(8, 2, {0.5f, 0.5f});
  analyzer.analyzeFrames(8, &block.list);  // no spectrum: ignored, bucket stays
  EXPECT_EQ(analyzer.bucket(), 0u);
  SpectrumPtr s = ramp(3);
  analyzer.setSpectrum(s.get());
  // The analyzer needs its own copy, since s releases the one it holds at the end of the test.
  ASSERT_NE(analyzer.spectrum(), s.get());
  BRVAudioSpectrum* held = analyzer.spectrum();
  // Releasing the old spectrum before copying would read freed memory when both are the same.
  analyzer.setSpectrum(held);  // the same pointer: nothing happens
  EXPECT_EQ(analyzer.spectrum(), held);
  EXPECT_EQ(held->left[2], 2.0f);
}

}  // namespace
