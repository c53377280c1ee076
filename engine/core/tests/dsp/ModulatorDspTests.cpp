/*
 * Drives one ModulatorDsp voice per case and compares its phase, value or output with numbers
 * worked out by hand. The settings are bound by pointer, so an edit between two blocks acts on the
 * next one. Gates, notes, controllers and audio go in before the process call that is to react to
 * them. Each process call is told how many seconds it covers, so one long block can stand for many
 * short ones. Polarity 1 maps a value v to 2v - 1, and polarity 2 to 1 - v.
 */
#include "DspFrameFixtures.h"

#include <corvessa/dsp/ModulatorDsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace corvessa {
namespace {

// Keeps the settings and the legato flag beside the DSP that points at them. They are declared
// first, so they are built before the DSP and destroyed after it. A Modulator has to stay where it
// was built, because the bound pointers lead into the object itself.
struct Modulator {
  ModulatorSettings settings;
  bool legato = false;
  ModulatorDsp dsp;
  explicit Modulator(ModulatorType type, float rate = 48000.0f, int voices = 1) : dsp(type, voices, -1, false, rate) {
    dsp.bind(&settings, &legato);
  }
};

// The phase comes from the song position alone: cycles of 1 / 4 = 0.25 beat give 1.1 / 0.25 = 4.4,
// which leaves 0.4. Adding the block's own duration would miss the tolerance of 1e-5.
TEST(ModulatorDsp, SyncedLfoFollowsTheSongPosition) {
  Modulator m(ModulatorType::Lfo);
  m.settings.tempoSync = true;
  m.settings.syncLengthBeats = 1.0f;
  m.settings.subdivision = 4;  // a quarter of the length
  m.settings.loopMode = 1;
  m.settings.triggerMode = 0;
  m.dsp.process(0, 64.0 / 48000.0, 2.0, 1.1);
  EXPECT_NEAR(m.dsp.voice(0).phase, 0.4f, 1e-5f);
  EXPECT_NEAR(m.dsp.currentValue(0), 0.4f, 1e-5f);
  // The value is 0.5 + 0.5 sin(2 pi phase) for the default curve.
  EXPECT_NEAR(m.dsp.voice(0).value, 0.5f + 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 0.4f), 1e-4f);
}

TEST(ModulatorDsp, FreeLfoAdvancesAndWrapsOrBounces) {
  // At 2.5 Hz, 0.5 s advances the phase by 1.25. Mode 1 wraps it to 0.25, mode 3 reflects it at
  // the top to 2 - 1.25 = 0.75 and turns backward, and mode 0 stops just below 1.
  const struct {
    std::int32_t loop;
    float expected;
    bool backward;
  } cases[] = {{1, 0.25f, false}, {3, 0.75f, true}, {0, 0.9999999f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loop);
    Modulator m(ModulatorType::Lfo);
    m.settings.rateHz = 2.5f;
    m.settings.loopMode = c.loop;
    m.dsp.process(0, 0.5, 2.0, 0.0);  // phase 1.25
    EXPECT_NEAR(m.dsp.voice(0).phase, c.expected, 1e-6f);
    EXPECT_EQ(m.dsp.voice(0).backward, c.backward);
  }
  Modulator m(ModulatorType::Lfo);
  m.settings.loopMode = 4;
  // Mode 4 starts the voice at the top and runs down, so 0.9999999 - 1.25 is about -0.25 and wraps
  // to 0.75. The rate is set after the start and still counts.
  m.dsp.startVoice(0);
  EXPECT_TRUE(m.dsp.voice(0).backward);
  EXPECT_EQ(m.dsp.voice(0).phase, 0.9999999f);
  m.settings.rateHz = 1.0f;
  m.dsp.process(0, 1.25, 2.0, 0.0);  // backward past 0 wraps to the top
  EXPECT_NEAR(m.dsp.voice(0).phase, 0.75f, 1e-5f);
}

