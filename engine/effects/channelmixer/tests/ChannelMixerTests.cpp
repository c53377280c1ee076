// Channel Mixer: host parameters and texts, its state block, the factory default program, and the
// matrix with its glide.
#include "ChannelMixer.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/DataFolders.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace corvessa::matrix {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qncm");
// The folder comes from a macro that the build has to define as a string.
const std::string kResources = CHANNEL_MIXER_RESOURCES;

// The cast is unchecked; it holds because the harnesses here are opened with kCode, whose editor
// model is this class.
MatrixEditorModel& modelOf(EffectHarness& h) { return static_cast<MatrixEditorModel&>(h.model()); }

// The checked-in factory program is found as the bundle finds it.
class ChannelMixer : public ::testing::Test {
 protected:
  // The folder is switched before the cache is cleared, so a resource cached under the previous
  // folder cannot answer a lookup in this test. TearDown does the same in reverse for the tests
  // that follow.
  void SetUp() override {
    previous_ = getResourceFolder();
    setResourceFolder(kResources);
    clearResourceCache();
  }
  void TearDown() override {
    setResourceFolder(previous_);
    clearResourceCache();
  }
  std::filesystem::path previous_;
};

// The arguments are the matrix row by row: 0, 1, 1, 0 swaps the channels. Parameters are found by
// their display names, so renaming one breaks this helper.
void setGains(EffectHarness& h, float a, float b, float c, float d) {
  h.setParameter(L"L to L", a);
  h.setParameter(L"R to L", b);
  h.setParameter(L"L to R", c);
  h.setParameter(L"R to R", d);
}

