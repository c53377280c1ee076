#include "BridgeTestSupport.h"
#include "HostLoading.h"

#include "CrossoverCompensator.h"
#include "QuarrionHost.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

using namespace bridgeling_test;
using quarrion::CrossoverCompensator;
using quarrion::QuarrionHost;

namespace {

constexpr std::int32_t kCompensation = CrossoverCompensator::kBlockLength + CrossoverCompensator::kOverlap;

void setBands(QuarrionHost& host, std::array<bool, 5> on) {
  for (int b = 0; b < 5; ++b) host.SetBandEnabled(b, on[std::size_t(b)]);
}

// Renders a stereo signal through the host in blocks of 512, as the bridge unit does.
void render(QuarrionHost& host, std::vector<float>& left, std::vector<float>& right) {
  for (std::size_t at = 0; at < left.size(); at += 512) {
    const auto n = std::int32_t(std::min<std::size_t>(512, left.size() - at));
    float* channels[2] = {left.data() + at, right.data() + at};
    host.Process(channels, 2, n);
  }
}

double splitValue(double hz) { return std::log(hz / 60.0) / std::log(200.0); }

// Energy of (out delayed by `latency`) − in, relative to the energy of in, in dB.
double residualDb(const std::vector<float>& in, const std::vector<float>& out, std::int32_t latency) {
  double error = 0, energy = 0;
  for (std::size_t t = 0; t + std::size_t(latency) < out.size(); ++t) {
    const double d = double(out[t + std::size_t(latency)]) - in[t];
    error += d * d;
    energy += double(in[t]) * in[t];
  }
  return 10 * std::log10(error / energy);
}

}  // namespace

TEST(CrossoverCompensator, UnconfiguredOrWithoutSplitsItDoesNothing) {
  for (const auto& [rate, frequencies] : std::vector<std::pair<double, std::vector<double>>>{
           {0, {}}, {44100, {}}, {0, {1000}}, {-1, {1000}}}) {
    CrossoverCompensator c;
    c.Configure(rate, frequencies);
    EXPECT_EQ(c.GetLatency(), 0);
    EXPECT_TRUE(c.sections().empty());
    std::vector<float> audio(1000, 0.5f);
    c.Process(audio.data(), 1000);
    EXPECT_EQ(audio, std::vector<float>(1000, 0.5f));
  }
}

TEST(CrossoverCompensator, SectionsAreTheCookbookAllPassAtEachSplit) {
  CrossoverCompensator c;
  c.Configure(48000, {1000, 5000});
  ASSERT_EQ(c.sections().size(), 2u);
  EXPECT_EQ(c.GetLatency(), kCompensation);
  for (std::size_t i = 0; i < 2; ++i) {
    const double f = c.frequencies()[i];
    const double w0 = 2 * M_PI * f / 48000, alpha = std::sin(w0) / std::sqrt(2.0);
    const auto& s = c.sections()[i];
    EXPECT_NEAR(s.a1, -2 * std::cos(w0) / (1 + alpha), 1e-12);
    EXPECT_NEAR(s.a2, (1 - alpha) / (1 + alpha), 1e-12);
    EXPECT_EQ(s.b0, s.a2);
    EXPECT_EQ(s.b1, s.a1);
    EXPECT_EQ(s.b2, 1.0);
  }
}

