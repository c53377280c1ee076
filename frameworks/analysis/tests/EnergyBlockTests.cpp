/*
 * Checks the per-block output of the energy extractor: levels, band values and onsets for windows
 * of 2048 frames that advance by 682. Synthetic audio goes in through AddAudio, and the results
 * are read straight from the accessors, without a finishing call. Expected values come from direct
 * formulas, or from a second extractor fed an equivalent signal. The rest covers excluded ranges,
 * the two versions, bad samples and the interpolating lookup.
 */
#include <brvanalysis/EnergyFeatureExtractor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Returns interleaved samples, so the vector holds twice as many floats as frames. A right gain
// other than 1 makes the channels differ, which exposes code that reads just one of them.
std::vector<float> sineStereo(double hz, float amp, std::size_t frames, float rightGain = 1.0f) {
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const float s = amp * float(std::sin(2 * M_PI * hz * i / 44100.0));
    out[2 * i] = s;
    out[2 * i + 1] = s * rightGain;
  }
  return out;
}

TEST(EnergyBlocks, BlockCounts) {
  struct Case { int frames; std::size_t blocks; };
  // The first block needs 2048 frames and each further one 682 more: 2048 + 681 still gives 1, one
  // frame more gives 2, and 40 further steps give 41.
  for (Case c : {Case{2047, 0}, Case{2048, 1}, Case{2048 + 681, 1}, Case{2048 + 682, 2}, Case{2048 + 682 * 40, 41}}) {
    EnergyFeatureExtractor x(44100, 100, 0, 0, 2);
    const auto s = sineStereo(440, 0.5f, c.frames);
    // Fed in uneven pieces: the block count depends only on the total.
    int done = 0;
    // Pieces grow as 1, 4, 13, 40 and so on, so block borders fall inside pieces and unfinished
    // blocks must carry over between calls.
    for (int piece = 1; done < c.frames; piece = piece * 3 + 1) {
      const int n = std::min(piece, c.frames - done);
      x.AddAudio(s.data() + 2 * done, 2, n);
      done += n;
    }
    EXPECT_EQ(x.blockRms().size(), c.blocks) << c.frames;
    EXPECT_EQ(x.weightedLevels().size(), c.blocks);
    for (int b = 0; b < EnergyFeatureExtractor::kBands; ++b) {
      EXPECT_EQ(x.bandLevels()[b].size(), c.blocks);
      EXPECT_EQ(x.bandOnsets()[b].size(), c.blocks);
    }
  }
}

TEST(EnergyBlocks, BandBinsAndVersions) {
  EnergyFeatureExtractor x(44100, 10, 0, 0, 2);
  const auto s = sineStereo(440, 0.5f, 2048);
  x.AddAudio(s.data(), 2, 2048);
  ASSERT_EQ(x.bandBins().size(), 14u);
  EXPECT_EQ(x.bandBins()[0], std::make_pair(0, 4));      // bins 0 to 3
  // The second number is exclusive, so neighbouring bands can share a border without sharing a
  // bin.
  EXPECT_EQ(x.bandBins()[13], std::make_pair(325, 604));  // bins 325 to 603
  // Versions outside 1 to 2 are clamped to the nearer end: 0 becomes 1 and 7 becomes 2.
  EXPECT_EQ(EnergyFeatureExtractor(44100, 1, 0, 0, 0).version(), 1);
  EXPECT_EQ(EnergyFeatureExtractor(44100, 1, 0, 0, 7).version(), 2);
  EXPECT_EQ(EnergyFeatureExtractor::GetMaximumSupportedVersion(), 2);
}

