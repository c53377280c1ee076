// Tempo, segmentation and classifier input of the energy extractor, and the energy analyzer.
#include "AnalysisSignals.h"

#include <brvanalysis/BRVEnergyAnalyzer.h>
#include <brvanalysis/EnergyFeatureExtractor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace analysis_signals;
using Description = EnergyFeatureExtractor::SegmentDescription;

constexpr double kBlocksPerSecond = 44100.0 / 682.0;

// Frames that make `blocks` blocks.
std::size_t framesFor(std::size_t blocks) { return blocks ? 2048 + (blocks - 1) * 682 : 0; }

void feedMono(EnergyFeatureExtractor& x, const std::vector<float>& mono) {
  for (std::size_t f = 0; f < mono.size(); f += 4096)
    x.AddAudio(mono.data() + f, 1, int(std::min<std::size_t>(4096, mono.size() - f)));
}

TEST(EnergyTempo, ReadAutoCorrelation) {
  const std::vector<float> v = {4, 3, 2, 5, 7, 1};
  struct Case {
    double x, expected;
  } cases[] = {
      {0, 4},   {1, 3},  {3, 5},  // whole positions give the values
      {-1, 3},                    // below 0 the series is mirrored: v[-1] = v[1]
      {-1.5, 0}, {4, 0}, {5, 0},  // i below -1, or i + 2 not below the length
      {1.5, (-0.5 * 4 + 4.5 * 3 + 4.5 * 2 - 0.5 * 5) / 8},  // the cubic at a half step
  };
  for (const auto& c : cases) EXPECT_NEAR(EnergyFeatureExtractor::ReadAutoCorrelation(v, c.x), c.expected, 1e-12) << c.x;
  EXPECT_EQ(EnergyFeatureExtractor::ReadAutoCorrelation({1, 2, 3}, 0.5), 0.0);  // fewer than four values
  EXPECT_EQ(EnergyFeatureExtractor::ReadAutoCorrelation(v, std::nan("")), 0.0);
}

// Silence has no tempo peak: 128 BPM, so a segment is 15 s; the count is floor(0.3 + blocks / G).
TEST(EnergyTempo, SilenceSegmentsAt128AndTheSegmentCountRule) {
  const double G = 32 * 60.0 / 128 * kBlocksPerSecond;
  struct Case {
    double lengths;
    int segments;
  } cases[] = {{1.0, 1}, {1.8, 2}, {1.6, 1}, {0.3, 1}, {3.75, 4}};
  for (const auto& c : cases) {
    const auto blocks = std::size_t(std::ceil(c.lengths * G));
    EnergyFeatureExtractor x(44100, 600, 0, 0, 2);
    feedMono(x, std::vector<float>(framesFor(blocks), 0.0f));
    x.Finished();
    EXPECT_EQ(x.tempo(), 128.0) << c.lengths;
    ASSERT_EQ(x.GetSegmentCount(), c.segments) << c.lengths;
    EXPECT_NEAR(x.segmentDescriptions().front().lengthInSegments, double(blocks) / G, 1e-9);
    EnergyFeatureExtractor::SegmentFeatures f;
    ASSERT_TRUE(x.GetSegmentResults(c.segments - 1, f));
    EXPECT_DOUBLE_EQ(f.startTime, 15.0 * (c.segments - 1));
    EXPECT_DOUBLE_EQ(f.endTime, 15.0 * c.segments);
    EXPECT_EQ(f.features.size(), std::size_t(EnergyFeatureExtractor::kFeatureCount));
    EXPECT_EQ(f.volume, -1000.0);  // digital silence: rms 0
  }
}

TEST(EnergyTempo, NoBlocksGiveNoSegments) {
  EnergyFeatureExtractor x(44100, 1, 0, 0, 2);
  feedMono(x, std::vector<float>(2047, 0.1f));
  x.Finished();
  EXPECT_EQ(x.GetSegmentCount(), 0);
  EnergyFeatureExtractor::SegmentFeatures f;
  f.tempo = 5;
  f.features = {1};
  EXPECT_FALSE(x.GetSegmentResults(0, f));
  EXPECT_EQ(f.tempo, 0.0);
  EXPECT_TRUE(f.features.empty());
}

