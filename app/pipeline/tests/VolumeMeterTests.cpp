/*
 * Feeds synthetic signals to the loudness meter and compares its readings with closed-form values
 * or with reference calculations written out separately here. Mode 1 histograms sample magnitudes
 * behind a hard gate, while mode 2 histograms smoothed levels behind a soft gate and adds 3.2 dB.
 * The gain tests turn on the probes before feeding, ask for the gain that reaches a target, then
 * run the same signal through a separate limiting meter at that gain and measure the result.
 * Signals depend on the frame index alone, so a second pass repeats exactly the same samples.
 */
#include <vlpipeline/VolumeMeter.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace {

// Mode and rate are set before the reset, so counting starts with both in place. Gain probes are
// left off; a test that predicts gains has to turn them on before it feeds anything.
VolumeMeterPtr makeMeter(std::int32_t mode, double rate = 44100.0) {
  VolumeMeterPtr meter(VolumeMeterCreate());
  VolumeMeterSetMode(meter.get(), mode);
  VolumeMeterSetSampleRate(meter.get(), rate);
  VolumeMeterReset(meter.get());
  return meter;
}

// Both channels get the same sample. The index starts at 0 on each call, so a second call restarts
// the signal instead of continuing its phase.
void feed(VolumeMeter* meter, std::size_t frames, const std::function<float(std::size_t)>& signal) {
  for (std::size_t i = 0; i < frames; ++i) {
    const float s = signal(i);
    meter->process(s, s);
  }
}

float sine(double amplitude, double hz, std::size_t i, double rate = 44100.0) {
  return float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
}

// The loudness formulas worked through directly from a list of magnitudes (mode 1, hard gate,
// reference 0 dB), kept apart from the meter's own code.
double referenceLoudnessMode1(const std::vector<float>& magnitudes, double gateDb) {
  const int n = 256;
  std::vector<double> counts(n, 0.0);
  double peak = 0;
  for (float m : magnitudes) {
    peak = std::max(peak, double(m));
    // 0.5 falls in bin 128. Full scale would give 256 and 1.7 would give 435, so the index is held
    // to 255 below.
    int bin = int(std::floor(double(m) * n));
    counts[std::min(bin, n - 1)] += 1;
  }
  const double top = std::min(1.0, peak);
  // The gate is relative to the peak. With a peak of 0.5 and -36 dB the threshold is about
  // 0.00792, which is position 2.03: bins 0 and 1 are dropped and bin 2 keeps about 0.97 of its
  // count, with its lower edge raised to the threshold.
  const double threshold = top * std::pow(10.0, gateDb / 20);
  const double pos = threshold * n;
  const int k = int(pos);
  double weighted = 0, energy = 0;
  for (int i = 0; i < n; ++i) {
    double low = double(i) / n, high = double(i + 1) / n, w = 1;
    if (i < k) continue;
    if (i == k) {
      w = 1 - (pos - k);
      low = std::max(low, threshold);
    }
    // A bin stands for the midpoint of its edges, with both held to the peak. For a constant 0.5,
    // bin 128 spans 0.5 to 0.5039, but both edges become 0.5 and the level is exact.
    const double level = (std::min(top, low) + std::min(top, high)) / 2;
    weighted += counts[i] * w;
    energy += counts[i] * w * level * level;
  }
  // The counts need some weight above the gate: an empty list would divide zero by zero here.
  return 20 * std::log10(std::sqrt(energy / weighted));
}

