#include <brvanalysis/BRVNewKeyAnalyzer.h>
#include <brvanalysis/KeyFeatureExtractor.h>

#include <gtest/gtest.h>

#include "AnalysisSignals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Mono signal of harmonic tones (six harmonics, 1/h amplitudes) on MIDI notes, detuned by `cents`.
void addTone(std::vector<float>& out, double rate, std::size_t start, std::size_t length, double midi,
             double cents, float gain) {
  const double f0 = 440.0 * std::pow(2.0, (midi - 69.0) / 12.0 + cents / 1200.0);
  for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
    const double t = i / rate;
    const double env = std::min(1.0, std::min(i, length - i) / (0.01 * rate));  // no clicks
    double s = 0;
    for (int h = 1; h <= 6; ++h) s += std::sin(2 * M_PI * f0 * h * t) / h;
    out[start + i] += float(gain * env * s);
  }
}

std::vector<float> sine(double hz, double rate, double seconds) {
  std::vector<float> out(std::size_t(rate * seconds));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.5f * float(std::sin(2 * M_PI * hz * i / rate));
  return out;
}

// Feeds mono audio to an analyzer as interleaved stereo blocks.
void feed(BRVNewKeyAnalyzer& a, const std::vector<float>& mono) {
  std::vector<float> st(mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) st[2 * i] = st[2 * i + 1] = mono[i];
  for (std::size_t f = 0; f < mono.size(); f += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, mono.size() - f);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(n * 8), st.data() + 2 * f};
    a.analyzeFrames(UInt32(n), &list);
  }
}


TEST(KeyFeatureExtractor, FFTSizes) {
  struct Case { int rate; int size; };
  for (Case c : {Case{11025, 1024}, Case{22050, 2048}, Case{44100, 4096}, Case{48000, 4096}, Case{88200, 8192},
                 Case{96000, 8192}, Case{176400, 16384}, Case{192000, 16384}, Case{8000, 1024}}) {
    EXPECT_EQ(KeyFeatureExtractor::FFTSizeForSampleRate(c.rate), c.size) << c.rate;
    EXPECT_EQ(KeyFeatureExtractor(c.rate, false).fftSize(), c.size) << c.rate;
  }
}

TEST(KeyFeatureExtractor, SineAt440IsKey48FromTheThirdFrame) {
  KeyFeatureExtractor x(44100, false);
  const auto s = sine(440.0, 44100, 3.0);
  x.AddAudio(s.data(), 1, int(s.size()));
  x.Finished();
  const auto& frames = x.keyFrames();
  ASSERT_GT(frames.size(), 20u);
  for (std::size_t f = 0; f < 2; ++f)
    EXPECT_EQ(*std::max_element(frames[f].begin(), frames[f].end()), 0.0f) << f;
  for (std::size_t f = 2; f + 2 < frames.size(); ++f) {
    EXPECT_EQ(std::max_element(frames[f].begin(), frames[f].end()) - frames[f].begin(), 48) << f;
    EXPECT_GT(frames[f][48], 0.0f) << f;
  }
  IKeyFeatureExtractor::Features r;
  EXPECT_TRUE(x.GetResults(r));
  EXPECT_EQ(r.tuningFrequency, 440.0);
  EXPECT_EQ(std::max_element(r.values.begin(), r.values.end()) - r.values.begin(), 48);
}

TEST(KeyFeatureExtractor, ProcessFeatures) {
  std::vector<double> out;
  KeyFeatureExtractor::StaticProcessFeatures(std::vector<double>(10, 1.0), out);
  EXPECT_TRUE(out.empty());
  KeyFeatureExtractor::StaticProcessFeatures(std::vector<double>(88, 0.0), out);
  ASSERT_EQ(out.size(), 88u);
  const double k = 0.9 / 81.0;  // keys 0-4 and 87 are 0; 5 and 6 count half
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], 0.0);
  EXPECT_EQ(out[87], 0.0);
  EXPECT_NEAR(out[5], 0.5 * k, 1e-12);
  EXPECT_NEAR(out[6], 0.5 * k, 1e-12);
  EXPECT_NEAR(out[40], k, 1e-12);
  EXPECT_NEAR(out[86], k, 1e-12);
  double sum = 0;
  for (double v : out) sum += v;
  EXPECT_NEAR(sum, 0.9, 1e-12);
}

