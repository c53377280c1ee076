#include "TestSignals.h"
#include "TestKnotlets.h"

#include <corvessa/lanehost/LaneProcessor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace corvessa::braidline {
namespace {

using test::TestLaneModel;

using test::noise;

std::vector<float> delayed(const std::vector<float>& x, std::size_t d, float gain = 1.0f) {
  std::vector<float> y(x.size(), 0.0f);
  for (std::size_t i = d; i < x.size(); ++i) y[i] = x[i - d] * gain;
  return y;
}

class LaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::registerTestKnotlets());
    lane.setSampleRate(48000.0f);
    lane.bind(&model, 0);
  }

  // Runs whole signals through the lane in blocks of the sizes given, cycling through them.
  void run(const std::vector<float>& inL, const std::vector<float>& inR, std::vector<float>& outL,
           std::vector<float>& outR, bool soloMode = false, std::vector<int> sizes = {64, 37}) {
    outL = inL;
    outR = inR;
    std::size_t at = 0;
    for (std::size_t k = 0; at < inL.size(); ++k) {
      const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(sizes[k % sizes.size()]), inL.size() - at));
      ProcessContext block;
      block.main.set(outL.data() + at, outR.data() + at);
      block.frames = n;
      block.publish = publish;
      lane.run(block, soloMode);
      lastSilent = block.main.silent;
      at += static_cast<std::size_t>(n);
    }
  }

  RootContext root;
  TestLaneModel model;
  LaneProcessor lane;
  bool publish = true;
  bool lastSilent = false;
  const std::vector<float> inL = noise(2000, 3), inR = noise(2000, 9);
  std::vector<float> outL, outR;
};

TEST_F(LaneTest, EmptyLanePassesTheInputDelayedByItsCompensation) {
  // 20000 is beyond the longest delay and clamps to it.
  for (std::int32_t compensation : {0, 1, 64, 100, 1999, 20000}) {
    LaneProcessor fresh;
    fresh.setSampleRate(48000.0f);
    fresh.bind(&model, 0);
    model.compensation = compensation;
    model.mixValue = compensation % 2 == 0 ? 1.0f : 0.3f;  // dry and wet are the same signal
    std::vector<float> l = noise(64 * 190, 3), r = noise(64 * 190, 9);
    const auto wantL = delayed(l, static_cast<std::size_t>(std::min(compensation, LatencyBuffer::kMaxDelay)));
    const auto wantR = delayed(r, static_cast<std::size_t>(std::min(compensation, LatencyBuffer::kMaxDelay)));
    for (std::size_t at = 0; at < l.size(); at += 64) {
      ProcessContext block;
      block.main.set(l.data() + at, r.data() + at);
      block.frames = 64;
      fresh.run(block, false);
    }
    EXPECT_EQ(l, wantL) << compensation;
    EXPECT_EQ(r, wantR) << compensation;
    EXPECT_TRUE(fresh.isSilent());
  }
}

TEST_F(LaneTest, DryAndWetMeetAfterTheChainLatency) {
  struct Case {
    float mix, knotletGain, expectedGain;
  };
  // The chain: 30 + 70 samples, then 20 of compensation.
  model.addDelay(root, 30);
  auto& second = model.addDelay(root, 70);
  model.compensation = 20;
  for (const Case c : {Case{0.5f, 1.0f, 1.0f}, Case{0.5f, 0.5f, 0.75f}, Case{0.0f, 0.25f, 1.0f}, Case{1.0f, 0.25f, 0.25f}}) {
    second.gain = c.knotletGain;
    model.mixValue = c.mix;
    run(inL, inR, outL, outR);
    const auto wantL = delayed(inL, 120, c.expectedGain), wantR = delayed(inR, 120, c.expectedGain);
    // After the first blocks (where the mix may still ramp), each sample is the blend of aligned parts.
    for (std::size_t i = 256; i < inL.size(); ++i) {
      ASSERT_NEAR(outL[i], wantL[i], 1e-6) << c.mix << "/" << c.knotletGain << " at " << i;
      ASSERT_NEAR(outR[i], wantR[i], 1e-6) << c.mix << "/" << c.knotletGain << " at " << i;
    }
  }
  EXPECT_EQ(lane.chainDelay(), 100);
  EXPECT_EQ(lane.compensationDelay(), 20);
  EXPECT_FALSE(lane.isSilent());
}