// Mode 2 worked through directly: the level followers of both channels, their histogram, the
// soft gate at -28 + 3 dB below the peak and the 3.2 dB offset (reference 0 dB).
double referenceLoudnessMode2(const std::vector<float>& left, const std::vector<float>& right) {
  const int n = 256;
  // One-pole smoothing with a half-life of 25 ms: the distance to a steady input halves every
  // 1102.5 frames, which makes c about 0.00063.
  const double c = 1 - std::pow(2.0, -1.0 / (44100 * 0.025));
  std::vector<double> counts(n, 0.0);
  double fl = 0, fr = 0, peak = 0;
  // The follower runs in double, but the bin is picked from the value rounded to float, which can
  // decide the bin for a value lying just under an edge.
  auto count = [&](double v) { counts[std::min(n - 1, int(std::floor(double(float(v)) * n)))] += 1; };
  for (std::size_t i = 0; i < left.size(); ++i) {
    const double a = std::fabs(left[i]), b = std::fabs(right[i]);
    peak = std::max({peak, a, b});
    fl += (a - fl) * c;
    fr += (b - fr) * c;
    count(fl);
    count(fr);
  }
  const double top = std::min(1.0, peak);
  const double pos = top * std::pow(10.0, -25.0 / 20) * n;
  double weighted = 0, energy = 0;
  for (int i = 0; i < n; ++i) {
    double w = 1;
    // The weight rises linearly from zero at half the gate position to one at the gate position,
    // taken at the bin's centre. With a peak of 0.4 the position is about 5.76, so bin 2 comes out
    // negative and is skipped, bins 3, 4 and 5 get about 0.22, 0.56 and 0.91, and bin 6 counts in
    // full.
    if (i <= int(pos)) w = std::min(1.0, (i + 0.5 - pos / 2) / (pos / 2));
    if (w < 0) continue;
    const double level = (std::min(top, double(i) / n) + std::min(top, double(i + 1) / n)) / 2;
    weighted += counts[i] * w;
    energy += counts[i] * w * level * level;
  }
  return 20 * std::log10(std::sqrt(energy / weighted)) + 3.2;
}

TEST(VolumeMeter, Mode2AgreesWithDirectComputation) {
  struct Case {
    const char* name;
    std::function<float(std::size_t)> left, right;
  };
  // The channels differ in each case, so mixing up or sharing the two followers would show. The
  // silences in the bursts let the followers decay down through the soft gate.
  const Case cases[] = {
      {"sine pair", [](std::size_t i) { return sine(0.4, 500, i); }, [](std::size_t i) { return sine(0.2, 700, i); }},
      {"swelling", [](std::size_t i) { return sine(0.8 * double(i) / 88200, 300, i); },
       [](std::size_t i) { return sine(0.5, 90, i); }},
      {"bursts", [](std::size_t i) { return (i / 11025) % 2 ? sine(0.6, 1000, i) : 0.0f; },
       [](std::size_t i) { return (i / 7000) % 3 ? 0.0f : sine(0.3, 2500, i); }},
  };
  for (const auto& c : cases) {
    auto meter = makeMeter(2);
    std::vector<float> left, right;
    for (std::size_t i = 0; i < 88200; ++i) {
      left.push_back(c.left(i));
      right.push_back(c.right(i));
      meter->process(left.back(), right.back());
    }
    EXPECT_NEAR(VolumeMeterGetVolume(meter.get(), 0), referenceLoudnessMode2(left, right), 1e-6) << c.name;
  }
}

TEST(VolumeMeter, ConstantHalfReadsMinus602) {
  auto meter = makeMeter(1);
  feed(meter.get(), 44100, [](std::size_t) { return 0.5f; });
  EXPECT_NEAR(VolumeMeterGetVolume(meter.get(), 0), -6.0206, 1e-4);
  EXPECT_NEAR(VolumeMeterGetPeak(meter.get()), -6.0206, 1e-4);
}

// An empty meter reads the floor of -200 dB. Mode 2 adds its 3.2 dB offset to that floor as well,
// hence -196.8.
TEST(VolumeMeter, NothingFed) {
  auto mode1 = makeMeter(1);
  auto mode2 = makeMeter(2);
  EXPECT_EQ(VolumeMeterGetVolume(mode1.get(), 0), -200.0);
  EXPECT_DOUBLE_EQ(VolumeMeterGetVolume(mode2.get(), 0), -196.8);
  EXPECT_EQ(VolumeMeterGetPeak(mode1.get()), -200.0);
}

TEST(VolumeMeter, OverFullScaleCountsInTopBinAndPeakStaysAtZero) {
  auto meter = makeMeter(1);
  feed(meter.get(), 1000, [](std::size_t) { return 1.7f; });
  EXPECT_EQ(VolumeMeterGetPeak(meter.get()), 0.0);
  // The top bin's level is held to full scale.
  EXPECT_NEAR(VolumeMeterGetVolume(meter.get(), 0), 20 * std::log10((255.0 / 256 + 1) / 2), 1e-9);
}