TEST(KeyFeatureExtractor, TimeRangesAndBadInput) {
  KeyFeatureExtractor x(44100, false);
  const auto s = sine(440.0, 44100, 2.0);
  x.AddAudio(s.data(), 1, int(s.size()));
  IKeyFeatureExtractor::Features r;
  EXPECT_TRUE(x.GetRealtimeResultsForTimeRange(r, 1.0, 1.001, false));  // shorter than a frame: one frame
  EXPECT_EQ(std::max_element(r.values.begin(), r.values.end()) - r.values.begin(), 48);
  EXPECT_FALSE(x.GetRealtimeResultsForTimeRange(r, 100.0, 101.0, false));  // no frame there
  EXPECT_GT(x.GetRealtimeBufferEnd(), 1.5);
  EXPECT_DEATH(x.GetRealtimeResultsForTimeRange(r, 0, 1, true), "!harmonicityMode");

  // A stereo block whose sum is not a number is silence; huge and infinite samples do no harm.
  KeyFeatureExtractor y(44100, true);
  std::vector<float> st(44100 * 2, 0.25f);
  st[100] = std::numeric_limits<float>::quiet_NaN();
  y.AddAudio(st.data(), 2, 44100);
  std::vector<float> wild(44100 * 3);
  for (std::size_t i = 0; i < wild.size(); ++i)
    wild[i] = i % 3 == 0 ? 3e38f : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -1e30f);
  y.AddAudio(wild.data(), 3, 44100);
  EXPECT_TRUE(y.GetResults(r));
  for (double v : r.values) EXPECT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(y.GetLoudness()));

  KeyFeatureExtractor shortOne(44100, true);  // fewer than 8 frames: 0 dB
  const auto tiny = sine(440.0, 44100, 0.2);
  shortOne.AddAudio(tiny.data(), 1, int(tiny.size()));
  shortOne.Finished();
  EXPECT_EQ(shortOne.GetLoudness(), 0.0);
}

TEST(KeyAnalyzerImage, CreateSizesTheRowsAndClearsThePixels) {
  struct Case { int width, height, bits; bool made; int stride; };
  for (Case c : {Case{1, 88, 8, true, 4}, Case{4, 2, 8, true, 4}, Case{5, 1, 8, true, 8}, Case{3, 2, 24, true, 12},
                 Case{7, 3, 1, true, 4}, Case{0, 88, 8, false, 0}, Case{10, -1, 8, false, 0},
                 Case{10, 10, 0, false, 0}, Case{70000, 70000, 8, false, 0}}) {
    KeyAnalyzerImage image;
    image.pixels.assign(3, 9);
    EXPECT_EQ(image.Create(c.width, c.height, c.bits), c.made) << c.width << "x" << c.height << "x" << c.bits;
    EXPECT_EQ(image.rowStride, c.stride) << c.width;
    EXPECT_EQ(image.width, c.made ? c.width : 0);
    EXPECT_EQ(image.height, c.made ? c.height : 0);
    EXPECT_EQ(image.bitsPerPixel, c.made ? c.bits : 0);
    EXPECT_EQ(image.pixels.size(), std::size_t(c.stride) * (c.made ? c.height : 0));
    EXPECT_TRUE(std::all_of(image.pixels.begin(), image.pixels.end(), [](std::uint8_t p) { return p == 0; }));
  }
}

// Brightest row of an image column (-1 for a black column).
int brightestRow(const KeyAnalyzerImage& image, int column) {
  int row = -1, best = 0;
  for (int r = 0; r < image.height; ++r)
    if (image.pixels[std::size_t(r) * image.rowStride + column] > best) {
      best = image.pixels[std::size_t(r) * image.rowStride + column];
      row = r;
    }
  return row;
}

