/*
 * Tests how the Braidline model writes its state to bytes and reads it back, at kind 1, the whole
 * state, and kind 2, the preset. Default output is compared with stored fixtures, and hand-built
 * chunks of older versions and formats must put their values in the right parameters. A nested
 * Braidline must keep its modulation routing. Damaged chunks must be refused with an exception.
 */
#include "StateFixtures.h"

#include <corvessa/runtime/RootContext.h>
#include <corvessa/runtime/Text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

using namespace corvessa;
using namespace corvessa::braidline;

using namespace corvessa::braidline::statefixtures;

TEST(BraidlineState, DefaultModelMatchesFixturesAndRoundTrips) {
  for (int kind : {1, 2}) {
    Instance a;
    const std::string bytes = a.write(kind);
    const std::string name = "braidline-default-kind" + std::to_string(kind) + ".hex";
    // With the variable set, the current output replaces the fixture before it is read, so the
    // comparison in that run checks the file against itself. The temporary stream is closed at the
    // end of the statement, so the read below sees the complete file.
    if (std::getenv("VELMORA_UPDATE_FIXTURES") != nullptr) std::ofstream(fixturePath(name)) << toHex(bytes);
    const std::string expected = readFile(fixturePath(name)), actual = toHex(bytes);
    EXPECT_TRUE(actual == expected) << name << ": differs from line "
                                    << std::count(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(std::min(
                                           actual.size(), static_cast<std::size_t>(std::mismatch(actual.begin(), actual.end(),
                                           expected.begin(), expected.end()).first - actual.begin()))), '\n') + 1;

    Instance b;
    const int before = b.model->globalsModel.modulationConfigurationVersion.getValue();
    b.read(bytes, 6, 1058, kind);
    EXPECT_TRUE(b.write(kind) == bytes) << kind;
    // A read must announce the new configuration exactly once; the write in between must not
    // count.
    EXPECT_EQ(b.model->globalsModel.modulationConfigurationVersion.getValue(), before + 1);
  }
}

// A Braidline in another host's lane keeps its own routing: it used to write flag 0, leave its
// modulation slots out and so lose them on every save of the enclosing state.
TEST(BraidlineState, ANestedBraidlineKeepsItsOwnModulationRouting) {
  const auto nested = [](RootContext& root) {
    return makeEditorModel<BraidlineEditorModel>(descriptor(), HostContext{HostKnotlet, &root, nullptr});
  };
  // Both roots are declared before the models that point to them, so they are destroyed after
  // them.
  RootContext rootA, rootB;
  auto a = nested(rootA);
  a->globalsModel.slot(0).amount.setValue(0.3f, ChangeFlags::Interactive);
  std::ostringstream out;
  // One context type serves both directions: here the input stream is null and the output is set,
  // and for reading it is the other way round.
  StateReadContext writing{6, BraidlineEditorModel::kModelVersion, nullptr, &out, 1};
  a->writeState(writing);
  const std::string bytes = out.str();
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_NE(bytes.substr(0, 4), std::string(4, '\0')) << "the configuration flag says the routing is in the chunk";

  auto b = nested(rootB);
  const int before = b->globalsModel.modulationConfigurationVersion.getValue();
  std::istringstream in(bytes);
  StateReadContext reading{6, BraidlineEditorModel::kModelVersion, &in, nullptr, 1};
  b->readState(reading, true);
  EXPECT_FLOAT_EQ(b->globalsModel.slot(0).amount.getValue(), 0.3f);
  // Its routing is rebuilt from what was read.
  EXPECT_EQ(b->globalsModel.modulationConfigurationVersion.getValue(), before + 1);
}

TEST(BraidlineState, KindTwoLeavesOutTheWholeStateItems) {
  Instance a;
  a.model->outputMode.setValue(2, ChangeFlags::Interactive);
  a.model->automation.slot(0).value.setValue(0.25f, ChangeFlags::Interactive);
  a.model->defaultsModel.minimized.setValue(1, ChangeFlags::Interactive);
  a.model->lanes[5].gain.setValue(0.5f, ChangeFlags::Interactive);
  // The path is an empty object but not a null pointer, so the check below can tell whether the
  // item was stored at all.
  a.model->automation.slot(3).path.setValue(boost::make_shared<const ParameterPath>(), 0);
  const std::string preset = a.write(2), whole = a.write(1);
  EXPECT_LT(preset.size(), whole.size());
  struct Case { int kind; const std::string* bytes; int outputMode; float value; int minimized; bool path; };
  // Each chunk is read into a fresh model, so the values expected for the preset are simply the
  // defaults. The lane gain is stored at both kinds and survives in both.
  for (const Case& c : {Case{2, &preset, 0, 0.0f, 0, false}, Case{1, &whole, 2, 0.25f, 1, true}}) {
    Instance b;
    b.read(*c.bytes, 6, 1058, c.kind);
    EXPECT_EQ(b.model->outputMode.getValue(), c.outputMode) << c.kind;
    EXPECT_EQ(b.model->automation.slot(0).value.getValue(), c.value) << c.kind;
    EXPECT_EQ(b.model->defaultsModel.minimized.getValue(), c.minimized) << c.kind;
    EXPECT_EQ(static_cast<bool>(b.model->automation.slot(3).path.get()), c.path) << c.kind;
    EXPECT_EQ(b.model->lanes[5].gain.getValue(), 0.5f) << c.kind;
  }
}

