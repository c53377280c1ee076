// The Flanger: host order, curves and texts, state, latency, the comb, the display values and the
// read position at low sample rates.
#include "Flanger.h"

#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <vector>

namespace corvessa::flanger {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qnfl");

// The cast holds only for a harness opened with kCode, whose editor model is the Flanger's.
FlangerEditorModel& model(EffectHarness& h) { return static_cast<FlangerEditorModel&>(h.model()); }

// The peak is 0.5, so the RMS of a whole number of periods is 0.5 / sqrt(2), the reference the
// comb test divides by.
std::vector<float> sine(double frequency, double fs, std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * i / fs));
  return x;
}

// Skipping the first samples leaves out the start-up. from must be below the size, or the mean
// divides by zero.
double rms(const std::vector<float>& x, std::size_t from) {
  double s = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / static_cast<double>(x.size() - from));
}

TEST(FlangerModel, HostOrderTextsAndCurves) {
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(std::wstring(d.fullName), L"qRn Flanger");
  EXPECT_EQ(d.modelVersion, 1013);
  EXPECT_EQ(d.category, 5);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFF008B78u);
  EXPECT_EQ(h.latency(), 16);
  EditorModel& m = h.model();
  const wchar_t* names[] = {L"Delay", L"Depth",  L"Rate", L"Offset", L"Motion",
                            L"Feedback", L"Spread", L"Mix", L"Scroll", L"Enabled"};
  // The nine sound parameters and "Enabled" make ten; the two meters are not automatable.
  ASSERT_EQ(m.automatableParameterCount(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;

  auto& f = model(h);
  // The offset counts in turns, so 0.25 reads as 90 degrees and 180 degrees parses to 0.5.
  EXPECT_EQ(f.offset.getFormatter()->format(0.25f), L"90\u00B0");
  EXPECT_FLOAT_EQ(f.offset.getFormatter()->parse(L"180"), 0.5f);
  struct Text {
    const wchar_t* text;
    std::int32_t value;
  };
  // Case does not matter for "on", but a partial, empty or unknown text has to give 0 and not an
  // error.
  for (const Text& t : {Text{L"on", 1}, Text{L"ON", 1}, Text{L"o", 0}, Text{L"", 0}, Text{L"off", 0}, Text{L"yes", 0}})
    EXPECT_EQ(f.scroll.getFormatter()->parse(t.text), t.value) << t.text;

  struct Curve {
    const ParameterMapper<float>* mapper;
    float value;
    float normalized;
  };
  const auto* motion = static_cast<const ParameterMapper<float>*>(f.motion.getMapper().get());
  const auto* feedback = static_cast<const ParameterMapper<float>*>(f.feedback.getMapper().get());
  // Ends, centre and one inner point on each curve: 1 Hz sits near 0.699, and -0.49 is half of the
  // feedback range, whose square puts it 0.125 below the centre.
  for (const Curve& c : {Curve{motion, 0.0f, 0.5f}, Curve{motion, 10.0f, 1.0f}, Curve{motion, -10.0f, 0.0f},
                         Curve{motion, 1.0f, 0.5f + 0.5f * std::pow(0.1f, 0.4f)}, Curve{feedback, 0.98f, 1.0f},
                         Curve{feedback, -0.49f, 0.375f}, Curve{feedback, 0.0f, 0.5f}})
    EXPECT_NEAR(c.mapper->toNormalized(c.value), c.normalized, 1e-5f) << c.value;
  // The way back: 0.75 is u = 0.5, and 10 x 0.5 to the power 2.5 is about 1.768 Hz.
  for (const Curve& c : {Curve{motion, 10.0f * std::pow(0.5f, 2.5f), 0.75f}, Curve{motion, 0.0f, 0.5f},
                         Curve{motion, -10.0f, 0.0f}, Curve{feedback, 0.49f, 0.625f}, Curve{feedback, -0.98f, 0.0f},
                         Curve{feedback, 0.0f, 0.5f}})
    EXPECT_NEAR(c.mapper->fromNormalized(c.normalized), c.value, 1e-5f) << c.normalized;
}

// The curves' square roots come from the reciprocal-square-root estimate refined once, and the
// "Motion" curve scales the sign by 10 before it multiplies u x u x root |u|.
TEST(FlangerModel, CurvesUseTheRefinedSquareRoot) {
  for (float x : {1.0f, 0.25f, 0.5f, 0.01f, 1e-20f, 0.999f}) {
    // The volatile intermediates are stored as single floats one by one, so the expected value is
    // rounded in a fixed order and can be compared for equality.
    volatile float r0 = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    volatile float r0sq = r0 * r0;
    volatile float inner = 3.0f - x * r0sq;
    volatile float y = x * r0;
    y = y * inner;
    EXPECT_EQ(refinedSquareRoot(x), y / 2.0f) << x;
    // The tolerance scales with the root. For 1e-20 the root is 1e-10, and a fixed tolerance of
    // 2.5e-7 would accept even zero.
    EXPECT_NEAR(refinedSquareRoot(x), std::sqrt(x), 2.5e-7f * std::sqrt(x)) << x;
  }
  // 1e-39 is a denormal, below the cut-off, so it takes the same early return as zero.
  EXPECT_EQ(refinedSquareRoot(1e-39f), 0.0f);
  EXPECT_EQ(refinedSquareRoot(0.0f), 0.0f);
  const ScrollMapper<float> motion;
  const FeedbackMapper<float> feedback;
  // Both ends, both sides and the centre are covered; at 0.5 u is 0 and the sign counts as
  // positive.
  for (float n : {0.0f, 0.1f, 0.3f, 0.45f, 0.5f, 0.55f, 0.77f, 0.9f, 1.0f}) {
    volatile float u = 2.0f * n - 1.0f;
    const float a = std::fabs(static_cast<float>(u));
    const float s = u < 0.0f ? -1.0f : 1.0f;
    volatile float power = u * u;
    power = power * refinedSquareRoot(a);
    volatile float scale = 10.0f * s;
    EXPECT_EQ(motion.fromNormalized(n), scale * power) << n;
    volatile float fb = 0.98f * s;
    EXPECT_EQ(feedback.fromNormalized(n), fb * refinedSquareRoot(a)) << n;
  }
}

TEST(FlangerModel, StateHoldsTheNineSoundValues) {
  EffectHarness h(kCode);
  auto& f = model(h);
  f.delay.setValue(0.004f, ChangeFlags::Interactive);
  f.feedback.setValue(-0.5f, ChangeFlags::Interactive);
  f.scroll.setValue(1, ChangeFlags::Interactive);
  const std::string preset = h.savePreset();
  EffectHarness other(kCode);
  // "GTO" is set before the preset is loaded, so finding 9 afterwards shows that the preset leaves
  // it alone.
  model(other).gto.setValue(9, ChangeFlags::Interactive);
  std::istringstream in(preset, std::ios::binary);
  ASSERT_TRUE(other.controller().loadPreset(in, true));
  EXPECT_FLOAT_EQ(model(other).delay.getValue(), 0.004f);
  EXPECT_FLOAT_EQ(model(other).feedback.getValue(), -0.5f);
  EXPECT_EQ(model(other).scroll.getValue(), 1);
  EXPECT_EQ(model(other).gto.getValue(), 9);

  const std::string good = h.saveState();
  // The delay now differs from the 0.004 in the good state, so a load that fails after applying
  // part of the data would show up in the comparison.
  model(other).delay.setValue(0.002f, ChangeFlags::Interactive);
  const std::string before = other.saveState();
  // The cuts fall in the middle, two bytes before the end, after 13 bytes and at nothing at all.
  // Each must be refused with the model unchanged.
  for (std::size_t keep : {good.size() / 2, good.size() - 2, std::size_t{13}, std::size_t{0}}) {
    EXPECT_FALSE(other.loadState(good.substr(0, keep))) << keep;
    EXPECT_EQ(other.saveState(), before) << keep;
  }
}

// The up-sampler's coefficients in single precision: sin(pi x) times the refined reciprocal
// estimate of pi x, times the window; symmetric within rounding, largest at 15 and 16, summing to
// about 1.0000026.
TEST(FlangerDsp, UpsamplerCoefficientsAreTheSingleSincTimesTheWindow) {
  const auto& c = FlangerUpsampler::coefficients();
  double sum = 0.0;
  for (int k = 0; k < 32; ++k) {
    volatile float px = 3.1415927f * (static_cast<float>(k) - 15.5f);
    volatile float r0 = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(px)));
    volatile float pr = px * r0;
    volatile float r1 = r0 * (2.0f - pr);
    volatile float sinc = std::sin(static_cast<float>(px));
    sinc = sinc * r1;
    volatile float angle = static_cast<float>(k + 1) * 0.19039957f;
    volatile float cosine = std::cos(static_cast<float>(angle));
    volatile float half = 0.5f * cosine;
    volatile float window = 0.5f - half;
    EXPECT_EQ(c[static_cast<std::size_t>(k)], sinc * window) << k;
    // Taps k and 31 - k lie at opposite distances from the centre, where sine and reciprocal both
    // change sign and the window is the same.
    EXPECT_NEAR(c[static_cast<std::size_t>(k)], c[static_cast<std::size_t>(31 - k)], 1e-6f) << k;
    sum += c[static_cast<std::size_t>(k)];
  }
  // At k = 15 the sinc is 2 / pi, about 0.6366, and the window about 0.9977, which gives 0.635.
  EXPECT_NEAR(c[15], 0.635f, 5e-4f);
  EXPECT_EQ(c[15], *std::max_element(c.begin(), c.end()));
  EXPECT_NEAR(sum, 1.0000026, 5e-7);
}