// A curve loops over its loop region in the way its loop mode says; before this it looped only
// while held, whatever the mode, and never ran backward.
TEST(ModulatorDsp, CurveFollowsItsLoopModeOverItsLoopRegion) {
  // Loop region 0.25..0.75, one cycle a second, 0.1 s blocks, gate released after the eighth block.
  const struct {
    std::int32_t loop;
    // Phase after each block. From 0.7 a step of 0.1 ends 0.05 past the loop end: modes 1 and 2
    // carry that over to 0.25 + 0.05 = 0.3, modes 3 and 4 reflect it to 0.75 - 0.05 = 0.7.
    std::vector<float> phases;
    // Direction after each block; empty means it is not checked. Going down from 0.3, a step ends
    // 0.05 below the loop start: mode 3 reflects to 0.3 and runs forward again, while mode 4 wraps
    // to 0.7 and stays backward.
    std::vector<bool> backward;
  } cases[] = {
      {0, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.9999999f, 0.9999999f}, {}},
      {1, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.3f, 0.4f}, {}},
      // Wraps while held, then runs on to the top once released.
      {2, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.9999999f}, {}},
      {3,
       {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.3f, 0.4f},
       {false, false, false, false, false, false, false, true, true, true, true, true, false, false}},
      {4,
       {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.7f, 0.6f},
       {false, false, false, false, false, false, false, true, true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loop);
    Modulator m(ModulatorType::Curve);
    m.settings.loopMode = c.loop;
    m.settings.triggerMode = 1;
    m.settings.curveCycleTime = 1.0f;
    m.settings.curveLoopStart = 0.25f;
    m.settings.curveLoopEnd = 0.75f;
    m.dsp.setGate(0, true);
    EXPECT_EQ(m.dsp.voice(0).phase, 0.0f);
    EXPECT_FALSE(m.dsp.voice(0).backward);  // even in mode 4 a curve starts at its beginning
    for (std::size_t i = 0; i < c.phases.size(); ++i) {
      SCOPED_TRACE(i);
      // In mode 2 the phase stands at 0.3 when the gate drops, inside the region, so the release
      // shows only when it next reaches 0.75 and runs on.
      if (i == 8) m.dsp.setGate(0, false);
      m.dsp.process(0, 0.1, 2.0, 0.0);
      EXPECT_NEAR(m.dsp.voice(0).phase, c.phases[i], 2e-5f);
      if (!c.backward.empty()) { EXPECT_EQ(m.dsp.voice(0).backward, c.backward[i]); }
    }
  }
}

TEST(ModulatorDsp, CurveWithAnEmptyLoopRegionRunsToItsEnd) {
  Modulator m(ModulatorType::Curve);
  // Mode 3 would turn round at the loop end, but a region of zero length leaves no room to bounce
  // in. Twelve steps of 0.1 pass both 0.5 and the top, so the phase must stop just below 1.
  m.settings.loopMode = 3;
  m.settings.curveCycleTime = 1.0f;
  m.settings.curveLoopStart = 0.5f;
  m.settings.curveLoopEnd = 0.5f;
  for (int i = 0; i < 12; ++i) m.dsp.process(0, 0.1, 2.0, 0.0);
  EXPECT_EQ(m.dsp.voice(0).phase, 0.9999999f);
  EXPECT_FALSE(m.dsp.voice(0).backward);
}

TEST(ModulatorDsp, SlewLimiterMovesAtItsRate) {
  Modulator m(ModulatorType::SlewLimiter);
  // Slew times are seconds for a full sweep from 0 to 1: ten blocks of 0.01 s cover 0.1 / 0.5 =
  // 0.2.
  m.settings.slewRise = 0.5f;
  m.settings.slewFall = 0.5f;
  m.settings.slewInput = 0.0f;
  m.dsp.process(0, 0.01, 2.0, 0.0);  // the first block jumps
  EXPECT_EQ(m.dsp.voice(0).value, 0.0f);
  m.settings.slewInput = 1.0f;
  float out = 0.0f;
  for (int i = 0; i < 10; ++i) out = m.dsp.process(0, 0.01, 2.0, 0.0);
  EXPECT_NEAR(out, 0.2f, 1e-5f);
  // One block now falls by 0.01 / 0.1 = 0.1, from 0.2 to 0.1. Once linked it falls by 0.01 / 0.5 =
  // 0.02, to 0.08.
  m.settings.slewFall = 0.1f;
  m.settings.slewInput = 0.0f;
  out = m.dsp.process(0, 0.01, 2.0, 0.0);
  EXPECT_NEAR(out, 0.1f, 1e-5f);
  m.settings.slewLinked = true;  // fall takes the rise time
  out = m.dsp.process(0, 0.01, 2.0, 0.0);
  EXPECT_NEAR(out, 0.08f, 1e-5f);
  m.dsp.resetVoice(0);
  m.settings.slewInput = 0.9f;
  EXPECT_EQ(m.dsp.process(0, 0.01, 2.0, 0.0), 0.9f);
}