// Click tracks and drum loops, 60 s: the tempo within 0.5 BPM, or its half or double where that
// also lies between 71 and 193 BPM (reported).
TEST(EnergyTempo, ClickTracksAndDrumLoops) {
  for (double bpm : {75.0, 90.0, 100.0, 120.0, 123.4, 128.0, 140.0, 160.0, 174.0})
    for (int kind = 0; kind < 2; ++kind) {
      EnergyFeatureExtractor x(44100, 60, 0, 0, 2);
      feedMono(x, kind == 0 ? clickTrack(bpm, 60) : drumLoop(bpm, 60));
      x.Finished();
      const double tempo = x.tempo();
      const char* what = kind ? "drums" : "clicks";
      EXPECT_GE(tempo, 71.0);
      EXPECT_LE(tempo, 193.0);
      double octave = 1;
      for (double o : {1.0, 2.0, 0.5})
        if (std::fabs(tempo - bpm * o) <= 0.5 && bpm * o >= 71 && bpm * o <= 193) octave = o;
      EXPECT_NEAR(tempo, bpm * octave, 0.5) << what << " " << bpm;
      if (octave != 1.0) std::printf("%s at %.1f BPM: tempo %.3f (%s tempo)\n", what, bpm, tempo, octave > 1 ? "double" : "half");
      // Segments last 32 beats of the tempo found.
      EnergyFeatureExtractor::SegmentFeatures f;
      ASSERT_TRUE(x.GetSegmentResults(0, f));
      EXPECT_NEAR(f.endTime - f.startTime, 32 * 60 / tempo, 1e-9);
      EXPECT_GT(f.volume, -60.0);
    }
}

// With the first tenth excluded, segments that start in it are skipped: tempo only, no features,
// volume -1000; the analyzer leaves them out.
TEST(EnergyTempo, ExcludedStartSkipsSegments) {
  const auto audio = drumLoop(120, 100);
  EnergyFeatureExtractor x(44100, 100, 0.1, 0, 2);
  feedMono(x, audio);
  x.Finished();
  ASSERT_NEAR(x.tempo(), 120.0, 0.5);
  const int count = x.GetSegmentCount();
  ASSERT_EQ(count, 6);  // 100 s / 16 s, plus 0.3
  int skipped = 0;
  for (int i = 0; i < count; ++i) {
    EnergyFeatureExtractor::SegmentFeatures f;
    ASSERT_TRUE(x.GetSegmentResults(i, f));
    const Description& d = x.segmentDescriptions()[std::size_t(i)];
    EXPECT_EQ(d.skipped, f.skipped);
    const bool startsInTenth = i * 32 * 60 / x.tempo() < 10.0 - 0.02;
    EXPECT_EQ(f.skipped, startsInTenth) << i;
    if (f.skipped) {
      ++skipped;
      EXPECT_TRUE(f.features.empty());
      EXPECT_EQ(f.volume, -1000.0);
      EXPECT_TRUE(d.bandLevelRms.empty() && d.onsetGrid.empty());
      EXPECT_GT(d.tempo, 0.0);
      EXPECT_GT(d.lengthInSegments, 0.0);
    } else {
      EXPECT_EQ(f.features.size(), std::size_t(EnergyFeatureExtractor::kFeatureCount));
    }
  }
  EXPECT_EQ(skipped, 1);

  BRVEnergyAnalyzer a(100, 0.1, 0);
  const auto st = stereo(audio);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  for (std::size_t f = 0; f < audio.size(); f += 8192) {
    const std::size_t n = std::min<std::size_t>(8192, audio.size() - f);
    list.mBuffers[0] = {2, UInt32(n * 8), const_cast<float*>(st.data() + 2 * f)};
    EXPECT_EQ(a.analyzeFrames(UInt32(n), &list), 0);
  }
  ASSERT_TRUE(a.finishAnalysis());
  ASSERT_EQ(a.energySegments().size(), std::size_t(count - skipped));
  EXPECT_NEAR(a.energySegments().front()->startTime(), 16.0, 0.1);
  EXPECT_EQ(a.energySegments().front()->features()->size(), std::size_t(EnergyFeatureExtractor::kFeatureCount));
}

TEST(EnergyTempo, FinishedTwiceDoublesTheResults) {
  EnergyFeatureExtractor x(44100, 20, 0, 0, 2);
  feedMono(x, clickTrack(120, 20));
  x.Finished();
  const int once = x.GetSegmentCount();
  ASSERT_GT(once, 0);
  x.Finished();
  EXPECT_EQ(x.GetSegmentCount(), 2 * once);
  EnergyFeatureExtractor::SegmentFeatures a, b;
  ASSERT_TRUE(x.GetSegmentResults(0, a));
  ASSERT_TRUE(x.GetSegmentResults(once, b));
  EXPECT_EQ(a.features, b.features);
  EXPECT_EQ(a.volume, b.volume);
}

// ---- Classifier input -----------------------------------------------------------------------