TEST(FlangerDsp, MixZeroIsTheInputDelayedBySixteen) {
  EffectHarness h(kCode);
  model(h).mix.setValue(0.0f, ChangeFlags::Interactive);
  // With "Mix" at 0 the wet gain is 0, so even strong feedback in the lines must not reach the
  // output.
  model(h).feedback.setValue(0.7f, ChangeFlags::Interactive);
  std::vector<float> l(512, 0.0f), r(512, 0.0f);
  // Different frames, signs and heights on the two sides make swapped channels show up as well.
  l[30] = 1.0f;
  r[31] = -0.5f;
  h.processAll(l, r, 64);
  for (std::size_t i = 0; i < l.size(); ++i) {
    EXPECT_FLOAT_EQ(l[i], i == 46 ? 1.0f : 0.0f) << i;
    EXPECT_FLOAT_EQ(r[i], i == 47 ? -0.5f : 0.0f) << i;
  }
}

TEST(FlangerDsp, ASteadyCombHasItsFirstNotchWhereTheDelaySays) {
  for (float fs : {44100.0f, 48000.0f}) {
    for (float delay : {0.001f, 0.004f}) {
      SCOPED_TRACE(delay);
      // The wet signal trails the dry one by one frame less than the set delay: two frames are
      // taken off and the read before the write gives one back. For 1 ms at 48 kHz that is 47
      // frames, a notch at about 510.6 Hz.
      const double notch = 1.0 / (2.0 * (delay - 1.0 / fs));
      const auto level = [&](double f) {
        // Each frequency gets a fresh harness, so no earlier tone is left in the lines. "Depth"
        // and "Feedback" stay at their default of 0, which keeps the comb still.
        EffectHarness h(kCode, fs);
        model(h).delay.setValue(delay, ChangeFlags::Interactive);
        auto l = sine(f, fs, 16384), r = l;
        h.processAll(l, r, 64);
        return rms(l, 4096) / (0.5 / std::sqrt(2.0));
      };
      // Nearby, at 0.9 of the notch, two gains of 0.7071 leave about 0.22. The last check
      // therefore fails if the output is merely quiet everywhere.
      EXPECT_LT(level(notch), 0.03);                // a deep notch
      EXPECT_NEAR(level(2.0 * notch), 1.41421, 0.03);  // the next peak: both at 0.7071, in phase
      EXPECT_GT(level(0.9 * notch), 0.1);
    }
  }
}