TEST(CrossoverCompensator, AnImpulseComesOutAsTheCascadeResponseRunBackwards) {
  CrossoverCompensator c;
  c.Configure(44100, {200, 3000});
  // The forward impulse response of the cascade, in double.
  const int length = 10000;
  std::vector<double> response(length);
  {
    std::vector<double> x(length, 0.0);
    x[0] = 1;
    for (const auto& s : c.sections()) {
      double s1 = 0, s2 = 0;
      for (int k = 0; k < length; ++k) {
        const double y = s.b0 * x[std::size_t(k)] + s1;
        s1 = s.b1 * x[std::size_t(k)] - s.a1 * y + s2;
        s2 = s.b2 * x[std::size_t(k)] - s.a2 * y;
        x[std::size_t(k)] = y;
      }
    }
    response = x;
  }
  const int j = 2 * CrossoverCompensator::kBlockLength + length;  // inside the third window's kept part
  std::vector<float> audio(std::size_t(j + kCompensation + 100), 0.0f);
  audio[std::size_t(j)] = 1.0f;
  // Fed in odd-sized pieces: the result does not depend on how the stream is cut.
  for (std::size_t at = 0; at < audio.size();) {
    const auto n = std::int32_t(std::min<std::size_t>(333, audio.size() - at));
    c.Process(audio.data() + at, n);
    at += std::size_t(n);
  }
  for (int m = 0; m < length; ++m)
    ASSERT_NEAR(audio[std::size_t(j + kCompensation - m)], response[std::size_t(m)], 1e-6) << m;
  EXPECT_EQ(audio[std::size_t(j + kCompensation + 1)], 0.0f);
}

TEST(CrossoverCompensator, SplitValuesMapExponentiallyFrom60To12000Hz) {
  EXPECT_DOUBLE_EQ(QuarrionHost::SplitFrequency(0), 60.0);
  EXPECT_NEAR(QuarrionHost::SplitFrequency(1), 12000.0, 1e-9);
  EXPECT_NEAR(QuarrionHost::SplitFrequency(0.5), 848.528, 1e-3);
}

using Crossover = PluginFixture;