Description flatDescription(double tempo) {
  Description d;
  d.tempo = tempo;
  d.rms = 0.25;
  d.bandLevelRms.assign(14, 0.0);
  d.onsetGrid.assign(14, std::vector<double>(256, 0.0));
  d.positiveOnsetGrid = d.levelGrid = d.smoothedLevelGrid = d.onsetGrid;
  return d;
}

TEST(EnergyClassifier, SegmentTimesFollowTheTempoAlone) {
  EnergyFeatureExtractor x(44100, 100, 0.2, 0.2, 2);
  for (int i = 0; i < 4; ++i) x.AddSegmentDescription(flatDescription(120));
  x.Finished();
  ASSERT_EQ(x.GetSegmentCount(), 4);
  EnergyFeatureExtractor::SegmentFeatures f;
  ASSERT_TRUE(x.GetSegmentResults(2, f));
  EXPECT_DOUBLE_EQ(f.startTime, 32.0);
  EXPECT_DOUBLE_EQ(f.endTime, 48.0);
  EXPECT_NEAR(f.volume, 20 * std::log10(0.25), 1e-12);
  EXPECT_FALSE(x.GetSegmentResults(4, f));
  EXPECT_EQ(f.tempo, 0.0);
  EXPECT_EQ(f.startTime, 0.0);
  EXPECT_TRUE(f.features.empty());
  Description out;
  x.GetSegmentDescription(out, 9);
  EXPECT_EQ(out.tempo, 0.0);
  EXPECT_TRUE(out.onsetGrid.empty());
  x.GetSegmentDescription(out, 1);
  EXPECT_EQ(out.tempo, 120.0);
}

TEST(EnergyClassifier, CountBeats) {
  double reference = -1;
  const std::vector<double> zero(256, 0.0);
  EXPECT_EQ(EnergyFeatureExtractor::CountBeats(zero, 0, 2, reference, 0.9, 0.5, 0), 128.0);
  EXPECT_EQ(reference, 0.0);
  EXPECT_EQ(EnergyFeatureExtractor::CountBeats(zero, 0, 8, reference, 0.9, 0.5, 0), 32.0);
  // Quarter-beat points (even indices) at 1, every fourth of them at 4: the 90th percentile is 4,
  // and only the 4s reach half of it.
  std::vector<double> grid(256, 0.0);
  for (int i = 0; i < 256; i += 2) grid[i] = i % 8 == 0 ? -4.0 : 1.0;
  EXPECT_EQ(EnergyFeatureExtractor::CountBeats(grid, 0, 2, reference, 0.9, 0.5, 0), 32.0);
  EXPECT_DOUBLE_EQ(reference, 4.0);
  EXPECT_EQ(EnergyFeatureExtractor::CountBeats(grid, 1, 2, reference, 0.9, 0.5, 0), 128.0);  // the odd points
  EXPECT_EQ(reference, 0.0);
  // Lag 8 pairs each 4 with the next 4 (wrapping around the grid): √|4 × 4|.
  EXPECT_EQ(EnergyFeatureExtractor::CountBeats(grid, 0, 2, reference, 0.9, 0.5, 8), 32.0);
  EXPECT_DOUBLE_EQ(reference, 4.0);
  // Lag 2 pairs 4 with 1: √4 = 2 at every fourth point, 1 elsewhere.
  EXPECT_EQ(EnergyFeatureExtractor::CountBeats(grid, 0, 2, reference, 0.9, 0.5, 2), 128.0);
  EXPECT_DOUBLE_EQ(reference, 2.0);
  EXPECT_EQ(EnergyFeatureExtractor::CountBeats(grid, 0, 0, reference, 0.9, 0.5, 0), 0.0);  // no step
}