TEST(KeyFeatureExtractor, RealtimeImageDrawsTheFramesOfTheRange) {
  // A (key 48) for 1.5 s, then the A an octave up (key 60).
  auto s = sine(440.0, 44100, 1.5);
  const auto up = sine(880.0, 44100, 1.5);
  s.insert(s.end(), up.begin(), up.end());
  KeyFeatureExtractor x(44100, false);
  x.AddAudio(s.data(), 1, int(s.size()));
  const auto& frames = x.keyFrames();
  ASSERT_GT(frames.size(), 50u);

  // One second in the middle: 44100 samples less half a frame over the hop, minus one, columns; the
  // last column is the frame before the end time's frame.
  KeyAnalyzerImage image;
  ASSERT_TRUE(x.GetRealtimeImage(image, 1.0, 2.0));
  EXPECT_EQ(image.width, 19);
  EXPECT_EQ(image.height, 88);
  EXPECT_EQ(image.bitsPerPixel, 8);
  EXPECT_EQ(image.rowStride, 20);
  const int first = 41 - 19;
  float largest = 0;
  for (int c = 0; c < image.width; ++c)
    largest = std::max(largest, *std::max_element(frames[first + c].begin(), frames[first + c].end()));
  int brightest = 0;
  for (int c = 0; c < image.width; ++c) {
    const auto& f = frames[first + c];
    const int key = int(std::max_element(f.begin(), f.end()) - f.begin());
    EXPECT_EQ(brightestRow(image, c), 87 - key) << c;
    EXPECT_NEAR(image.pixels[std::size_t(87 - key) * image.rowStride + c], f[key] / largest * 255, 1.0) << c;
    brightest = std::max<int>(brightest, image.pixels[std::size_t(87 - key) * image.rowStride + c]);
  }
  EXPECT_EQ(brightest, 255);
  // The octave step shows: the first columns are key 48, the last ones key 60.
  EXPECT_EQ(brightestRow(image, 0), 87 - 48);
  EXPECT_EQ(brightestRow(image, image.width - 1), 87 - 60);
  // Stride padding stays black.
  for (int r = 0; r < 88; ++r) EXPECT_EQ(image.pixels[std::size_t(r) * image.rowStride + 19], 0) << r;

  // From the start: frames 0 and 1 hold nothing yet, frame 2 is the first drawn tone.
  ASSERT_TRUE(x.GetRealtimeImage(image, 0.0, 0.5));
  EXPECT_EQ(image.width, (int(0.5 * 44100) - 2048) / 2048 - 1);
  EXPECT_EQ(brightestRow(image, 0), -1);
  EXPECT_EQ(brightestRow(image, 1), -1);
  EXPECT_EQ(brightestRow(image, 2), 87 - 48);
}