TEST_F(LaneTest, PanIsConstantPower) {
  struct Case {
    float pan, left, right;
  };
  const Case cases[] = {{-1.0f, std::sqrt(2.0f), 0.0f},
                        {0.0f, 1.0f, 1.0f},
                        {1.0f, 0.0f, std::sqrt(2.0f)},
                        {0.5f, std::sqrt(2.0f) * std::cos(0.75f * 1.5707964f), std::sqrt(2.0f) * std::sin(0.75f * 1.5707964f)}};
  for (const Case& c : cases) {
    LaneProcessor fresh;  // gain ramps take their first value at once
    fresh.setSampleRate(48000.0f);
    fresh.bind(&model, 0);
    model.panValue = c.pan;
    model.gainValue = 1.0f;
    std::vector<float> l = inL, r = inR;
    ProcessContext block;
    block.main.set(l.data(), r.data());
    block.frames = 64;
    fresh.run(block, false);
    for (int i = 0; i < 64; ++i) {
      ASSERT_NEAR(l[static_cast<std::size_t>(i)], inL[static_cast<std::size_t>(i)] * c.left, 1e-6) << c.pan;
      ASSERT_NEAR(r[static_cast<std::size_t>(i)], inR[static_cast<std::size_t>(i)] * c.right, 1e-6) << c.pan;
    }
    if (c.pan == 0.0f) {
      EXPECT_TRUE(std::equal(l.begin(), l.begin() + 64, inL.begin()));  // unity is left untouched
      EXPECT_TRUE(std::equal(r.begin(), r.begin() + 64, inR.begin()));
    }
  }
}

TEST_F(LaneTest, PanFactorsAreFormedInTheHostsOrder) {
  // Gain 0.7 at pan -0.4: sqrt 2 x cos theta x gain (the default) and gain x sqrt 2 x cos theta
  // differ in the last bit.
  const float gain = 0.7f, pan = -0.4f;
  const float theta = (pan * 0.5f + 0.5f) * 1.57079632679f, root2 = 1.41421356237f;
  for (bool gainFirst : {false, true}) {
    const float left = gainFirst ? gain * root2 * std::cos(theta) : root2 * std::cos(theta) * gain;
    const float right = gainFirst ? gain * root2 * std::sin(theta) : root2 * std::sin(theta) * gain;
    LaneProcessor fresh;  // gain ramps take their first value at once
    fresh.setSampleRate(48000.0f);
    fresh.bind(&model, 0);
    fresh.setGainLeadsPanFactors(gainFirst);
    model.panValue = pan;
    model.gainValue = gain;
    std::vector<float> l(64, 1.0f), r(64, 1.0f);
    ProcessContext block;
    block.main.set(l.data(), r.data());
    block.frames = 64;
    fresh.run(block, false);
    EXPECT_EQ(l[10], left) << gainFirst;
    EXPECT_EQ(r[10], right) << gainFirst;
  }
  EXPECT_NE(gain * root2 * std::cos((pan * 0.5f + 0.5f) * 1.57079632679f),
            root2 * std::cos((pan * 0.5f + 0.5f) * 1.57079632679f) * gain);
}

TEST_F(LaneTest, SoloAndMuteDecideWhetherTheLaneIsHeard) {
  struct Case {
    bool soloMode, solo, mute, heard;
  };
  const Case cases[] = {
      {false, false, false, true}, {false, false, true, false}, {false, true, false, true}, {false, true, true, false},
      {true, false, false, false}, {true, false, true, false},  {true, true, false, true},  {true, true, true, true},
  };
  model.gainValue = 2.0f;
  for (const Case& c : cases) {
    LaneProcessor fresh;
    fresh.setSampleRate(48000.0f);
    fresh.bind(&model, 0);
    model.soloed = c.solo;
    model.muted = c.mute;
    std::vector<float> l = inL, r = inR;
    ProcessContext block;
    block.main.set(l.data(), r.data());
    block.frames = 64;
    fresh.run(block, c.soloMode);
    for (int i = 0; i < 64; ++i) {
      ASSERT_NEAR(l[static_cast<std::size_t>(i)], c.heard ? inL[static_cast<std::size_t>(i)] * 2.0f : 0.0f, 1e-6)
          << c.soloMode << c.solo << c.mute;
      ASSERT_NEAR(r[static_cast<std::size_t>(i)], c.heard ? inR[static_cast<std::size_t>(i)] * 2.0f : 0.0f, 1e-6);
      if (!c.heard) {
        ASSERT_EQ(l[static_cast<std::size_t>(i)], 0.0f);
      }
    }
  }
}

