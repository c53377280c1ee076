// The Tierband EQ's controller: the oversampling decision and latency, the factory default, the
// configuration exchange and the kept configuration in whole states.
#include "Equalizer.h"

#include "EffectHarness.h"

#include <gtest/gtest.h>

namespace corvessa::equalizer {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qteq");

EqualizerEditorModel& eq(EffectHarness& h) { return dynamic_cast<EqualizerEditorModel&>(h.model()); }
EqualizerController& controller(EffectHarness& h) { return dynamic_cast<EqualizerController&>(h.controller()); }

TEST(TierbandController, OversamplingAndLatencyFollowTheSettingAndRate) {
  ASSERT_TRUE(registerEqualizer());
  const struct {
    int oversample;
    float rate;
    bool on;
  } cases[] = {{EqualizerConstants::Auto, 44100.0f, true},  {EqualizerConstants::Auto, 96000.0f, false},
               {EqualizerConstants::Auto, 70000.0f, true},  {EqualizerConstants::Auto, 70001.0f, false},
               {EqualizerConstants::Auto, 48000.0f, true},  {EqualizerConstants::X2, 96000.0f, true},
               {EqualizerConstants::X2, 44100.0f, true},    {EqualizerConstants::OversampleOff, 44100.0f, false},
               {EqualizerConstants::OversampleOff, 96000.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.oversample << " at " << c.rate);
    EXPECT_EQ(oversamplesAt(c.oversample, c.rate), c.on);
    EffectHarness h(kCode, c.rate);
    EqualizerEditorModel& m = eq(h);
    m.oversample.setValue(c.oversample, ChangeFlags::Interactive);
    EXPECT_EQ(m.performOversampling.getValue(), c.on);
    EXPECT_EQ(h.latency(), c.on ? 15 : 0);
    // A change of rate decides again.
    h.configure(c.rate > 70000.0f ? 44100.0f : 96000.0f, 1);
    const bool after = oversamplesAt(c.oversample, h.sampleRate());
    EXPECT_EQ(m.performOversampling.getValue(), after);
    EXPECT_EQ(h.latency(), after ? 15 : 0);
  }
}

TEST(TierbandController, FactoryDefaultKeepsTheStereoModeAndResetsOversampling) {
  EffectHarness h(kCode);
  EqualizerEditorModel& m = eq(h);
  m.eqMode.setValue(EqualizerConstants::MidSide, ChangeFlags::Interactive);
  m.oversample.setValue(EqualizerConstants::X2, ChangeFlags::Interactive);
  m.offset.setValue(5.0f, ChangeFlags::Interactive);
  m.section(3).cutoff.setValue(321.0f, ChangeFlags::Interactive);
  h.controller().loadFactoryDefaultPreset();
  EXPECT_EQ(m.eqMode.getValue(), EqualizerConstants::MidSide);
  EXPECT_EQ(m.oversample.getValue(), EqualizerConstants::Auto);
  EXPECT_EQ(m.offset.getValue(), 0.0f);
  EXPECT_NE(m.section(3).cutoff.getValue(), 321.0f);
  EXPECT_EQ(h.latency(), 15);  // "Auto" at 44.1 kHz
}

TEST(TierbandController, TwoExchangesGiveBackTheFirstSettingsAndStatesKeepBoth) {
  EffectHarness h(kCode);
  EqualizerEditorModel& m = eq(h);
  m.section(0).active.setValue(true, ChangeFlags::Interactive);
  m.section(0).gain.setValue(7.5f, ChangeFlags::Interactive);
  m.gain.setValue(-2.0f, ChangeFlags::Interactive);
  const ModulationTargetId own{EditorModel::kOwnOwner, Mix};
  auto slot = m.addModulation({1, 2}, own);
  ASSERT_TRUE(slot);
  slot->amount.setValue(0.3f, ChangeFlags::Interactive);

  m.configuration.setValue(1, ChangeFlags::Interactive);
  EXPECT_FALSE(m.section(0).active.getValue());
  EXPECT_EQ(m.gain.getValue(), 0.0f);
  EXPECT_EQ(m.findModulation({1, 2}, own), nullptr);

  // A whole state carries the kept configuration; a preset does not.
  const std::string state = h.saveState();
  EffectHarness other(kCode);
  ASSERT_TRUE(other.loadState(state));
  EXPECT_EQ(controller(other).getKeptConfiguration(), controller(h).getKeptConfiguration());
  EXPECT_EQ(eq(other).configuration.getValue(), 1);
  EffectHarness third(kCode);
  const std::string keptBefore = controller(third).getKeptConfiguration();
  ASSERT_TRUE(third.loadState(h.savePreset()));
  EXPECT_EQ(controller(third).getKeptConfiguration(), keptBefore);

  m.configuration.setValue(0, ChangeFlags::Interactive);
  EXPECT_TRUE(m.section(0).active.getValue());
  EXPECT_EQ(m.section(0).gain.getValue(), 7.5f);
  EXPECT_EQ(m.gain.getValue(), -2.0f);
  ASSERT_NE(m.findModulation({1, 2}, own), nullptr);
  EXPECT_EQ(m.findModulation({1, 2}, own)->amount.getValue(), 0.3f);
  EXPECT_FALSE(h.controller().isPresetEdited());
}

TEST(TierbandController, VoicesFollowTheVoiceCount) {
  EffectHarness h(kCode, 48000.0f, 3);
  ASSERT_NE(h.master(), nullptr);
  EXPECT_EQ(h.master()->count(), 3);
}

}  // namespace
}  // namespace corvessa::equalizer