TEST(KeyFeatureExtractor, RealtimeImageEdges) {
  KeyFeatureExtractor x(44100, false);
  KeyAnalyzerImage image;
  // No frames yet, a range shorter than a frame, a range past the audio: black images, one column or more.
  struct Case { double t0, t1; int width; };
  for (Case c : {Case{0.0, 0.01, 1}, Case{5.0, 5.02, 1}, Case{10.0, 11.0, 19}, Case{2.0, 1.0, 1}}) {
    ASSERT_TRUE(x.GetRealtimeImage(image, c.t0, c.t1)) << c.t0;
    EXPECT_EQ(image.width, c.width) << c.t0;
    EXPECT_EQ(image.height, 88);
    EXPECT_TRUE(std::all_of(image.pixels.begin(), image.pixels.end(), [](std::uint8_t p) { return p == 0; }));
  }
  // Silence: the largest value is 0 and the picture stays black.
  const std::vector<float> quiet(44100 * 2, 0.0f);
  x.AddAudio(quiet.data(), 1, int(quiet.size()));
  ASSERT_TRUE(x.GetRealtimeImage(image, 0.0, 2.0));
  EXPECT_GT(image.width, 30);
  EXPECT_TRUE(std::all_of(image.pixels.begin(), image.pixels.end(), [](std::uint8_t p) { return p == 0; }));
  // Columns past the frames made so far stay black; times that are not numbers give no image.
  const auto tone = sine(440.0, 44100, 1.0);
  x.AddAudio(tone.data(), 1, int(tone.size()));
  ASSERT_TRUE(x.GetRealtimeImage(image, 2.0, 6.0));
  EXPECT_EQ(brightestRow(image, 5), 87 - 48);
  EXPECT_EQ(brightestRow(image, image.width - 1), -1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (auto [t0, t1] : {std::pair{nan, 1.0}, std::pair{0.0, nan}, std::pair{0.0, inf}, std::pair{-inf, 1.0},
                        std::pair{0.0, 1e300}}) {
    EXPECT_FALSE(x.GetRealtimeImage(image, t0, t1)) << t0 << " " << t1;
    EXPECT_EQ(image.width, 0);
    EXPECT_TRUE(image.pixels.empty());
  }
  // A range too wide to allocate is refused, not attempted.
  EXPECT_FALSE(x.GetRealtimeImage(image, 0.0, 1e9));
  EXPECT_TRUE(image.pixels.empty());
}

TEST(KeyFeatureExtractor, StillImageAndSynthesisAreNotAvailable) {
  KeyFeatureExtractor x(44100, false);
  const auto s = sine(440.0, 44100, 1.0);
  x.AddAudio(s.data(), 1, int(s.size()));
  KeyAnalyzerImage image;
  image.Create(4, 4, 8);
  EXPECT_FALSE(x.GetImage(image));
  EXPECT_EQ(image.width, 0);
  EXPECT_TRUE(image.pixels.empty());
  std::vector<float> samples(10, 1.0f);
  EXPECT_FALSE(x.Synthesize(samples));
  EXPECT_TRUE(samples.empty());
}

TEST(KeyFeatureExtractor, TuningThroughTheExtractor) {
  for (double cents : {-40.0, -25.0, -10.0, 0.0, 10.0, 25.0, 40.0}) {
    std::vector<float> mono(std::size_t(44100 * 12), 0.0f);
    const double notes[] = {57, 60, 64, 62, 55, 59};
    for (int n = 0; n < 6; ++n) addTone(mono, 44100, std::size_t(n * 2 * 44100), 2 * 44100, notes[n], cents, 0.2f);
    BRVNewKeyAnalyzer a;
    feed(a, mono);
    ASSERT_TRUE(a.finishAnalysis());
    EXPECT_NEAR(analysis_signals::median(a.extractorPtr()->tuningCurve()) * 100.0, cents, 5.0) << cents;
  }
}

TEST(KeyAnalyzer, AudioAt48kIsReadFlat) {
  std::vector<float> mono(std::size_t(48000 * 8), 0.0f);
  addTone(mono, 48000, 0, mono.size(), 69, 0.0, 0.3f);
  BRVNewKeyAnalyzer a;
  feed(a, mono);
  ASSERT_TRUE(a.finishAnalysis());
  // 440 Hz read as 404.25 Hz: 1.47 semitones flat, 0.47 below a whole key.
  const double expected = 12.0 * std::log2(44100.0 / 48000.0);
  EXPECT_NEAR(expected, -1.4678, 1e-3);
  EXPECT_NEAR(analysis_signals::median(a.extractorPtr()->tuningCurve()), expected + 1.0, 0.05);
}

TEST(KeyAnalyzer, ResultsIntoSegments) {
  const auto s = sine(440.0, 44100, 3.0);
  BRVNewKeyAnalyzer a;
  feed(a, s);
  EXPECT_EQ(BRVNewKeyAnalyzer::algorithmVersion(), 94);
  ASSERT_TRUE(a.finishAnalysis());
  auto r = a.result();
  EXPECT_EQ(r->pitch(), 440.0f);
  ASSERT_TRUE(r->features().has_value());
  EXPECT_EQ(r->features()->size(), 88u);

  BRVAnalysisSegment seg;
  seg.setFeatures(std::vector<double>(10, 1.0));
  a.accumulateRawResultForTimeRange(seg, 88, 1.0, 2.0, false);
  ASSERT_EQ(seg.features()->size(), 176u);
  EXPECT_EQ((*seg.features())[9], 1.0);
  EXPECT_EQ((*seg.features())[10], 0.0);
  EXPECT_EQ((*seg.features())[87], 0.0);
  EXPECT_GT((*seg.features())[88 + 48], 0.0);

  BRVAnalysisSegment harmonic;
  a.getResultForTimeRange(harmonic, 1.0, 2.0, true);
  ASSERT_EQ(harmonic.features()->size(), 88u);
  EXPECT_EQ(std::max_element(harmonic.features()->begin(), harmonic.features()->end()) - harmonic.features()->begin(), 48);
}

// The same four channels handed over as one interleaved buffer, two stereo buffers, four mono
// buffers or a mono buffer beside a three-channel one, in blocks of 512 frames: every layout
// hears every channel of every buffer in the same order, so all give the interleaved one's
// result to the bit. A list of several buffers was read as if each held one channel, past the
// end of the array it was copied into.
TEST(KeyAnalyzer, EveryChannelOfEveryBufferIsHeard) {
  constexpr std::size_t kChannels = 4, kBlock = 512, kBlocks = 200;
  const double notes[kChannels] = {57, 61, 64, 45};
  std::vector<std::vector<float>> channel(kChannels, std::vector<float>(kBlock * kBlocks, 0.0f));
  for (std::size_t c = 0; c < kChannels; ++c) addTone(channel[c], 44100, 0, channel[c].size(), notes[c], 0.0, 0.2f);
  const std::vector<std::vector<UInt32>> layouts = {{4}, {2, 2}, {1, 1, 1, 1}, {1, 3}};
  std::vector<IKeyFeatureExtractor::Features> results;
  for (const auto& layout : layouts) {
    SCOPED_TRACE(::testing::PrintToString(layout));
    // One array per buffer, each holding its own channels interleaved.
    std::vector<std::vector<float>> buffers;
    std::size_t first = 0;
    for (const UInt32 own : layout) {
      std::vector<float> b(kBlock * kBlocks * own);
      for (std::size_t f = 0; f < kBlock * kBlocks; ++f)
        for (std::size_t c = 0; c < own; ++c) b[f * own + c] = channel[first + c][f];
      buffers.push_back(std::move(b));
      first += own;
    }
    std::vector<unsigned char> storage(AudioBufferListSize(UInt32(layout.size())));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    list->mNumberBuffers = UInt32(layout.size());
    BRVNewKeyAnalyzer a;
    for (std::size_t block = 0; block < kBlocks; ++block) {
      for (std::size_t b = 0; b < layout.size(); ++b)
        list->mBuffers[b] = {layout[b], UInt32(kBlock * layout[b] * 4), buffers[b].data() + block * kBlock * layout[b]};
      a.analyzeFrames(UInt32(kBlock), list);
    }
    IKeyFeatureExtractor::Features r;
    ASSERT_TRUE(a.extractorPtr()->GetResults(r));
    ASSERT_EQ(r.values.size(), 88u);
    results.push_back(r);
  }
  for (std::size_t i = 1; i < results.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(layouts[i]));
    EXPECT_EQ(results[i].values, results[0].values);
    EXPECT_EQ(results[i].rawValues, results[0].rawValues);
  }
}