TEST(EnergyBlocks, RmsAndWeightedLevelMatchADirectComputation) {
  for (double hz : {100.0, 1000.0, 5000.0}) {
    EnergyFeatureExtractor x(44100, 10, 0, 0, 2);
    const auto s = sineStereo(hz, 0.5f, 2048, 0.5f);
    x.AddAudio(s.data(), 2, 2048);
    ASSERT_EQ(x.blockRms().size(), 1u);
    double e = 0;
    // The block RMS covers just the first 682 frames, not the whole 2048-frame window: 682 * 2 =
    // 1364 samples over both channels.
    for (int i = 0; i < 682 * 2; ++i) e += double(s[i]) * s[i];
    EXPECT_NEAR(x.blockRms()[0], std::sqrt(e / 1364.0), 1e-6) << hz;

    // Direct DFT of each windowed channel: |Z_k|^2 + |Z_N-k|^2 = 2(|L_k|^2 + |R_k|^2).
    double sq = 0;
    for (int k = 0; k <= 1024; ++k) {
      double lr = 0, li = 0, rr = 0, ri = 0;
      for (int n = 0; n < 2048; ++n) {
        // A periodic Hann window: the divisor is 2048, not 2047, and the first weight is 0.
        const double w = n == 0 ? 0.0 : 0.5 - 0.5 * std::cos(2 * M_PI * n / 2048);
        const double c = std::cos(2 * M_PI * k * n / 2048), sn = -std::sin(2 * M_PI * k * n / 2048);
        lr += w * s[2 * n] * c;
        li += w * s[2 * n] * sn;
        rr += w * s[2 * n + 1] * c;
        ri += w * s[2 * n + 1] * sn;
      }
      const double f = k * 44100.0 / 2048, f2 = f * f;
      // The A-weighting curve as an amplitude factor, divided by √2 and without the usual gain
      // that brings it to 1 at 1 kHz. It is squared below because it multiplies a power.
      const double a = 12200.0 * 12200.0 * f2 * f2 /
                       ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
                        (f2 + 12200.0 * 12200.0)) /
                       std::sqrt(2.0);
      // Both channels share one complex transform, Z = L + iR, so Re Z = lr - ri and Im Z = li +
      // rr. Bins 0 and 1024 are their own mirror images, so their power is counted twice in place
      // of a pair.
      const double power = (k == 0 || k == 1024) ? 2 * std::pow(lr - ri, 2) + 2 * std::pow(li + rr, 2)
                                                 : 2 * (lr * lr + li * li + rr * rr + ri * ri);
      sq += a * a * power;
    }
    // The mean runs over the 1025 bins from 0 to 1024, and the tolerance is relative, 0.1 % of the
    // expected level.
    EXPECT_NEAR(x.weightedLevels()[0], std::sqrt(sq / 1025.0), 1e-3 * std::sqrt(sq / 1025.0)) << hz;
  }
}

TEST(EnergyBlocks, MonoEqualsIdenticalStereoAndBadSamples) {
  EnergyFeatureExtractor mono(44100, 10, 0, 0, 2), stereo(44100, 10, 0, 0, 2);
  std::vector<float> m(8192);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = 0.3f * float(std::sin(i * 0.05) + std::sin(i * 0.31));
  std::vector<float> st(m.size() * 2);
  for (std::size_t i = 0; i < m.size(); ++i) st[2 * i] = st[2 * i + 1] = m[i];
  mono.AddAudio(m.data(), 1, int(m.size()));
  stereo.AddAudio(st.data(), 2, int(m.size()));
  // Compared exactly, without a tolerance: mono input has to go through the same arithmetic as two
  // equal channels.
  EXPECT_EQ(mono.blockRms(), stereo.blockRms());
  EXPECT_EQ(mono.weightedLevels(), stereo.weightedLevels());
  EXPECT_EQ(mono.bandOnsets(), stereo.bandOnsets());

  EnergyFeatureExtractor bad(44100, 10, 0, 0, 2), zero(44100, 10, 0, 0, 2);
  std::vector<float> nan(4096, std::numeric_limits<float>::quiet_NaN()), z(4096, 0.0f);
  bad.AddAudio(nan.data(), 1, 4096);
  zero.AddAudio(z.data(), 1, 4096);
  // NaN samples count as zeros, so the block levels match those of real silence.
  EXPECT_EQ(bad.blockRms(), zero.blockRms());
  std::vector<float> huge(4096, std::numeric_limits<float>::infinity());
  bad.AddAudio(huge.data(), 1, 4096);  // clamped, never a crash
  EXPECT_FALSE(bad.blockRms().empty());

  EnergyFeatureExtractor ints(44100, 10, 0, 0, 2);
  std::vector<std::int16_t> full(2048 * 2, 32767);
  ints.AddAudio(full.data(), 2, 2048);
  // Full scale is 32767 / 32768 = 0.99997. The tolerance is tight enough to reject a division by
  // 32767, which would give 1.
  EXPECT_NEAR(ints.blockRms()[0], 0.99997f, 1e-5);
}

