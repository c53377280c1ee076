/*
 * Checks how a DSP model applies parameter changes and modulation, driving a small test model by
 * hand. Changes are queued with a sample offset and a ramp length, and take effect as
 * processParameterChanges moves model time forward chunk by chunk. Rows held in the globals become
 * a routing list, and applyAllModulation uses that list to put ring or host values on top of a
 * parameter's base value. The closing tests cover data that crosses the model's edge: values
 * forwarded to a linked model, the publish list, and a slot that takes over data with its release
 * callback.
 */
#include <corvessa/model/StandardDspModels.h>
#include <corvessa/runtime/DspModel.h>

#include "TestDspModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace corvessa {
namespace {

using test::TestDspModel;

// Packs the kind into the low 16 bits and the index into the high 16, so id(0xFFFF, 2) is
// 0x0002FFFF.
constexpr std::uint32_t id(std::uint16_t kind, std::uint16_t index) { return kind | (std::uint32_t{index} << 16); }
ParameterRawData f(float v) { return ParameterRawData::fromFloat(v); }

TEST(DspModel, LayoutOfTheStandardTwins) {
  TestDspModel m;
  EXPECT_EQ(m.globals.getParameterCount(), 8);
  EXPECT_EQ(m.globals.getComponentCount(), 100);
  EXPECT_EQ(m.defaults.getParameterCount(), 11);
  // The flat count joins the model's own 4 parameters, the 8 globals, 600 row values (100 rows of
  // 6) and the 11 defaults, 623 in all.
  EXPECT_EQ(m.flatParameterCount(), 4 + 8 + 600 + 11);
  for (int r = 0; r < 100; ++r) {
    EXPECT_EQ(m.globals.row(r).enabled().value.asInt(), 1);
    EXPECT_EQ(m.globals.row(r).multiplier().value.asFloat(), 1.0f);
    // Rows start enabled but with an amount of 0, so a row adds nothing until its amount is set.
    EXPECT_EQ(m.globals.row(r).amount().value.asFloat(), 0.0f);
  }
  EXPECT_EQ(m.defaults.getParameter(DefaultsDspModel::Enabled).value.asInt(), 1);
}

TEST(DspModel, ChangesAtOneSampleApplyInQueueOrder) {
  TestDspModel m;
  m.queueParameterChange(TestDspModel::Raw, ParameterRawData::fromInt(1), 5, 0);
  m.queueParameterChange(TestDspModel::Raw, ParameterRawData::fromInt(2), 5, 0);
  // Sample 70 lies past the first chunk (0 to 63), so this change stays pending until the second
  // one. The two changes at sample 5 both apply in the first chunk, and the later one wins.
  m.queueParameterChange(TestDspModel::Raw, ParameterRawData::fromInt(3), 70, 0);
  m.processParameterChanges(64);
  EXPECT_EQ(m.own[TestDspModel::Raw].value.asInt(), 2);
  EXPECT_EQ(m.pendingChangeCount(), 1u);
  m.processParameterChanges(64);
  EXPECT_EQ(m.own[TestDspModel::Raw].value.asInt(), 3);
  EXPECT_EQ(m.getModelTime(), 128u);
}

TEST(DspModel, ImmediateAndShortRamps) {
  TestDspModel m;
  m.queueParameterChange(TestDspModel::Smooth, f(0.5f), 0, 0);
  m.processParameterChanges(64);
  EXPECT_EQ(m.own[TestDspModel::Smooth].value.asFloat(), 0.5f);
  EXPECT_TRUE(m.ramps().empty());
  // 10 samples into the chunk: a ramp of 10, which ends in this chunk's update.
  m.queueParameterChange(TestDspModel::Smooth, f(1.0f), 10, 0);
  m.processParameterChanges(64);
  EXPECT_EQ(m.own[TestDspModel::Smooth].value.asFloat(), 1.0f);
  EXPECT_TRUE(m.ramps().empty());
}

TEST(DspModel, RampOf512MovesEqualStepsAndArrivesAfterEightChunks) {
  TestDspModel m;
  m.queueParameterChange(TestDspModel::Smooth, f(1.0f), 0, 512);
  float last = 0.0f;
  for (int chunk = 1; chunk <= 8; ++chunk) {
    m.processParameterChanges(64);
    const float v = m.own[TestDspModel::Smooth].normalized;
    // Each chunk covers 64 of the 512 samples, a step of 64 / 512 = 0.125. The steps may carry
    // rounding error, but the end value checked after the loop must be exactly 1.
    EXPECT_NEAR(v - last, 0.125f, 1e-6f) << chunk;
    last = v;
  }
  EXPECT_EQ(last, 1.0f);
  EXPECT_TRUE(m.ramps().empty());
}

TEST(DspModel, DelayParameterShiftsTheChange) {
  TestDspModel m;
  m.setParameterValue(TestDspModel::Gto, ParameterRawData::fromInt(256));
  m.queueParameterChange(TestDspModel::Raw, ParameterRawData::fromInt(7), 0, 0);
  // A delay of 256 samples is four chunks of 64, so the change falls due at the first sample of
  // the fifth chunk and is still invisible after these four.
  for (int chunk = 0; chunk < 4; ++chunk) m.processParameterChanges(64);
  EXPECT_EQ(m.own[TestDspModel::Raw].value.asInt(), 0);
  m.processParameterChanges(64);
  EXPECT_EQ(m.own[TestDspModel::Raw].value.asInt(), 7);
}

TEST(DspModel, FlushRunsStepsOf1000AndResetsTime) {
  TestDspModel m;
  m.queueParameterChange(TestDspModel::Smooth, f(1.0f), 0, 2500);
  // One flush must carry the whole 2500-sample ramp to its end and then put model time back to 0.
  m.flushParameterChanges();
  EXPECT_EQ(m.own[TestDspModel::Smooth].normalized, 1.0f);
  EXPECT_EQ(m.getModelTime(), 0u);
  EXPECT_TRUE(m.ramps().empty());
}

// A running ramp keeps its own course: the value set here is overwritten, and after 2 x 64 = 128
// samples the ramp still lands on its target.
TEST(DspModel, ImmediateSetDoesNotCancelARamp) {
  TestDspModel m;
  m.startParameterRamp(TestDspModel::Smooth, 128, 1.0f);
  m.setParameterValue(TestDspModel::Smooth, f(0.0f));
  m.processParameterChanges(64);
  m.processParameterChanges(64);
  EXPECT_EQ(m.own[TestDspModel::Smooth].normalized, 1.0f);
}

TEST(DspModel, RoutingSkipsInvalidRowsAndKeepsDisabledOnes) {
  TestDspModel m;
  const std::uint32_t mod0 = id(0xFFFF, 0);
  m.setRow(0, 0, id(0xFFFF, TestDspModel::Modulated), 0.5f);          // source kind 0
  m.setRow(1, mod0, 0, 0.5f);                                          // target kind 0
  m.setRow(2, mod0, id(0xFFFF, 0x8000), 0.5f);                         // index bit 15
  m.setRow(3, mod0, id(0xFFFF, TestDspModel::Modulated), 0.5f, 1, 0, 0);  // disabled
  // Read after the rows are set, so the difference measures just the one rebuild.
  const int before = m.routingVersion();
  m.updateModulationRouting();
  EXPECT_EQ(m.routingVersion(), before + 1);
  const auto& r = m.routingEntries();
  // Skipped rows leave no gaps: row 3 moves up to entry 0, and a target kind of 0 in the next
  // entry marks the end of the list.
  EXPECT_EQ(r[0].row, 3);
  EXPECT_EQ(r[1].targetKind, 0);
  ModulatorOutputRing ring;
  ring.push(1.0f, 64);
  m.applyAllModulation(nullptr, &ring);
  // The disabled row has an entry, yet it adds nothing although the ring holds 1.0 and the row's
  // amount is 0.5.
  EXPECT_EQ(m.own[TestDspModel::Modulated].modulation, 0.0f);
}

// The pairs used below fit exponent = 2^(-3 * curve): curve 1 gives 0.125, which lifts 0.25 to
// about 0.84, and curve -1 gives 8, which presses it down to about 0.000015.
struct CurveCase {
  float curve, exponent;
};
class DspModelCurves : public ::testing::TestWithParam<CurveCase> {};

TEST_P(DspModelCurves, ShapesTheModulatorValueKeepingItsSign) {
  for (float value : {0.25f, -0.25f}) {
    TestDspModel m;
    m.setParameterValue(TestDspModel::Modulated, f(0.5f));
    m.setRow(0, id(0xFFFF, 0), id(0xFFFF, TestDspModel::Modulated), 1.0f, 1.0f, GetParam().curve);
    ModulatorOutputRing ring;
    ring.push(value, 64);
    ring.push(value, 64);
    m.applyAllModulation(nullptr, &ring);
    // The power is taken of the magnitude and the sign put back afterwards, because pow of a
    // negative base with a fractional exponent is NaN.
    const float expected = std::copysign(std::pow(std::fabs(value), GetParam().exponent), value);
    EXPECT_NEAR(m.own[TestDspModel::Modulated].modulation, expected, 1e-6f);
    // The stored modulation is not clamped, only the resulting value is: with curve 1, 0.5 + 0.84
    // ends at 1 and 0.5 - 0.84 at 0.
    EXPECT_NEAR(m.own[TestDspModel::Modulated].normalized, std::clamp(0.5f + expected, 0.0f, 1.0f), 1e-6f);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DspModelCurves,
                         ::testing::Values(CurveCase{0.0f, 1.0f}, CurveCase{1.0f, 0.125f}, CurveCase{-1.0f, 8.0f}));

TEST(DspModel, HalfAmountAddsHalfTheModulatorAndClamps) {
  TestDspModel m;
  m.setParameterValue(TestDspModel::Modulated, f(0.8f));
  m.setRow(0, id(0xFFFF, 0), id(0xFFFF, TestDspModel::Modulated), 0.5f);
  ModulatorOutputRing ring;
  ring.push(0.2f, 64);
  ring.push(0.2f, 64);
  m.applyAllModulation(nullptr, &ring);
  EXPECT_NEAR(m.own[TestDspModel::Modulated].modulation, 0.1f, 1e-6f);
  EXPECT_NEAR(m.own[TestDspModel::Modulated].normalized, 0.9f, 1e-6f);
  ring.push(1.0f, 64);
  ring.push(1.0f, 64);
  m.applyAllModulation(nullptr, &ring);
  // 0.8 + 1.0 * 0.5 = 1.3 is clamped to 1. The base stays at 0.8, so repeated calls start from the
  // same value and do not pile up.
  EXPECT_EQ(m.own[TestDspModel::Modulated].normalized, 1.0f);
  EXPECT_EQ(m.own[TestDspModel::Modulated].normalizedBase, 0.8f);
}

// A row's Amount has no time offset of its own: even when its record carries the plug-in's delay,
// the modulation driving it is read at the ring's newest time.
TEST(DspModel, ARowAmountTargetReadsTheRingAtItsNewestTime) {
  TestDspModel m;
  m.setParameterValue(TestDspModel::Gto, ParameterRawData::fromInt(256));
  for (int r = 0; r < GlobalsDspModel::kRows; ++r) m.globals.row(r).amount().delay = &m.own[TestDspModel::Gto].value;
  m.setRow(0, id(0xFFFF, 0), id(0xFFFD, 1), 0.5f);                      // modulator 0 drives row 1's Amount
  m.setRow(1, id(0xFFFF, 1), id(0xFFFF, TestDspModel::Modulated), 0.8f);
  std::array<ModulatorOutputRing, 2> rings;
  for (int i = 0; i < 10; ++i) {
    rings[0].push(0.1f * float(i), 64);  // a ramp: 0.9 now, 0.5 at 256 samples ago
    rings[1].push(0.05f * float(i), 64);
  }
  m.applyAllModulation(nullptr, rings.data());
  const float v = rings[0].valueAt(rings[0].now);
  const float a = m.globals.row(1).amount().normalizedBase;
  // The bracket equals (0.5 - a) * (1 - v), scaled by row 0's amount of 0.5. A modulator at 1
  // leaves row 1's amount at its base, and lower values pull it towards a normalized 0.5. With v =
  // 0.9 it moves 5% of that way; the delayed reading of 0.5 would move it 25%, so the two cannot
  // be confused.
  EXPECT_FLOAT_EQ(m.globals.row(1).amount().modulation, ((0.5f - a) + (a - 0.5f) * v) * 0.5f);
  // An own parameter keeps its delay.
  EXPECT_FLOAT_EQ(m.own[TestDspModel::Modulated].modulation,
                  m.globals.row(1).amount().value.asFloat() * rings[1].valueAt(rings[1].now - 256));
}

TEST(DspModel, UpdatedParameterAndHostRowGiveOneExternalEntry) {
  TestDspModel m;
  m.addUpdatedParameter(TestDspModel::Modulated);
  m.setRow(0, id(0x0005, 1), id(0xFFFF, TestDspModel::Modulated), 1.0f);
  m.updateModulationRouting();
  const auto& r = m.routingEntries();
  EXPECT_EQ(r[0].sourceKind, DspModel::kHostSource);
  // Both requests name the same target, so they must merge into one entry; two entries would risk
  // counting the host's value twice.
  EXPECT_EQ(r[1].targetKind, 0);
  // The host arrays are indexed by flat parameter index, so they need room for all 623 parameters.
  float delayed[700] = {}, current[700] = {};
  delayed[TestDspModel::Modulated] = 0.25f;
  current[TestDspModel::Modulated] = 0.125f;
  ExternalModulation input{delayed, current};
  // No ring is passed, which works here because the only entry takes its value from the host.
  m.applyAllModulation(&input, nullptr);
  EXPECT_EQ(m.own[TestDspModel::Modulated].modulation, 0.25f);
  EXPECT_EQ(m.own[TestDspModel::Modulated].modulationNow, 0.125f);
  // A rebuild without it undoes the modulation.
  m.clearUpdatedParameters();
  m.setRow(0, 0, 0, 0.0f);
  m.updateModulationRouting();
  EXPECT_EQ(m.own[TestDspModel::Modulated].modulation, 0.0f);
}

TEST(DspModel, ChangingTheConfigurationVersionMarksRoutingDirty) {
  TestDspModel m;
  m.updateModulationRouting();
  EXPECT_FALSE(m.isRoutingDirty());
  // The parameter at kGlobalsFirst acts as a trigger: writing a new value to it asks for a
  // rebuild, while the rebuild itself clears the flag.
  m.setParameterValue(TestDspModel::kGlobalsFirst, ParameterRawData::fromInt(1));
  EXPECT_TRUE(m.isRoutingDirty());
}

TEST(DspModel, AutomationLinkForwardsOnlyChangedValues) {
  TestDspModel source, target;
  AutomationMapping mapping{{0, TestDspModel::Smooth, TestDspModel::Smooth, {}, &target}};
  // Without a release callback the mapping stays owned by the test, and the slot merely points at
  // it.
  DataSlotTransfer t{&mapping, nullptr, nullptr};
  source.defaults.automationSlot().takeOver(t);
  source.setParameterValue(TestDspModel::Smooth, f(0.75f));
  // The source's own processing step writes into the target, so the target shows 0.75 without
  // being processed itself.
  source.processParameterChanges(64);
  EXPECT_EQ(target.own[TestDspModel::Smooth].normalized, 0.75f);
  // The target moves on its own; an unchanged source does not touch it again.
  target.setParameterValue(TestDspModel::Smooth, f(0.1f));
  source.processParameterChanges(64);
  EXPECT_EQ(target.own[TestDspModel::Smooth].value.asFloat(), 0.1f);
}

TEST(DspModel, PublishQueuesAnIndexOnce) {
  TestDspModel m;
  m.publishValue(TestDspModel::Raw, ParameterRawData::fromInt(1));
  m.publishValue(TestDspModel::Raw, ParameterRawData::fromInt(2));
  // The list holds indices, not values, so a second publish before it is emptied adds no entry and
  // a reader finds the latest value, 2.
  EXPECT_EQ(m.publishList(), std::vector<std::int32_t>{TestDspModel::Raw});
  EXPECT_EQ(m.own[TestDspModel::Raw].value.asInt(), 2);
}

TEST(DataSlotDsp, TakeOverReleasesThePreviousValue) {
  int released = 0;
  auto release = [](void* c) { ++*static_cast<int*>(c); };
  int a = 1, b = 2;
  {
    DataSlotDsp<int> slot;
    DataSlotTransfer first{&a, release, &released};
    slot.takeOver(first);
    // Taking over empties the transfer, which leaves the slot as the one holder of the value and
    // its callback.
    EXPECT_EQ(first.value, nullptr);
    EXPECT_EQ(*slot.get(), 1);
    DataSlotTransfer second{&b, nullptr, nullptr};
    slot.takeOver(second);
    // Replacing the value runs the first one's callback once, with the context pointer it was
    // handed over with.
    EXPECT_EQ(released, 1);
    EXPECT_EQ(*slot.get(), 2);
  }
  EXPECT_EQ(released, 1);  // nothing more to release at destruction
}

}  // namespace
}  // namespace corvessa