// Folds the 88 values into pitch classes (0 = A) and correlates with the Krumhansl-Kessler
// profiles; answers the key table's index (tonic A = 0, minor + 12).
int decideKey(const std::vector<double>& values) {
  static const double major[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
  static const double minor[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
  double pc[12] = {};
  for (std::size_t k = 0; k < values.size(); ++k) pc[k % 12] += values[k];
  const auto corr = [&](const double* profile, int tonic) {
    double mx = 0, my = 0;
    for (int i = 0; i < 12; ++i) {
      mx += pc[(tonic + i) % 12] / 12;
      my += profile[i] / 12;
    }
    double sxy = 0, sxx = 0, syy = 0;
    for (int i = 0; i < 12; ++i) {
      const double dx = pc[(tonic + i) % 12] - mx, dy = profile[i] - my;
      sxy += dx * dy;
      sxx += dx * dx;
      syy += dy * dy;
    }
    return sxy / std::sqrt(sxx * syy + 1e-300);
  };
  int best = 0;
  double bestR = -2;
  for (int t = 0; t < 12; ++t) {
    if (corr(major, t) > bestR) bestR = corr(major, t), best = t;
    if (corr(minor, t) > bestR) bestR = corr(minor, t), best = t + 12;
  }
  return best;
}

TEST(KeyAnalyzer, CadencesInAll24Keys) {
  int exact = 0, relative = 0, fifth = 0;
  std::string misses;
  for (int key = 0; key < 24; ++key) {
    const int tonic = key % 12;
    const bool isMinor = key >= 12;
    const double root = 57 + tonic;  // A3 upward
    const int third = isMinor ? 3 : 4;
    const int chords[4][3] = {{0, third, 7}, {5, isMinor ? 8 : 9, 12}, {7, 11, 14}, {0, third, 7}};
    const int bass[4] = {0, 5, 7, 0};
    std::vector<float> mono(std::size_t(44100 * 30), 0.0f);
    const std::size_t len = mono.size() / 4;
    for (int c = 0; c < 4; ++c) {
      for (int n = 0; n < 3; ++n) addTone(mono, 44100, c * len, len, root + chords[c][n], 0.0, 0.1f);
      addTone(mono, 44100, c * len, len, root - 12 + bass[c], 0.0, 0.1f);
    }
    BRVNewKeyAnalyzer a;
    feed(a, mono);
    ASSERT_TRUE(a.finishAnalysis());
    const int decided = decideKey(*a.result()->features());
    if (decided == key) {
      ++exact;
    } else {
      const int relativeKey = isMinor ? (tonic + 3) % 12 : (tonic + 9) % 12 + 12;
      if (decided == relativeKey) ++relative;
      if (decided % 12 == (tonic + 7) % 12 || decided % 12 == (tonic + 5) % 12) ++fifth;
      misses += " " + std::to_string(key) + "->" + std::to_string(decided);
    }
  }
  std::printf("key cadences: %d/24 exact, %d relative, %d fifth;%s\n", exact, relative, fifth, misses.c_str());
  EXPECT_GE(exact, 22) << misses;
}

}  // namespace
