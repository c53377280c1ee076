/*
 * Checks how readModulatorSettings turns the parameter records of a ModulatorDspModel into a flat
 * ModulatorSettings. One test reads an untouched model, the other writes distinct values by index
 * and looks for each in its setting. Several settings are derived, not copied.
 */
#include <corvessa/modulation/ModulatorSettingsReader.h>

#include <gtest/gtest.h>

namespace corvessa {
namespace {

// Writes the raw value directly, past any mapper, so the caller must pick the setter that fits the
// record's type and stay in range.
void setF(DspModelComponent& c, int i, float v) { c.getParameter(i).value = ParameterRawData::fromFloat(v); }
void setI(DspModelComponent& c, int i, std::int32_t v) { c.getParameter(i).value = ParameterRawData::fromInt(v); }

TEST(ModulatorSettingsReader, DefaultsOfTheModelGiveTheModulatorsStartingSettings) {
  ModulatorDspModel model;
  ModulatorSettings s;
  // Set to the opposite of the expected result, so the check proves that the reader wrote it.
  s.enabled = false;
  readModulatorSettings(model, s);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.polarity, 0);
  EXPECT_FLOAT_EQ(s.amount, 1.0f);
  EXPECT_EQ(s.triggerMode, 3);  // Auto
  EXPECT_FALSE(s.freeRun);
  EXPECT_FLOAT_EQ(s.rateHz, 1.0f);
  EXPECT_FALSE(s.tempoSync);
  EXPECT_EQ(s.subdivision, 4);
  EXPECT_FLOAT_EQ(s.syncLengthBeats, 4.0f);
  EXPECT_EQ(s.followerMode, 0);  // RMS
  EXPECT_FLOAT_EQ(s.noteLow, 69.0f);
  // Center plus range: 69 + 120 = 189.
  EXPECT_FLOAT_EQ(s.noteHigh, 189.0f);
  EXPECT_EQ(s.midiController, -1);
  EXPECT_FLOAT_EQ(s.curveCycleTime, 1.0f);
  EXPECT_FLOAT_EQ(s.curveLoopEnd, 1.0f);
  EXPECT_FLOAT_EQ(s.scaleScale, 1.0f);
  EXPECT_FLOAT_EQ(s.envSustain, 1.0f);
  EXPECT_EQ(s.trackerLowKey, 36);
  EXPECT_FLOAT_EQ(s.trackerBaseNote, 69.0f);
}

TEST(ModulatorSettingsReader, EverySettingComesFromItsRecord) {
  ModulatorDspModel m;
  setF(m, 4, 0.25f);
  setF(m, 5, -0.5f);
  setF(m, 6, 0.75f);
  setI(m, 8, 2);
  setF(m, 9, 2.0f);
  // Record 12 alone switches the modulator off here; record 2 keeps its default.
  setI(m, 12, 0);
  setI(m.trigger, 1, 1);
  setF(m.trigger, 2, 0.3f);
  setI(m.rate, 4, 1);
  setF(m.rate, 1, 4.0f);
  setF(m.curveModulator, 0, 2.0f);
  setF(m.curveModulator.loop, 1, 0.25f);
  setF(m.curveModulator.loop, 2, 0.5f);
  setI(m.curveModulator.loop, 0, 3);
  setF(m.lfo, 3, 51.0f);
  setI(m.follower, 0, 0);
  setF(m.envelope, 7, 0.5f);
  setI(m.note, 0, 60);
  setI(m.note, 1, 12);
  setF(m.multiply, 0, 3.0f);
  ModulatorSettings s;
  readModulatorSettings(m, s);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.polarity, 2);
  EXPECT_FLOAT_EQ(s.amount, 0.75f);
  EXPECT_GT(s.manualTrigger, s.manualTriggerThreshold);
  EXPECT_FLOAT_EQ(s.manualTriggerThreshold, 0.3f);
  EXPECT_TRUE(s.tempoSync);
  EXPECT_FLOAT_EQ(s.curveCycleTime, 2.0f);
  EXPECT_FLOAT_EQ(s.curveLoopStart, 0.25f);
  // Start plus length: 0.25 + 0.5.
  EXPECT_FLOAT_EQ(s.curveLoopEnd, 0.75f);
  EXPECT_EQ(s.loopMode, 3);
  // Frame 51 of a range ending at 255 gives 51 / 255 = 0.2.
  EXPECT_FLOAT_EQ(s.wavetablePosition, 0.2f);
  // The numbering is swapped: record value 0 reads as 1, and the default 1 as 0.
  EXPECT_EQ(s.followerMode, 1);
  EXPECT_FLOAT_EQ(s.followerRelease, 0.5f);
  EXPECT_FLOAT_EQ(s.followerGain, 2.0f);
  EXPECT_FLOAT_EQ(s.noteLow, 60.0f);
  EXPECT_FLOAT_EQ(s.noteHigh, 72.0f);
  EXPECT_FLOAT_EQ(s.scaleInput * s.scaleAmount * s.scaleScale, 0.25f * -0.5f * 3.0f);
  EXPECT_FLOAT_EQ(s.limitInputB, -0.5f);
  EXPECT_FLOAT_EQ(s.remapInput, 0.25f);
}

}  // namespace
}  // namespace corvessa