TEST(FlangerDsp, CurrentDelaySwingsWithTheRate) {
  const float fs = 48000.0f;
  EffectHarness h(kCode, fs);
  auto& f = model(h);
  f.delay.setValue(0.002f, ChangeFlags::Interactive);
  f.depth.setValue(0.003f, ChangeFlags::Interactive);
  f.rate.setValue(2.0f, ChangeFlags::Interactive);
  std::vector<float> l(64, 0.1f), r(64, 0.1f);
  std::vector<float> shown;
  // 3000 blocks of 64 frames are 4 s at 48 kHz, so 8 sweeps at 2 Hz.
  for (int b = 0; b < 3000; ++b) {
    h.process(l.data(), r.data(), 64);
    shown.push_back(h.ownValue(CurrentDelay));
  }
  const auto [lo, hi] = std::minmax_element(shown.begin(), shown.end());
  // The display includes the two frames taken off the delay, 41.7 us here, so it runs from about
  // 1.958 to 4.958 ms.
  EXPECT_NEAR(*lo, 0.002f - 2.0f / fs, 2e-6f);
  EXPECT_NEAR(*hi, 0.005f - 2.0f / fs, 2e-6f);
  // Maxima 0.5 s (375 blocks) apart.
  std::vector<int> peaks;
  // The comparison is strict on one side only, so a flat top of equal values counts once, at its
  // last block. The 4.5 ms limit keeps out anything that is not near the top of the sweep.
  for (int b = 1; b + 1 < static_cast<int>(shown.size()); ++b)
    if (shown[b] >= shown[b - 1] && shown[b] > shown[b + 1] && shown[b] > 0.0045f) peaks.push_back(b);
  ASSERT_GE(peaks.size(), 4u);
  for (std::size_t i = 1; i < peaks.size(); ++i) EXPECT_NEAR(peaks[i] - peaks[i - 1], 375, 1);
}