// The rectified square wave is a constant m, so the followers settle there, and ten seconds make
// their initial rise negligible. For m = 0.1 the bin runs from 0.0977 to the peak at 0.1, and its
// midpoint reads about 0.1 dB low, within the tolerance.
TEST(VolumeMeter, Mode2SquareWaveReadsLevelPlus32) {
  for (double m : {0.1, 0.25, 0.5, 0.8}) {
    auto meter = makeMeter(2);
    feed(meter.get(), 44100 * 10, [m](std::size_t i) { return float((i / 50) % 2 ? m : -m); });
    // "About": the reading is quantised to the histogram bin holding m.
    EXPECT_NEAR(VolumeMeterGetVolume(meter.get(), 0), 20 * std::log10(m) + 3.2, 0.15) << m;
  }
}

TEST(VolumeMeter, Mode1AgreesWithDirectComputation) {
  struct Case {
    const char* name;
    std::function<float(std::size_t)> signal;
  };
  const Case cases[] = {
      {"sine", [](std::size_t i) { return sine(0.3, 997, i); }},
      {"two tones", [](std::size_t i) { return sine(0.2, 220, i) + sine(0.1, 3001, i); }},
      {"decaying", [](std::size_t i) { return sine(0.9 * std::exp(-double(i) / 20000), 440, i); }},
  };
  for (const auto& c : cases) {
    auto meter = makeMeter(1);
    std::vector<float> magnitudes;
    for (std::size_t i = 0; i < 88200; ++i) {
      const float s = c.signal(i);
      meter->process(s, s);
      // Pushed twice because the meter counts each channel's sample separately.
      magnitudes.push_back(std::fabs(s));
      magnitudes.push_back(std::fabs(s));
    }
    EXPECT_NEAR(VolumeMeterGetVolume(meter.get(), 0), referenceLoudnessMode1(magnitudes, -36), 1e-9)
        << c.name;
  }
}

TEST(VolumeMeter, SineLoudnessIsItsRms) {
  auto meter = makeMeter(1);
  feed(meter.get(), 44100 * 2, [](std::size_t i) { return sine(0.5, 1000, i); });
  // The gate leaves out the roughly 1% of samples near the zero crossings, which lifts the reading
  // by some hundredths of a dB over the true RMS of -9.03 dB.
  EXPECT_NEAR(VolumeMeterGetVolume(meter.get(), 0), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.1);
}

TEST(VolumeMeter, ModeSetsGate) {
  auto meter = makeMeter(1);
  EXPECT_EQ(meter->gateDb, -36.0);
  VolumeMeterSetMode(meter.get(), 2);
  EXPECT_EQ(meter->gateDb, -28.0);
  // Mode 7 must still show the -28 dB gate. Since mode 2 was set just before, keeping the old gate
  // and falling back to mode 2's would both pass.
  VolumeMeterSetMode(meter.get(), 7);
  EXPECT_EQ(meter->gateDb, -28.0);
}

TEST(VolumeMeter, ProbesLifecycle) {
  auto meter = makeMeter(2);
  VolumeMeterSetGainProbes(meter.get(), true);
  // Turning the probes on a second time must not add another nine.
  VolumeMeterSetGainProbes(meter.get(), true);
  ASSERT_EQ(meter->probes.size(), 9u);
  const std::array<double, 9> gains{3, 6, 9, 12, 15, 18, 21, 27, 50};
  for (std::size_t i = 0; i < gains.size(); ++i) EXPECT_EQ(meter->probes[i]->gainDb(), gains[i]);
  feed(meter.get(), 1000, [](std::size_t) { return 0.5f; });
  // A reset clears what the probes measured but keeps the probes themselves.
  VolumeMeterReset(meter.get());
  EXPECT_EQ(meter->probes.size(), 9u);
  EXPECT_EQ(meter->probes[0]->peak(), 0.0f);
  VolumeMeterSetGainProbes(meter.get(), false);
  EXPECT_TRUE(meter->probes.empty());
}

// The look-ahead is 2 ms in whole frames: 96 at 48000, 88 (from 88.2) at 44100 and 44 (from 44.1)
// at 22050. A rate change has to reach the probes as well as the main meter.
TEST(VolumeMeter, LookaheadFollowsRate) {
  auto meter = makeMeter(2, 48000);
  EXPECT_EQ(meter->main.lookaheadLength(), 96);
  EXPECT_EQ(meter->main.ringSize(), 104u);
  VolumeMeterSetSampleRate(meter.get(), 44100);
  EXPECT_EQ(meter->main.lookaheadLength(), 88);
  VolumeMeterSetGainProbes(meter.get(), true);
  // A smaller ring after feeding must keep the position inside.
  feed(meter.get(), 1001, [](std::size_t i) { return sine(0.5, 440, i); });
  VolumeMeterSetSampleRate(meter.get(), 22050);
  feed(meter.get(), 1001, [](std::size_t i) { return sine(0.5, 440, i); });
  EXPECT_EQ(meter->probes[0]->lookaheadLength(), 44);
}