TEST_F(Crossover, TheSplitsBetweenEnabledBandsAreCompensated) {
  auto host = loadOffMain(core("VSTPluginMain_qbrd"));
  ASSERT_TRUE(host->IsBraidline());
  std::array<double, 4> split;
  for (int k = 0; k < 4; ++k) split[std::size_t(k)] = QuarrionHost::SplitFrequency(host->GetParameter(k));

  struct Case {
    std::array<bool, 5> bands;
    std::vector<double> frequencies;
  } cases[] = {
      {{1, 1, 1, 1, 0}, {split[0], split[1], split[2]}},
      {{1, 1, 1, 0, 0}, {split[0], split[1]}},
      {{1, 0, 1, 0, 0}, {split[0]}},
      {{0, 1, 0, 1, 1}, {split[1], split[3]}},
      {{1, 1, 1, 1, 1}, {split[0], split[1], split[2], split[3]}},
      {{1, 0, 0, 0, 0}, {}},
      {{0, 0, 0, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    setBands(*host, c.bands);
    EXPECT_EQ(host->CompensatedFrequencies(), c.frequencies);
    EXPECT_EQ(host->GetLatency(), kCrossoverLatency + (c.frequencies.empty() ? 0 : kCompensation));
  }

  // A split parameter set through the host moves its filter.
  setBands(*host, {1, 1, 0, 0, 0});
  host->SetParameter(0, 0.5f);
  ASSERT_EQ(host->CompensatedFrequencies().size(), 1u);
  EXPECT_NEAR(host->CompensatedFrequencies()[0], 848.528, 1e-3);
}

TEST_F(Crossover, APresetLoadRereadsTheSplitsFromThePlugIn) {
  auto host = loadOffMain(core("VSTPluginMain_qbrd"));
  setBands(*host, {1, 1, 0, 0, 0});
  host->SetParameter(0, 0.1f);
  const float preset[kCrossoverParams] = {0.5f, 0.6f, 0.7f, 0.8f, 0.75f};
  writeFile(dir_.path() / "Splits.dat", std::string(reinterpret_cast<const char*>(preset), sizeof preset));
  offMainThread([&] { host->LoadPresetFile((dir_.path() / "Splits.dat").string()); });
  ASSERT_EQ(host->GetParameter(0), 0.5f);
  ASSERT_EQ(host->CompensatedFrequencies().size(), 1u);
  EXPECT_NEAR(host->CompensatedFrequencies()[0], 848.528, 1e-3);
}

TEST_F(Crossover, APlugInWithoutQbrdInItsEntryIsNeverCompensated) {
  auto host = loadOffMain(core("VSTPluginMain_gain"));
  EXPECT_FALSE(host->IsBraidline());
  setBands(*host, {1, 1, 1, 1, 1});
  EXPECT_EQ(host->GetLatency(), kGainLatency);
  EXPECT_TRUE(host->CompensatedFrequencies().empty());
}

TEST_F(Crossover, SplitsAtOrAboveHalfTheRateAreLeftUncompensated) {
  auto host = loadOffMain(core("VSTPluginMain_qbrd"));
  host->SetParameter(1, 1.0f);  // 12000 Hz
  host->SetSampleRate(22050);
  setBands(*host, {1, 1, 1, 0, 0});
  EXPECT_EQ(host->CompensatedFrequencies().size(), 1u);
  std::vector<float> left(4096, 0.1f), right(4096, 0.1f);
  render(*host, left, right);
  for (float v : left) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(Crossover, CompensationUndoesTheAllPassPhaseOfTheBandSplit) {
  const int frames = 3 * 44100;
  std::vector<float> noise(static_cast<std::size_t>(frames));
  std::mt19937 random(1234);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  for (auto& v : noise) v = uniform(random);

  auto run = [&](bool compensate, std::int32_t& latency) {
    auto host = loadOffMain(core("VSTPluginMain_qbrd"));
    // Three splits in use, like the pipeline's four bands.
    host->SetParameter(0, float(splitValue(150)));
    host->SetParameter(1, float(splitValue(1200)));
    host->SetParameter(2, float(splitValue(5000)));
    if (compensate) setBands(*host, {1, 1, 1, 1, 0});
    latency = host->GetLatency();
    std::vector<float> left = noise, right = noise;
    render(*host, left, right);
    EXPECT_EQ(left, right);
    return left;
  };
  std::int32_t compensatedLatency = 0, plainLatency = 0;
  const auto compensated = run(true, compensatedLatency);
  const auto plain = run(false, plainLatency);
  ASSERT_EQ(compensatedLatency, kCrossoverLatency + kCompensation);
  ASSERT_EQ(plainLatency, kCrossoverLatency);
  for (std::int32_t t = 0; t < kCompensation; ++t) ASSERT_EQ(compensated[std::size_t(t)], 0.0f) << t;

  const double withDb = residualDb(noise, compensated, compensatedLatency);
  const double withoutDb = residualDb(noise, plain, plainLatency);
  std::printf("crossover residual: compensated %.1f dB, uncompensated %.1f dB\n", withDb, withoutDb);
  RecordProperty("compensated_residual_db", std::to_string(withDb));
  RecordProperty("uncompensated_residual_db", std::to_string(withoutDb));
  EXPECT_LT(withDb, -90.0);
  EXPECT_GT(withoutDb, -10.0);
}

TEST_F(Crossover, ChangingABandSwitchRestartsTheCompensationFromSilence) {
  auto host = loadOffMain(core("VSTPluginMain_qbrd"));
  setBands(*host, {1, 1, 1, 0, 0});
  std::vector<float> left(30000, 0.25f), right(30000, 0.25f);
  render(*host, left, right);
  EXPECT_NE(left.back(), 0.0f);

  host->SetBandEnabled(3, true);
  EXPECT_EQ(host->GetLatency(), kCrossoverLatency + kCompensation);
  std::vector<float> l2(kCompensation + 512, 0.25f), r2(kCompensation + 512, 0.25f);
  render(*host, l2, r2);
  for (std::int32_t t = 0; t < kCompensation; ++t) ASSERT_EQ(l2[std::size_t(t)], 0.0f) << t;
  EXPECT_NE(l2.back(), 0.0f);
}