// The 183 values: the tempo, then 13 per band, each with its band's scale and its final scale.
TEST(EnergyClassifier, FeatureLayout) {
  struct Band {
    int band;
    double s1, s2, s3, s4, s5;
    double fs[13];
  } bands[] = {
      {0, 0.000478186933892305, 0.038, 0.013, 0.0175, 0.0193,
       {1.00415598095355, 1.0, 1.0, 1.0, 0.999144525716149, 0.984051232717024, 0.971385270991076, 1.00251481138054,
        1.0, 1.0, 0.991295330003507, 0.998246287360436, 1.0}},
      {6, 0.000194977051906688, 0.0072, 0.0135416666666667, 0.0073, 0.0072457157102603,
       {1.0, 1.0, 1.0, 1.0, 1.00695282864475, 0.985331988129918, 0.977647718620789, 1.0, 1.01072555690339,
        0.991089159779292, 1.0, 1.0, 0.998520865726062}},
      {13, 0.000322224807973294, 0.091, 0.0115044247787611, 0.0120369847769597, 0.0127736532260606,
       {0.999513583483414, 1.0, 0.984374112491204, 1.0, 1.0, 1.0, 1.00062964771438, 1.0, 1.00299105953797, 1.0,
        1.0, 1.00721095390721, 1.00010488002333}},
  };
  for (int version : {1, 2}) {
    // Onsets of 3 on every quarter beat of the chosen band, levels of 2 on the even points and 5
    // on the odd ones, a level RMS of 7; everything else 0.
    for (const auto& b : bands) {
      Description d = flatDescription(125);
      for (int j = 0; j < 256; ++j) {
        const double onset = j % 2 == 0 ? 3.0 : 0.0, level = j % 2 == 0 ? 2.0 : 5.0;
        (version == 2 ? d.positiveOnsetGrid : d.onsetGrid)[b.band][j] = onset;
        (version == 2 ? d.smoothedLevelGrid : d.levelGrid)[b.band][j] = level;
      }
      d.bandLevelRms[b.band] = 7.0;
      EnergyFeatureExtractor x(44100, 60, 0, 0, version);
      x.AddSegmentDescription(d);
      x.Finished();
      const auto& f = x.segmentSvmInputs().at(0).features;
      ASSERT_EQ(f.size(), 183u);
      // Version 2 scales the grids so that the 95th percentile of the point norms becomes 150.
      double scale = 1.0;
      if (version == 2) scale = std::sqrt(150.0 / std::sqrt(25.0));  // most points are odd: √(5²)
      const auto strength = [&](double p, double factor) { return std::pow(p * b.s2 * 1.9, 0.8) * 1.41 * factor; };
      const double expected[13] = {
          7.0 * scale * b.s1,
          strength(3.0 * scale, 1.0),          128 * b.s3,
          strength(3.0 * scale, 0.3),          128 * b.s3 * 0.5,
          strength(3.0 * scale, 0.3),          128 * b.s3 * 0.5,
          strength(3.0 * scale, 0.3),          128 * b.s3 * 0.48,
          0.0,                                 128 * b.s3 * 0.8 * 0.29,  // the odd points hold no onsets
          5.0 * scale * b.s4,                  2.0 * scale * b.s5,
      };
      EXPECT_NEAR(f[0], 0.01332 * 125, 1e-12);
      for (int r = 0; r < 13; ++r)
        EXPECT_NEAR(f[std::size_t(1 + 13 * b.band + r)], expected[r] * b.fs[r], 1e-9 * std::max(1.0, expected[r]))
            << "version " << version << " band " << b.band << " feature " << r + 1;
      for (int other = 0; other < 14; ++other) {
        if (other == b.band) continue;
        for (int r : {0, 1, 10, 11})  // silent bands: no level, no strength, every point counts
          EXPECT_EQ(f[std::size_t(1 + 13 * other + r)] == 0.0, r != 10) << other << " " << r;
      }
    }
  }
}

TEST(EnergyClassifier, ShortCallerGridsReadAsZero) {
  Description d;
  d.tempo = 100;
  d.onsetGrid = {{1.0, 2.0}};  // one band of two points
  EnergyFeatureExtractor x(44100, 60, 0, 0, 1);
  x.AddSegmentDescription(d);
  x.Finished();
  EXPECT_EQ(x.segmentSvmInputs().at(0).features.size(), 183u);
}

TEST(EnergyClassifier, ScaleHelpers) {
  std::vector<double> bands(14, 2.0);
  bands.push_back(3.0);
  ModifyBandScales(bands);
  ASSERT_EQ(bands.size(), 14u * 12 + 1);
  EXPECT_EQ(bands[0], 2.0);
  EXPECT_EQ(bands[1], 1.0);
  EXPECT_EQ(bands[12], 2.0);
  EXPECT_EQ(bands.back(), 3.0);
  std::vector<double> features(183, 2.0);
  ModifyFeatureScales(features);
  ASSERT_EQ(features.size(), 1u + 168 * 13);
  EXPECT_EQ(features[13], 2.0);
  EXPECT_EQ(features[14], 1.0);
  EXPECT_EQ(features[156], 1.0);
  EXPECT_EQ(features[157], 2.0);  // band 1's first feature after band 0's 13 + 143
  ResetScales(features);
  for (double v : features) EXPECT_EQ(v, 1.0);
}

// ---- The analyzer ---------------------------------------------------------------------------