TEST(BraidlineState, OlderChunksPutEveryValueInItsPlace) {
  // Speed (5), Lane 1 Mix (9), Lane 2 Enabled (14), macro 1 (62), Output Mode (428), slot 1
  // Amount (127), Main Gain (4568); skipped ones get values that would show if misplaced.
  const std::map<int, std::uint32_t> values = {
      {4, f(55.0f)},  {13, f(999.0f)}, {425, 0xDEADBEEFu}, {5, f(12.0f)},  {9, f(0.25f)},  {14, 0u},
      {62, f(0.75f)}, {428, 2u},       {127, f(0.5f)},     {4568, f(2.0f)}, {79, f(0.9f)}};
  struct Case { int version; int kind; int format; bool config; float mainGain; int outputMode; float amount; };
  const Case cases[] = {
      {1058, 1, 6, true, 2.0f, 2, 0.5f},   // current: DSP Latency absent
      {1044, 1, 6, true, 1.0f, 2, 0.5f},   // no Curve/Enabled, no Main Gain, no modulator blocks
      {1001, 1, 6, true, 1.0f, 0, 0.5f},   // DSP Latency, VU Level and the retired slot are skipped
      {1002, 2, 6, true, 1.0f, 0, 0.5f},
      {1058, 1, 6, false, 2.0f, 2, 0.0f},  // flag 0: the configuration stays at its defaults
      {1044, 1, 3, true, 1.0f, 2, 0.5f},   // format 3: no flag word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "v" << c.version << " k" << c.kind << " f" << c.format);
    Instance b;
    // Amount and rate are moved off their defaults first, so a reset can be told from a value the
    // read did not touch: with flag 0 the amount must go from 0.3 to 0.0.
    b.model->globalsModel.slot(0).amount.setValue(0.3f, ChangeFlags::Interactive);
    b.model->modulators[0].rate.rate.setValue(5.0f, ChangeFlags::Interactive);
    b.read(craft(c.version, c.kind, c.format, c.config, values), c.format, c.version, c.kind);
    EXPECT_EQ(b.model->speed.getValue(), 12.0f);
    EXPECT_EQ(b.model->lanes[0].mix.getValue(), 0.25f);
    EXPECT_EQ(b.model->lanes[1].enabled.getValue(), 0);
    EXPECT_EQ(b.model->macros[0].value.getValue(), 0.75f);
    // Version 1001 still stores slot 4, so its 55 must be consumed and dropped. If the reader did
    // not step over it, the next slot, the speed, would receive 55 in place of 12.
    EXPECT_EQ(b.model->dspLatency.getValue(), 0.0f);
    EXPECT_EQ(b.model->lanes[0].vuLevel.getValue(), 0.0f);
    // Main Gain is stored from 1046 on, so the 1058 chunks give 2 and the older ones leave the
    // default of 1.
    EXPECT_EQ(b.model->master.mainGain.getValue(), c.mainGain);
    if (c.kind == 1) {
      EXPECT_EQ(b.model->outputMode.getValue(), c.outputMode);
    }
    EXPECT_EQ(b.model->globalsModel.slot(0).amount.getValue(), c.amount);
    // Absent modulator blocks are reset to their defaults.
    if (c.version < 1045) {
      EXPECT_EQ(b.model->modulators[0].rate.rate.getValue(), 1.0f);
    }
  }
}

TEST(BraidlineState, DamagedChunksAreRefused) {
  Instance a;
  a.model->modulators[0].curveName().setValue(L"Curve", ChangeFlags::Interactive);
  const std::string good = a.write(1);
  // The last data slot's blob is empty: its length is the chunk's last four bytes.
  std::string badLength = good.substr(0, good.size() - 4);
  put(badLength, 0x7FFFFFF0u);
  // The first knotlet list's count follows the parameter values.
  std::size_t values = 0;
  // One four-byte word is stored for a slot whose level is at least 1. With the flag word in
  // front, the list count is at 4 + 4 * values.
  for (int s = 0; s < kParameterSlotCount; ++s) values += a.model->flatParameterRef(s).level >= 1 ? 1 : 0;
  const std::size_t listAt = 4 + 4 * values;
  // Confirms the computed offset before it is overwritten: lane 0 has no knotlets, so its count
  // must be zero.
  ASSERT_EQ(good.substr(listAt, 4), std::string(4, '\0'));
  std::string absurdCount = good;
  // The replacement ends at the literal's terminator, which works because none of the four bytes
  // is zero. Read as a little-endian word they are 0x7FFFFFFF.
  absurdCount.replace(listAt, 4, "\xff\xff\xff\x7f");
  struct Case { const char* name; std::string bytes; };
  const Case cases[] = {{"truncated in the parameters", good.substr(0, 4 + 4 * 100)},
                        {"truncated after the parameters", good.substr(0, good.size() / 2)},
                        {"truncated by one byte", good.substr(0, good.size() - 1)},
                        {"blob length beyond the chunk", badLength},
                        {"absurd knotlet count", absurdCount},
                        {"empty", std::string()}};
  for (const Case& c : cases) {
    // A new instance for each case, so that nothing a refused read left behind can affect the next
    // one.
    Instance b;
    EXPECT_THROW(b.read(c.bytes, 6, 1058, 1), std::runtime_error) << c.name;
  }
  // The undamaged chunk must load, which shows that the cases above fail because of their damage
  // and not because of the chunk they were made from.
  Instance ok;
  EXPECT_NO_THROW(ok.read(good, 6, 1058, 1));
  EXPECT_EQ(ok.model->modulators[0].curveName().value(), L"Curve");
}