TEST(VolumeMeter, GainForVolumeWithoutProbesOrWhenLouder) {
  auto meter = makeMeter(2);
  feed(meter.get(), 44100, [](std::size_t i) { return sine(0.5, 440, i); });
  // The target is louder than the reading, but without probes there is nothing to predict a boost
  // from, so the answer is 0.
  EXPECT_EQ(VolumeMeterGetGainForVolume(meter.get(), -3), 0.0);
  VolumeMeterSetGainProbes(meter.get(), true);
  // Clears the second already counted, so that the meter and the newly added probes measure the
  // same stretch.
  VolumeMeterReset(meter.get());
  feed(meter.get(), 44100, [](std::size_t i) { return sine(0.5, 440, i); });
  const double l0 = VolumeMeterGetVolume(meter.get(), 0);
  // Turning down is a plain difference in dB, since it does not push the signal into the limiter.
  EXPECT_DOUBLE_EQ(VolumeMeterGetGainForVolume(meter.get(), l0 - 4), -4.0);
}

// Speech-like dynamics: a tone whose level swings by 20 dB, so the limiter engages unevenly.
float swinging(std::size_t i) {
  // The exponent runs from 0 to 1, so the envelope moves between 0.05 and 0.5. One swing lasts
  // about 50265 frames, and six seconds hold about five of them.
  const double envelope = 0.05 * std::pow(10.0, (1 + std::sin(double(i) / 8000)) / 2);
  return sine(envelope, 330, i) + sine(envelope / 3, 1290, i);
}

TEST(VolumeMeter, PredictedGainReachesTargetThroughLimiter) {
  auto meter = makeMeter(2);
  VolumeMeterSetGainProbes(meter.get(), true);
  feed(meter.get(), 44100 * 6, swinging);
  const double l0 = VolumeMeterGetVolume(meter.get(), 0);
  for (double target : {l0 + 2.0, l0 + 5.0, -6.0, -4.0}) {
    const double gain = VolumeMeterGetGainForVolume(meter.get(), target);
    EXPECT_GT(gain, 0.0);
    // Render through a limiter at the predicted gain and measure.
    LevelMeter check(gain, true);
    // Same mode and gate as the meter that made the prediction; otherwise the two readings could
    // not be compared.
    check.setMode(2, -28);
    for (std::size_t i = 0; i < 44100 * 6; ++i) {
      const float s = swinging(i);
      check.process(s, s);
    }
    EXPECT_NEAR(check.volume(0), target, 0.5) << "target " << target << " gain " << gain;
  }
}

// Quiet material that needs more than the 27 dB probe: the gain must be read where the limiter
// is still idle, not from the straight line towards the 50 dB probe (which lies several dB under
// the true loudness there and made such files come out too loud).
float quietMusic(double level, std::size_t i) {
  // The unsigned product wraps modulo 2^32, giving scrambled but repeatable noise. Its top 24 bits
  // are scaled below to the range -0.5 to 0.5.
  const std::uint32_t noise = std::uint32_t(i) * 2654435761u;
  return float(level * (0.6 * std::sin(2 * std::numbers::pi * 440 * double(i) / 44100) +
                        0.25 * std::sin(2 * std::numbers::pi * 880 * double(i) / 44100) +
                        0.5 * (double(noise >> 8) / double(1u << 24) - 0.5)));
}