TEST(ModulatorDsp, LimitsScaleAndEnable) {
  // The lower limit yields the larger input, the upper limit the smaller one. The amount of 0.5
  // then halves each result.
  const struct {
    ModulatorType type;
    float expected;
  } cases[] = {{ModulatorType::LowerLimit, 0.7f}, {ModulatorType::UpperLimit, 0.3f}, {ModulatorType::Scale, 0.3f * 0.7f * 2.0f}};
  for (const auto& c : cases) {
    Modulator m(c.type);
    m.settings.limitInputA = 0.3f;
    m.settings.limitInputB = 0.7f;
    m.settings.scaleInput = 0.3f;
    m.settings.scaleAmount = 0.7f;
    m.settings.scaleScale = 2.0f;
    m.settings.amount = 0.5f;
    EXPECT_FLOAT_EQ(m.dsp.process(0, 0.001, 2.0, 0.0), 0.5f * c.expected);
    m.settings.enabled = false;
    EXPECT_EQ(m.dsp.process(0, 0.001, 2.0, 0.0), 0.0f);
    EXPECT_EQ(m.dsp.scaledOutput(0), 0.0f);
  }
}

TEST(ModulatorDsp, RandomStepsWithoutSmoothingAndGlidesWithIt) {
  Modulator stepped(ModulatorType::Random);
  stepped.settings.rateHz = 10.0f;
  stepped.settings.randomSmoothness = 0.0f;
  std::vector<float> values;
  for (int i = 0; i < 100; ++i) values.push_back(stepped.dsp.process(0, 0.001, 2.0, 0.0));
  // One segment lasts 0.1 s: 100 blocks of 1 ms hold one value, then a new one starts.
  int changes = 0;
  // A hundred steps of 0.01 may round to just under or just over 1, so the next segment may
  // already start in the last block. Hence one change is allowed.
  for (std::size_t i = 1; i < values.size(); ++i) changes += values[i] != values[i - 1];
  EXPECT_LE(changes, 1);

  Modulator smooth(ModulatorType::Random);
  smooth.settings.rateHz = 10.0f;
  smooth.settings.randomSmoothness = 1.0f;
  const float from = smooth.dsp.voice(0).randomFrom, to = smooth.dsp.voice(0).randomTo;
  const float mid = smooth.dsp.process(0, 0.05, 2.0, 0.0);  // halfway along the segment
  EXPECT_NEAR(mid, (from + to) / 2.0f, 1e-5f);
  // A negative time moves the phase back from 0.5 within the same segment, so both ends still
  // hold. The weight of the start value is 0.81 * 1.2 = 0.972.
  const float early = smooth.dsp.process(0, -0.04, 2.0, 0.0);  // phase 0.1: smoothstep(0.9)
  const float q = 0.9f;
  EXPECT_NEAR(early, to + q * q * (3 - 2 * q) * (from - to), 1e-5f);
}