TEST(EnergyBlocks, ExcludedBlocksAndFlux) {
  // A 100 s track with its first tenth excluded: blocks ending before 441000 frames are zeros.
  EnergyFeatureExtractor x(44100, 100, 0.1, 0, 2);
  EnergyFeatureExtractor v1(44100, 100, 0, 0, 1);
  // 12 s of audio reach past the excluded 10 s, so both zeroed and analysed blocks occur.
  std::vector<float> s(44100 * 12 * 2);
  for (std::size_t i = 0; i < s.size() / 2; ++i) {
    // Bursts that come and go, so the noise floor rises and falls.
    const float env = (i / 22050) % 2 ? 0.05f : 0.6f;
    s[2 * i] = s[2 * i + 1] = env * float(std::sin(2 * M_PI * 330.0 * i / 44100.0) + 0.3 * std::sin(i * 1.7));
  }
  x.AddAudio(s.data(), 2, int(s.size() / 2));
  v1.AddAudio(s.data(), 2, int(s.size() / 2));
  const auto [first, end] = x.analysedRange();
  // Adding 681 before the integer division rounds up: 438952 / 682 is about 643.6, so the first
  // block is 644. It starts at 439208 and ends at 441256, while block 643 ends at 440574, still
  // inside the excluded part.
  const long long expectedFirst = (441000 - 2048 + 681) / 682;  // first p with p + 2048 >= 441000
  EXPECT_EQ(first, expectedFirst);
  // No end fraction is excluded, so the range runs to the last block.
  EXPECT_EQ(end, (long long)x.blockRms().size());
  for (long long b = 0; b < first; ++b) {
    EXPECT_EQ(x.blockRms()[b], 0.0f);
    EXPECT_EQ(x.weightedLevels()[b], 0.0f);
    for (int band = 0; band < 14; ++band) EXPECT_EQ(x.bandOnsets()[band][b], 0.0f);
  }
  EXPECT_GT(x.blockRms()[first], 0.0f);
  bool v1Negative = false;
  for (int band = 0; band < 14; ++band) {
    // Version 2 never reports a negative onset; version 1 must do so at least once in some band.
    for (float o : x.bandOnsets()[band]) EXPECT_GE(o, 0.0f);
    for (float o : v1.bandOnsets()[band]) v1Negative = v1Negative || o < 0.0f;
  }
  EXPECT_TRUE(v1Negative);  // version 1 flux falls with the floor
}

TEST(EnergyBlocks, LookupValue) {
  const float v[] = {1, 2, 4, 8};
  struct Case { std::size_t n; double q; double out; };
  // The position is q * (n - 1), interpolated linearly: q = 0.3 of 4 values gives 0.9, so 1 + 0.9
  // * (2 - 1) = 1.9. An empty list gives 0, and a q outside 0 to 1 gives the first or last value.
  for (Case c : {Case{0, 0.5, 0}, Case{1, 0.9, 1}, Case{4, 0, 1}, Case{4, -1, 1}, Case{4, 1, 8}, Case{4, 2, 8},
                 Case{4, 0.5, 3}, Case{4, 0.3, 1.9}})
    EXPECT_NEAR(EnergyFeatureExtractor::LookupValue(v, c.n, c.q), c.out, 1e-12) << c.n << " " << c.q;
  EXPECT_NEAR(EnergyFeatureExtractor::LookupValue(std::vector<double>{1, 2, 4, 8}, 0.5), 3.0, 1e-12);
}

}  // namespace