TEST(VolumeMeter, QuietFilesNeedingLargeGainsReachTheTarget) {
  struct Case {
    const char* name;
    std::function<float(std::size_t)> signal;
    double target;
  } cases[] = {
      {"music at 0.02, -8 dB", [](std::size_t i) { return quietMusic(0.02, i); }, -8.0},
      {"music at 0.01, -10 dB", [](std::size_t i) { return quietMusic(0.01, i); }, -10.0},
      {"music at 0.005, -13 dB", [](std::size_t i) { return quietMusic(0.005, i); }, -13.0},
      {"music at 0.005, -9 dB", [](std::size_t i) { return quietMusic(0.005, i); }, -9.0},
      {"sine at 0.01, -8 dB", [](std::size_t i) { return sine(0.01, 440, i); }, -8.0},
      {"sine at 0.004, -13 dB", [](std::size_t i) { return sine(0.004, 440, i); }, -13.0},
  };
  const std::size_t frames = 44100 * 4;
  for (const auto& c : cases) {
    auto meter = makeMeter(2);
    VolumeMeterSetGainProbes(meter.get(), true);
    feed(meter.get(), frames, c.signal);
    const double gain = VolumeMeterGetGainForVolume(meter.get(), c.target);
    // Makes sure the case really lies beyond the 27 dB probe. At 27 dB, a factor of about 22.4, a
    // sine of 0.01 still peaks at only 0.22.
    EXPECT_GT(gain, 27.0) << c.name;
    LevelMeter check(gain, true);
    check.setMode(2, -28);
    for (std::size_t i = 0; i < frames; ++i) {
      const float s = c.signal(i);
      check.process(s, s);
    }
    EXPECT_NEAR(check.volume(0), c.target, 0.5) << c.name << ": gain " << gain;
  }
}

TEST(VolumeMeter, UnreachableTargetStopsNearTheLastProbe) {
  auto meter = makeMeter(2);
  VolumeMeterSetGainProbes(meter.get(), true);
  feed(meter.get(), 44100 * 2, [](std::size_t i) { return sine(0.01, 440, i); });
  // Levels are held to full scale, so mode 2 cannot read above 3.2 dB and 10 dB is out of reach.
  // The search must end within 0.2 dB of the 50 dB probe instead of running on.
  const double gain = VolumeMeterGetGainForVolume(meter.get(), 10.0);
  EXPECT_LE(gain, 50.2 + 1e-9);
  EXPECT_GE(gain, 49.8);
}

TEST(VolumeMeter, NanSamplesDoNotCorruptCounts) {
  auto meter = makeMeter(1);
  // Every second frame is NaN in both channels. A NaN has no valid bin index, so it must not reach
  // the counts or turn the sums into NaN.
  feed(meter.get(), 1000, [](std::size_t i) { return i % 2 ? std::nanf("") : 0.5f; });
  EXPECT_TRUE(std::isfinite(VolumeMeterGetVolume(meter.get(), 0)));
}

}  // namespace

namespace {

// Blocks of frames (interleaved or not, of any length) read exactly as the same frames fed one
// at a time: loudness, peak and the gain the probes predict, in both modes.
TEST(VolumeMeter, BlocksReadExactlyAsFrameByFrame) {
  const std::size_t frames = 44100;
  std::vector<float> interleaved(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float decay = float(std::exp(-double(i) / 20000.0));
    interleaved[2 * i] = 1.4f * decay * sine(0.9, 220, i) + 0.05f * sine(1.0, 3000, i);  // over full scale at first
    // By frame 30000 the decay is down to about 0.22, so this 300-frame burst brings a sudden
    // overload after a quiet stretch.
    interleaved[2 * i + 1] = decay * sine(0.5, 330, i) + (i >= 30000 && i < 30300 ? sine(1.2, 1000, i) : 0.0f);
  }
  for (std::int32_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    VolumeMeterPtr single = makeMeter(mode), blocks = makeMeter(mode);
    VolumeMeterSetGainProbes(single.get(), true);
    VolumeMeterSetGainProbes(blocks.get(), true);
    for (std::size_t i = 0; i < frames; ++i) single->process(interleaved[2 * i], interleaved[2 * i + 1]);
    // The step uses the length just fed before computing the next: 1, 4, 13, 40, 121, 364, 62 and
    // so on, from 1 to 1031. Blocks thus fall both below and above the 88-frame look-ahead, and
    // the last one is cut to the frames left.
    for (std::size_t start = 0, n = 1; start < frames; start += n, n = n * 3 % 1031 + 1)
      blocks->process(&interleaved[2 * start], &interleaved[2 * start + 1], std::min(n, frames - start), 2);
    // Compared for exact equality, so block processing has to give the same floating-point results
    // as single frames, not merely close ones.
    EXPECT_EQ(VolumeMeterGetVolume(single.get(), 0.0), VolumeMeterGetVolume(blocks.get(), 0.0));
    EXPECT_EQ(VolumeMeterGetPeak(single.get()), VolumeMeterGetPeak(blocks.get()));
    for (double target : {-20.0, -14.0, -8.0})
      EXPECT_EQ(VolumeMeterGetGainForVolume(single.get(), target), VolumeMeterGetGainForVolume(blocks.get(), target));
  }
}

}  // namespace