TEST(FlangerDsp, CurrentPhaseFollowsScrollAndOffset) {
  struct Case {
    std::int32_t scroll;
    float offset;
    float phase;
  };
  // The shown phase is minus half the offset, wrapped into 0 to 1, as "Motion" is 0: 0.25 gives
  // -0.125 and so 0.875, and -0.5 gives 0.25. Without "Scroll" it is 0.
  for (const Case& c : {Case{1, 0.25f, 0.875f}, Case{0, 0.25f, 0.0f}, Case{1, -0.5f, 0.25f}, Case{1, 0.0f, 0.0f}}) {
    EffectHarness h(kCode);
    model(h).scroll.setValue(c.scroll, ChangeFlags::Interactive);
    model(h).offset.setValue(c.offset, ChangeFlags::Interactive);
    std::vector<float> l(64, 0.1f), r(64, 0.1f);
    h.process(l.data(), r.data(), 64);
    EXPECT_FLOAT_EQ(h.ownValue(CurrentPhase), c.phase) << c.offset;
  }
}

// Below 20 kHz the shortest delay asks for a read position before the newest sample: it is held
// there, so no stale sample from the far end of the line ever comes out.
TEST(FlangerDsp, TheReadPositionNeverGoesBehindTheNewestSample) {
  // At 8 kHz two frames are 250 us, so a delay of 100 us asks for -2.4 sub-samples; at 16 kHz it
  // asks for -0.8. Both are held at 0.
  for (float fs : {8000.0f, 16000.0f}) {
    SCOPED_TRACE(fs);
    EffectHarness h(kCode, fs);
    model(h).delay.setValue(0.0001f, ChangeFlags::Interactive);
    std::vector<float> l(8192, 0.0f), r(8192, 0.0f);
    l[100] = r[100] = 1.0f;
    h.processAll(l, r, 64);
    // The run is far longer than the ring, which holds 256 frames at 8 kHz and 512 at 16 kHz, so
    // an echo of the impulse from its far end would fall inside the checked range.
    for (std::size_t i = 0; i < l.size(); ++i) {
      ASSERT_TRUE(std::isfinite(l[i]));
      if (i < 100) { ASSERT_EQ(l[i], 0.0f) << i; }
      if (i > 100 + 16 + 40) { ASSERT_LT(std::fabs(l[i]), 1e-4f) << i; }
    }
    // Dry and wet copies of the impulse, 0.7071 each, within a frame or two of each other.
    EXPECT_NEAR(std::accumulate(l.begin() + 100, l.begin() + 160, 0.0), 1.41421, 0.02);
  }
}

TEST(FlangerDsp, SwitchingScrollClearsTheLines) {
  EffectHarness h(kCode);
  auto& f = model(h);
  f.feedback.setValue(0.95f, ChangeFlags::Interactive);
  f.delay.setValue(0.005f, ChangeFlags::Interactive);
  auto loud = sine(300.0, 44100.0, 4096);
  auto lr = loud;
  h.processAll(loud, lr, 64);
  // After the input stops, the feedback tail sounds on ...
  std::vector<float> l(256, 0.0f), r(256, 0.0f);
  h.processAll(l, r, 64);
  // The first 128 frames are skipped because the up-sampler still holds the end of the sine there;
  // what remains comes from the feedback.
  EXPECT_GT(rms(l, 128), 0.01);
  // ... until "Scroll" switches: the lines restart from silence.
  f.scroll.setValue(1, ChangeFlags::Interactive);
  // processAll works in place, so both buffers hold the tail and must be zeroed to be silent input
  // again.
  std::fill(l.begin(), l.end(), 0.0f);
  std::fill(r.begin(), r.end(), 0.0f);
  h.processAll(l, r, 64);
  // Exact zero is possible because the 256 silent frames have emptied the up-sampler, and the
  // quadrature pair has not yet run while "Scroll" was off.
  EXPECT_EQ(rms(l, 0), 0.0);
  EXPECT_EQ(rms(r, 0), 0.0);
}

}  // namespace
}  // namespace corvessa::flanger