TEST_F(LaneTest, MutingRampsAcrossOneBlock) {
  std::vector<float> ones(128, 1.0f), l, r;
  run(ones, ones, l, r, false, {64});
  model.muted = true;
  run(ones, ones, l, r, false, {64});
  // Sample i of the muting block is 1 - i/64; the next block is silent.
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(l[static_cast<std::size_t>(i)], 1.0f - i / 64.0f, 1e-6) << i;
  for (int i = 64; i < 128; ++i) EXPECT_EQ(r[static_cast<std::size_t>(i)], 0.0f) << i;
}

TEST_F(LaneTest, DisabledGroupBypassesItsKnotlets) {
  // Group 'G' (off): its member does not apply its gain but still delays by its latency; the
  // knotlet outside the group runs.
  DspModel& group = model.addGroup(root, u'G', false);
  model.addDelay(root, 64, 0.5f, u'G');
  model.addDelay(root, 36, 0.25f, 0);
  run(inL, inR, outL, outR);
  auto want = delayed(inL, 100, 0.25f);
  for (std::size_t i = 128; i < inL.size(); ++i) ASSERT_NEAR(outL[i], want[i], 1e-6) << i;

  group.getDefaults().getParameter(DefaultsDspModel::Enabled).value = ParameterRawData::fromInt(1);
  run(inL, inR, outL, outR);
  want = delayed(inL, 100, 0.125f);
  // The member switches on with a fresh state: its first 64 samples come out silent.
  for (std::size_t i = 256; i < inL.size(); ++i) ASSERT_NEAR(outL[i], want[i], 1e-6) << i;
}

TEST_F(LaneTest, DisabledLaneStillDelays) {
  model.addDelay(root, 64, 0.5f);
  model.compensation = 36;
  model.on = false;
  model.panValue = -1.0f;  // neither pan nor gain applies
  model.gainValue = 3.0f;
  run(inL, inR, outL, outR);
  EXPECT_EQ(outL, delayed(inL, 100));
  EXPECT_EQ(outR, delayed(inR, 100));
  EXPECT_EQ(model.publishCount, 0);
  // A silent input is passed on as silent only once the lines hold no signal.
  std::vector<float> zeros(256, 0.0f), l(zeros), r(zeros);
  bool silent[4];
  for (int k = 0; k < 4; ++k) {
    ProcessContext block;
    block.main.set(l.data() + 64 * k, r.data() + 64 * k);
    block.main.silent = true;
    block.frames = 64;
    lane.run(block, false);
    silent[k] = block.main.silent;
  }
  EXPECT_FALSE(silent[0]);
  EXPECT_FALSE(silent[1]);
  EXPECT_TRUE(silent[3]);
}

TEST_F(LaneTest, MeterFollowsTheInputAndIsPublishedWhenAsked) {
  std::vector<float> half(48000, 0.5f);
  run(half, half, outL, outR);
  EXPECT_NEAR(lane.vuState(), 0.25f, 1e-3f);
  EXPECT_EQ(model.lastVu, lane.vuState());
  const int published = model.publishCount;
  publish = false;
  run(half, half, outL, outR);
  EXPECT_EQ(model.publishCount, published);

  // A sleeping voice: the meter decays as over n silent samples.
  const float before = lane.vuState();
  std::vector<float> l(64), r(64);
  ProcessContext block;
  block.main.set(l.data(), r.data());
  block.frames = 64;
  lane.processSilent(block);
  const float c = 1.0f - std::pow(2.0f, -1.0f / (0.1f * 48000.0f));
  EXPECT_NEAR(lane.vuState(), before * std::pow(1.0f - c, 64.0f), 1e-7f);

  lane.reset();
  EXPECT_EQ(lane.vuState(), 0.0f);
  EXPECT_EQ(model.lastVu, 0.0f);
  EXPECT_FALSE(lane.hasRun());
  const int afterReset = model.publishCount;
  lane.reset();  // only once after a run
  EXPECT_EQ(model.publishCount, afterReset);
}