std::vector<double> firstFeatures(BRVEnergyAnalyzer& a) {
  EXPECT_TRUE(a.finishAnalysis());
  if (a.energySegments().empty() || !a.energySegments().front()->features()) return {};
  return *a.energySegments().front()->features();
}

// One interleaved buffer, one buffer per channel and a sample buffer give the same result; a
// buffer shorter than the frame count is read only as far as it goes.
TEST(EnergyAnalyzer, FeedingFormsAgree) {
  const auto mono = drumLoop(128, 20);
  const auto st = stereo(mono);
  const std::size_t frames = mono.size();
  BRVEnergyAnalyzer interleaved(20, 0, 0), planar(20, 0, 0), sampleBuffer(20, 0, 0), truncated(20, 0, 0);
  for (std::size_t f = 0; f < frames; f += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, frames - f);
    AudioBufferList one;
    one.mNumberBuffers = 1;
    one.mBuffers[0] = {2, UInt32(n * 8), const_cast<float*>(st.data() + 2 * f)};
    interleaved.analyzeFrames(UInt32(n), &one);
    // Claims twice the frames its bytes hold.
    truncated.analyzeFrames(UInt32(2 * n), &one);
    std::vector<unsigned char> storage(AudioBufferListSize(2));
    auto* two = reinterpret_cast<AudioBufferList*>(storage.data());
    two->mNumberBuffers = 2;
    two->mBuffers[0] = {1, UInt32(n * 4), const_cast<float*>(mono.data() + f)};
    two->mBuffers[1] = {1, UInt32(n * 4), const_cast<float*>(mono.data() + f)};
    planar.analyzeFrames(UInt32(n), two);
    sampleBuffer.analyzeFrames(std::int64_t(n) + 100,
                               BRVSampleBufferBytes(reinterpret_cast<const std::byte*>(st.data() + 2 * f), n * 8));
  }
  const auto reference = firstFeatures(interleaved);
  ASSERT_EQ(reference.size(), 183u);
  EXPECT_EQ(firstFeatures(planar), reference);
  EXPECT_EQ(firstFeatures(sampleBuffer), reference);
  EXPECT_EQ(firstFeatures(truncated), reference);
}

TEST(EnergyAnalyzer, IgnoresEmptyInput) {
  BRVEnergyAnalyzer a(10, -1, -1);  // negative fractions count as 0
  float sample = 0.5f;
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, 0, &sample};
  EXPECT_EQ(a.analyzeFrames(UInt32(100), &list), 0);
  list.mBuffers[0] = {2, 8, nullptr};
  EXPECT_EQ(a.analyzeFrames(UInt32(100), &list), 0);
  EXPECT_EQ(a.analyzeFrames(UInt32(0), &list), 0);
  EXPECT_EQ(a.analyzeFrames(std::int64_t(-5), BRVSampleBufferBytes()), 0);
  EXPECT_TRUE(a.extractorPtr()->blockRms().empty());
  EXPECT_TRUE(a.finishAnalysis());
  EXPECT_TRUE(a.energySegments().empty());
}

TEST(EnergyAnalyzer, NonFiniteAndHugeSamplesGiveFiniteResults) {
  auto st = stereo(drumLoop(120, 20));
  for (std::size_t i = 0; i < st.size(); i += 997) st[i] = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t i = 500; i < st.size(); i += 1999) st[i] = std::numeric_limits<float>::infinity();
  for (std::size_t i = 700; i < st.size(); i += 2999) st[i] = -3e38f;
  BRVEnergyAnalyzer a(20, 0, 0);
  a.analyzeFrames(std::int64_t(st.size() / 2), BRVSampleBufferBytes(reinterpret_cast<const std::byte*>(st.data()), st.size() * 4));
  ASSERT_TRUE(a.finishAnalysis());
  const double tempo = a.extractorPtr()->tempo();
  EXPECT_TRUE(tempo == 128.0 || (tempo >= 71 && tempo <= 193)) << tempo;
  for (const auto& s : a.energySegments()) {
    EXPECT_TRUE(std::isfinite(s->startTime()) && std::isfinite(s->endTime()));
    EXPECT_FALSE(std::isnan(s->volume()));
    for (double v : *s->features()) EXPECT_FALSE(std::isnan(v));
  }
}

TEST(EnergyAnalyzerDeathTest, FractionsMustLeaveSomethingToAnalyse) {
  EXPECT_DEATH(BRVEnergyAnalyzer(100, 0.5, 0.5), "MAX\\(0.0, startFraction\\) \\+ MAX\\(0.0, endFraction\\) < 1.0");
  EXPECT_DEATH(BRVEnergyAnalyzer(100, 1.2, -3), "startFraction");
}

}  // namespace