TEST(ModulatorDsp, EnvelopeRunsItsStages) {
  Modulator m(ModulatorType::Envelope);
  m.settings.envDelay = 0.0f;
  m.settings.envAttack = 0.1f;
  m.settings.envHold = 0.05f;
  m.settings.envDecay = 0.1f;
  m.settings.envSustain = 0.5f;
  m.settings.envRelease = 0.2f;
  m.settings.triggerMode = 1;
  EXPECT_EQ(m.dsp.process(0, 0.01, 2.0, 0.0), 0.0f);  // idle
  m.dsp.setGate(0, true);
  float level = 0.0f;
  for (int i = 0; i < 5; ++i) level = m.dsp.process(0, 0.01, 2.0, 0.0);
  EXPECT_NEAR(level, 0.5f, 1e-5f);  // linear attack: the delay of 0 hands over to it at once
  // This ends 0.15 s after the gate, just as the 0.1 s attack and 0.05 s hold are used up, so the
  // level is still exactly 1.
  for (int i = 0; i < 10; ++i) level = m.dsp.process(0, 0.01, 2.0, 0.0);
  EXPECT_EQ(level, 1.0f);  // holding
  for (int i = 0; i < 30; ++i) level = m.dsp.process(0, 0.01, 2.0, 0.0);
  EXPECT_NEAR(level, 0.5f, 1e-5f);  // decayed to the sustain
  m.dsp.setGate(0, false);
  // The release starts from the sustain level 0.5. A block lowers it by 0.01 / 0.2 * 0.5 = 0.025,
  // so the tolerance of 0.02 is less than one block.
  for (int i = 0; i < 10; ++i) level = m.dsp.process(0, 0.01, 2.0, 0.0);
  EXPECT_NEAR(level, 0.25f, 0.02f);  // half way through a linear release
  for (int i = 0; i < 20; ++i) level = m.dsp.process(0, 0.01, 2.0, 0.0);
  EXPECT_EQ(level, 0.0f);
}

TEST(ModulatorDsp, PitchTrackerHearingA440ReportsItsBaseNote) {
  Modulator m(ModulatorType::PitchTracker);
  m.settings.polarity = 1;
  m.settings.trackerBaseNote = 69.0f;
  std::vector<float> l(64), r(64);
  long n = 0;
  for (int block = 0; block < 400; ++block) {
    for (int i = 0; i < 64; ++i, ++n) r[i] = l[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * n / 48000.0));
    m.dsp.render(0, l.data(), r.data(), 64);
    m.dsp.process(0, 64.0 / 48000.0, 2.0, 0.0);
  }
  EXPECT_NEAR(m.dsp.voice(0).value, 0.0f, 0.1f / 120.0f);
  EXPECT_NEAR(m.dsp.rateInfo(0), 440.0f, 1.0f);
}

TEST(ModulatorDsp, MidiDrivenValuesGlideToTheirTargets) {
  Modulator wheel(ModulatorType::PitchWheel);
  EXPECT_EQ(wheel.dsp.voice(0).value, 0.5f);
  wheel.dsp.controller(0, {kPitchBendController, 1.0f});  // first block: the value jumps
  EXPECT_EQ(wheel.dsp.process(0, 0.001, 2.0, 0.0), 1.0f);
  wheel.dsp.controller(0, {kPitchBendController, 0.0f});
  // After the first block a change glides, closing half of the remaining distance per halving
  // time: from 1 towards 0 that gives 0.5.
  const float after = wheel.dsp.process(0, 1.0 / 137.8125, 2.0, 0.0);  // one halving
  EXPECT_NEAR(after, 0.5f, 1e-6f);

  Modulator cc(ModulatorType::MidiCc);
  cc.settings.midiController = 11;
  cc.dsp.controller(0, {7, 1.0f});
  EXPECT_EQ(cc.dsp.process(0, 0.01, 2.0, 0.0), 0.0f);
  cc.dsp.controller(0, {11, 0.8f});
  EXPECT_GT(cc.dsp.process(0, 0.01, 2.0, 0.0), 0.0f);

  Modulator velocity(ModulatorType::Velocity);
  velocity.settings.polarity = 2;
  velocity.dsp.noteOn(0, NoteOnPayload{5, 60, 0.75f, {}});
  EXPECT_FLOAT_EQ(velocity.dsp.process(0, 0.01, 2.0, 0.0), 0.25f);

  Modulator pressure(ModulatorType::Pressure);
  pressure.settings.polarity = 1;
  pressure.dsp.clearPressure(0);
  EXPECT_EQ(pressure.dsp.voice(0).value, -1.0f);
}

TEST(ModulatorDsp, AudioFollowerTracksLevel) {
  Modulator m(ModulatorType::AudioFollower);
  m.settings.followerMode = 1;  // peak
  m.settings.followerAttack = 0.0f;
  std::vector<float> loud(4800, 0.5f);
  m.dsp.render(0, loud.data(), loud.data(), 4800);
  EXPECT_NEAR(m.dsp.process(0, 0.1, 2.0, 0.0), 0.5f, 0.01f);
  // Null buffers count as silence. The level decays to 10^(-50/20) = 0.00316 and stops there
  // instead of reaching 0.
  m.dsp.render(0, nullptr, nullptr, 48000);
  EXPECT_NEAR(m.dsp.process(0, 1.0, 2.0, 0.0), 0.0031622776f, 1e-4f);  // the -50 dB floor
}