// Pins what a host sees: the four gains in enum order with Enabled after them.
TEST_F(ChannelMixer, HostOrderTextsAndLayout) {
  ASSERT_TRUE(registerMatrix());
  EffectHarness h(kCode);
  const wchar_t* names[] = {L"L to L", L"R to L", L"L to R", L"R to R", L"Enabled"};
  ASSERT_EQ(h.model().automatableParameterCount(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h.model().automatableParameter(i)->getName(), names[i]) << i;
  auto& m = modelOf(h);
  m.leftToLeft.setValue(0.5f, ChangeFlags::Interactive);
  EXPECT_EQ(m.leftToLeft.getText(), L"+0.50");
  m.leftToLeft.setValue(-0.5f, ChangeFlags::Interactive);
  // The minus is the character U+2212, not the ASCII hyphen.
  EXPECT_EQ(m.leftToLeft.getText(), L"\u22120.50");
  EXPECT_STREQ(h.descriptor().fullName, L"qRn Channel Mixer");
}

// The comparison is byte for byte, so a change to the state layout, the model version or the
// header means writing the checked-in file anew.
TEST_F(ChannelMixer, TheCheckedInDefaultProgramIsWhatTheGeneratorWrites) {
  std::ifstream in(kResources + "/qncm/defaultpreset.fxp", std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that is missing leaves the string empty and stops here, ahead of the comparison.
  ASSERT_GT(stored.size(), Controller::kProgramHeaderSize);
  EXPECT_EQ(stored, defaultPresetFile());
}

// An instance opened this way starts with the identity of the factory program rather than the
// table's zeros.
TEST_F(ChannelMixer, ARegistryInstancePassesAudioAndAResetSilences) {
  EffectHarness h(kCode, 44100.0f, 1, HostKnotlet);
  auto& m = modelOf(h);
  EXPECT_EQ(m.leftToLeft.getValue(), 1.0f);
  EXPECT_EQ(m.rightToLeft.getValue(), 0.0f);
  EXPECT_EQ(m.leftToRight.getValue(), 0.0f);
  EXPECT_EQ(m.rightToRight.getValue(), 1.0f);
  std::vector<float> l(256, 0.25f), r(256, -0.5f);
  h.processAll(l, r, 64);
  EXPECT_EQ(l[255], 0.25f);
  EXPECT_EQ(r[255], -0.5f);
  // The model's own defaults are 0: a reset to defaults keeps that meaning.
  EditorModel::resetToDefaults(m, true, true);
  EXPECT_EQ(m.leftToLeft.getValue(), 0.0f);
  EXPECT_EQ(m.rightToRight.getValue(), 0.0f);
  std::fill(l.begin(), l.end(), 0.25f);
  std::fill(r.begin(), r.end(), -0.5f);
  h.processAll(l, r, 64);
  // Four blocks of 64 were run. The glide down from the identity takes the first, so the last
  // sample is fully silent.
  EXPECT_EQ(l[255], 0.0f);
  EXPECT_EQ(r[255], 0.0f);
}

TEST_F(ChannelMixer, Matrices) {
  struct Case {
    float a, b, c, d;
    float left, right;  // outputs for the input (0.5, -0.25)
  };
  // The fourth case mixes both inputs equally: 0.5 x 0.5 + 0.5 x -0.25 = 0.125 on each side.
  for (const Case& k : {Case{1, 0, 0, 1, 0.5f, -0.25f}, Case{0, 1, 1, 0, -0.25f, 0.5f}, Case{1, 0, 1, 0, 0.5f, 0.5f},
                        Case{0.5f, 0.5f, 0.5f, 0.5f, 0.125f, 0.125f}, Case{-1, 0, 0, -1, -0.5f, 0.25f}}) {
    // A new harness per case makes its first block jump to the gains; a reused one would glide
    // from the previous case and fail at the early samples.
    EffectHarness h(kCode);
    setGains(h, k.a, k.b, k.c, k.d);
    std::vector<float> l(100, 0.5f), r(100, -0.25f);
    h.processAll(l, r, 50);
    for (std::size_t i = 0; i < l.size(); ++i) {
      ASSERT_FLOAT_EQ(l[i], k.left) << k.a << k.b << k.c << k.d << " " << i;
      ASSERT_FLOAT_EQ(r[i], k.right) << i;
    }
  }
}

TEST_F(ChannelMixer, AChangeGlidesFromTheOldGainsAndAResetJumps) {
  EffectHarness h(kCode);
  setGains(h, 1, 0, 0, 1);
  std::vector<float> l(32, 1.0f), r(32, 1.0f);
  h.process(l.data(), r.data(), 32);
  EXPECT_EQ(l[0], 1.0f);  // the first block after a reset: no glide from zero
  // With every input at 1, an output equals the sum of its gain row. Left falls from 1 to 0, so
  // sample 16 of 32 gives 1 - 16/32 = 0.5.
  setGains(h, 0, 0, 0, 0.5f);
  std::fill(l.begin(), l.end(), 1.0f);
  std::fill(r.begin(), r.end(), 1.0f);
  h.process(l.data(), r.data(), 32);
  EXPECT_EQ(l[0], 1.0f);  // the old gains on the first sample
  EXPECT_EQ(r[0], 1.0f);
  EXPECT_FLOAT_EQ(l[31], 1.0f / 32.0f);  // one step short of the new ones
  EXPECT_FLOAT_EQ(l[16], 0.5f);
  std::fill(l.begin(), l.end(), 1.0f);
  std::fill(r.begin(), r.end(), 1.0f);
  h.process(l.data(), r.data(), 32);
  EXPECT_EQ(l[0], 0.0f);  // the next block: the new gains from its first sample
  EXPECT_EQ(r[0], 0.5f);

  // Without this reset the next block would start at the old gains, 0 on the left and 0.5 on the
  // right, instead of 2 on both.
  h.resetDsps();
  setGains(h, 1, 1, 1, 1);
  std::fill(l.begin(), l.end(), 1.0f);
  std::fill(r.begin(), r.end(), 1.0f);
  h.process(l.data(), r.data(), 32);
  EXPECT_EQ(l[0], 2.0f);
  EXPECT_EQ(r[0], 2.0f);
}

TEST_F(ChannelMixer, StateAndPreset) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.rightToLeft.setValue(0.75f, ChangeFlags::Interactive);
  m.gto.setValue(3, ChangeFlags::Interactive);
  const std::string preset = h.savePreset();
  const std::string whole = h.saveState();
  m.rightToLeft.setValue(-0.25f, ChangeFlags::Interactive);
  // A state cut short at the start, in the middle or near the end is refused, and the gain set
  // just before stays as it was.
  for (std::size_t cut : {std::size_t{7}, whole.size() / 2, whole.size() - 2}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut)));
    EXPECT_FLOAT_EQ(m.rightToLeft.getValue(), -0.25f);
  }
  std::istringstream in(preset, std::ios::binary);
  ASSERT_TRUE(h.controller().loadPreset(in, false));
  EXPECT_FLOAT_EQ(m.rightToLeft.getValue(), 0.75f);
  // A newer model's chunk is kept whole and written back as it came.
  std::string newer = whole;
  // Byte 4 holds the low byte of the version: 1002 is 0x3EA, so 0xEB alone makes it 1003.
  newer[4] = static_cast<char>(0xEB);  // model version 1003
  ASSERT_TRUE(h.loadState(newer));
  EXPECT_EQ(h.saveState(), newer);
}

}  // namespace
}  // namespace corvessa::matrix