TEST_F(LaneTest, ResetRestartsDelaysAndKnotletsAndEventsReachThem) {
  auto& k = model.addDelay(root, 40, 1.0f);
  run(inL, inR, outL, outR);
  const int resets = k.resets;
  lane.reset();
  EXPECT_EQ(k.resets, resets + 1);
  EXPECT_FALSE(lane.delaysHoldSignal());
  // Restarted: the first 40 samples are silent again, the rest the delayed input.
  run(inL, inR, outL, outR);
  EXPECT_EQ(outL, delayed(inL, 40));

  DspEvent on = corvessa::testing::noteOnEvent(0);
  lane.handleEvents(&on, 1, DspTiming{});
  EXPECT_EQ(k.noteOns, 1);
}

// Every ramp of a voice (gains, "Post" sends, mixes) decides alike whether a new value ramps: the
// float difference to the old target, compared in double with +-1e-15.
TEST(LinearRampDecision, GainAndMixRampsDecideAlike) {
  struct Case {
    float target, value;
    bool ramps;
  };
  // 1e-15f lies just above 1e-15; its float difference to a tiny target rounds back to it, while
  // the exact difference lies just below.
  const std::vector<Case> cases{{0.5f, 0.5f, false},          {0.5f, 0.75f, true},
                                {1.0f, 0.0f, true},           {0.0f, 1e-16f, false},
                                {2.646978e-23f, 1e-15f, true}, {0.0f, -1e-15f, true},
                                {-2.646978e-23f, -1e-15f, true}, {1e-20f, 2e-20f, false}};
  for (const Case& c : cases) {
    LinearRamp gain = firstUseRamp();
    EXPECT_FALSE(updateRamp(gain, c.target, 64));
    EXPECT_EQ(updateRamp(gain, c.value, 64), c.ramps) << c.target << " -> " << c.value;
    LinearRamp mix = firstUseRamp();
    float l[64] = {}, r[64] = {}, wl[64] = {}, wr[64] = {};
    mixDryWetStereo(mix, l, r, wl, wr, 64, c.target);
    mixDryWetStereo(mix, l, r, wl, wr, 64, c.value);
    EXPECT_EQ(mix.step != 0.0f, c.ramps) << c.target << " -> " << c.value;
  }
}

// A gain ramp forms start + (target - start) * counter * step left to right. In a sub-block whose
// length is not a power of two that differs in the last bit from forming counter * step first:
// "Main Gain" 1 -> 0.7 over 37 samples of constant 1 gives 0.959459484 at the sixth sample, where
// the other order gives 0.959459424.
TEST(LinearRampDecision, GainRampsFormTheirValueLeftToRight) {
  struct Case {
    int index;
    float expected;
  };
  const std::vector<Case> cases{{0, 1.0f}, {5, 0.959459484f}, {36, 0.708108068f}};
  for (bool stereo : {false, true}) {
    LinearRamp ramp = firstUseRamp();
    std::vector<float> left(37, 1.0f), right(37, 1.0f);
    if (stereo) {
      applyStereoGainRamp(ramp, left.data(), right.data(), 37, 1.0f);
      applyStereoGainRamp(ramp, left.data(), right.data(), 37, 0.7f);
    } else {
      applyGainRamp(ramp, left.data(), 37, 1.0f);
      applyGainRamp(ramp, left.data(), 37, 0.7f);
    }
    for (const Case& c : cases) {
      EXPECT_EQ(left[static_cast<std::size_t>(c.index)], c.expected) << "sample " << c.index;
      if (stereo) {
        EXPECT_EQ(right[static_cast<std::size_t>(c.index)], c.expected) << "sample " << c.index;
      }
    }
    EXPECT_EQ(ramp.current, 0.7f);
  }
}

}  // namespace
}  // namespace corvessa::braidline