TEST(ModulatorDsp, UtilityTypesByTheirRules) {
  // Both samples of a frame are equal, so the phase cannot affect the result. The tables are
  // static so that the lambdas can use them without a capture; with one they would not convert to
  // the plain function pointer setUp.
  static const float kTable[] = {0.5f, 0.5f, -0.5f, -0.5f};  // two frames of two samples
  static const float kRamp[] = {-1.0f, 1.0f};
  const struct {
    const char* name;
    ModulatorType type;
    void (*setUp)(Modulator&);
    float expected;
  } cases[] = {
      {"note gate held", ModulatorType::NoteGate, [](Modulator& m) { m.dsp.setGate(0, true); }, 1.0f},
      {"note gate inverted", ModulatorType::NoteGate, [](Modulator& m) { m.settings.polarity = 2; }, 1.0f},
      {"sample and hold takes its input at the start",
       ModulatorType::SampleAndHold,
       [](Modulator& m) {
         m.settings.sampleHoldInput = 0.3f;
         m.dsp.startVoice(0);
         m.settings.sampleHoldInput = 0.9f;
       },
       0.3f},
      {"note across its range, shown like Note",
       ModulatorType::Note,
       [](Modulator& m) {
         // Note 54 lies (54 - 48) / (72 - 48) = 0.25 up the range, which is shown as 0.5 + 0.125 =
         // 0.625.
         m.settings.noteLow = 48.0f;
         m.settings.noteHigh = 72.0f;
         m.dsp.pitch(0, 54.0f);
       },
       0.5f + 0.25f / 2.0f},
      {"remap of a unipolar input through the identity",
       ModulatorType::Remap,
       [](Modulator& m) { m.settings.remapInput = 0.75f; },
       0.75f},
      {"LFO table reads the nearest frame",
       ModulatorType::LfoTable,
       [](Modulator& m) {
         // Position 0.9 picks the second frame, whose -0.5 becomes 0.5 - 0.25 = 0.25. Blending the
         // two frames would give 0.3.
         m.settings.wavetable = kTable;
         m.settings.wavetableFrameSize = 2;
         m.settings.wavetablePosition = 0.9f;
       },
       0.25f},
      {"curve at half its phase",
       ModulatorType::Curve,
       [](Modulator& m) {
         m.settings.curve = kRamp;
         m.settings.curveCycleTime = 0.02f;  // half a cycle in one 10 ms block
         m.settings.curveLoopEnd = 1.0f;
       },
       0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Modulator m(c.type);
    c.setUp(m);
    EXPECT_NEAR(m.dsp.process(0, 0.01, 2.0, 0.0), c.expected, 1e-5f);
  }
}

TEST(ModulatorDsp, PublishesItsDisplayValuesOncePerBlock) {
  testing::PlainKnotletModel model;
  Modulator m(ModulatorType::UpperLimit);
  m.settings.limitInputA = 0.25f;
  m.settings.limitInputB = 0.75f;
  // An amount other than 1 tells the first two slots apart: the smaller input 0.25 is the plain
  // value, and 0.25 * 2 = 0.5 the scaled output.
  m.settings.amount = 2.0f;
  m.dsp.process(0, 0.01, 2.0, 0.0);
  const ModulatorPublishSlots slots{0, 1, 2, 3};
  m.dsp.publishState(0, model, slots);
  m.dsp.publishState(0, model, slots);  // queued already: not queued twice
  EXPECT_EQ(model.flatParameter(0).valueAsFloat(), 0.25f);  // the model's value for the limits
  EXPECT_EQ(model.flatParameter(1).valueAsFloat(), 0.5f);
  EXPECT_EQ(model.publishList(), (std::vector<std::int32_t>{0, 1, 2}));  // no frequency: not a tracker
}

}  // namespace
}  // namespace corvessa
