// Reverb: identity, host parameters, texts, the state block, older and newer chunks.
#include "Reverb.h"

#include "EffectHarness.h"

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

namespace corvessa::reverb {
namespace {

using effects::testing::EffectHarness;

const std::wstring kSpace = L"\u202F";

ReverbEditorModel& modelOf(EffectHarness& h) { return static_cast<ReverbEditorModel&>(h.model()); }

void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putFloat(std::string& s, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put(s, v);
}
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}
std::string repeat(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += word;
  return out;
}

std::string modelBlock(EditorModel& model, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  model.writeState(ctx);
  return out.str();
}

TEST(ReverbModel, DescriptorHostOrderAndLatency) {
  ASSERT_TRUE(registerReverb());
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(d.id, kCode);
  EXPECT_EQ(d.modelVersion, 1043);
  EXPECT_EQ(d.productInfo.nameText, L"Reverb");
  EXPECT_EQ(d.productInfo.fullNameText, L"qRn Reverb");
  EXPECT_EQ(d.productInfo.presetTypeText, L"qnrv");
  EXPECT_EQ(d.category, 7);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFFB566C4u);
  EXPECT_TRUE(d.isEffect);
  const unsigned char classId[16] = {0x7f, 0xc0, 0xc6, 0x57, 0x16, 0x42, 0x65, 0x00,
                                     0x2a, 0x48, 0xbf, 0x00, 0x7a, 0xfa, 0x3a, 0x00};
  EXPECT_EQ(std::memcmp(d.classId, classId, 16), 0);
  EXPECT_EQ(h.model().modelVersion(), 1043);

  const wchar_t* names[] = {L"Size", L"Decay", L"Dampen", L"Width", L"Mix", L"Early", L"Enabled"};
  ASSERT_EQ(h.model().automatableParameterCount(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(h.model().automatableParameter(i)->getName(), names[i]) << i;
  // Host index 6 is the Defaults "Enabled", not "GTO".
  auto& m = modelOf(h);
  h.setHostParameter(6, 0.0f);
  EXPECT_EQ(m.defaults().enabled.getValue(), 0);
  EXPECT_EQ(m.gto.getValue(), 0);
  for (float rate : {44100.0f, 96000.0f}) {
    h.configure(rate, 1);
    EXPECT_EQ(h.latency(), 0) << rate;
  }
}

TEST(ReverbModel, TextsAndParsing) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  struct Text {
    FloatParameter* p;
    std::wstring text;
  };
  for (const Text& c : {Text{&m.size, L"100" + kSpace + L"%"}, Text{&m.decay, L"3.00" + kSpace + L"s"},
                        Text{&m.dampen, L"24.0" + kSpace + L"dB/s"}, Text{&m.width, L"100" + kSpace + L"%"},
                        Text{&m.mix, L"100" + kSpace + L"%"}, Text{&m.early, L"0" + kSpace + L"%"}})
    EXPECT_EQ(c.p->getText(), c.text) << c.p->getName().size();
  // "Width" shares the percent form of "Mix": its top shows twice the top of "Mix".
  m.width.setValue(2.0f, ChangeFlags::Interactive);
  EXPECT_EQ(m.width.getText(), L"200" + kSpace + L"%");

  struct Parse {
    FloatParameter* p;
    const wchar_t* text;
    float value;
  };
  for (const Parse& c : {Parse{&m.size, L"150", 1.5f}, Parse{&m.size, L"10", 0.5f}, Parse{&m.decay, L"800", 0.8f},
                         Parse{&m.decay, L"12 s", 12.0f}, Parse{&m.decay, L"0.2 s", 0.5f}, Parse{&m.dampen, L"37,5", 37.5f},
                         Parse{&m.dampen, L"250", 100.0f}, Parse{&m.early, L"25 %", 0.25f}}) {
    c.p->setFromText(c.text);
    EXPECT_NEAR(c.p->getValue(), c.value, 1e-5f) << std::wstring(c.text).size();
  }
  m.size.setNormalized(0.5f, ChangeFlags::Interactive);
  EXPECT_NEAR(m.size.getValue(), 1.0f, 1e-6f);
}

// A preset and a whole state with Size 2, Decay 10, Dampen 50, Width 0.5, Mix 0.25, Early 0.75.
TEST(ReverbModel, StateBodies) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.size.setValue(2.0f, ChangeFlags::Interactive);
  m.decay.setValue(10.0f, ChangeFlags::Interactive);
  m.dampen.setValue(50.0f, ChangeFlags::Interactive);
  m.width.setValue(0.5f, ChangeFlags::Interactive);
  m.mix.setValue(0.25f, ChangeFlags::Interactive);
  m.early.setValue(0.75f, ChangeFlags::Interactive);
  m.gto.setValue(5, ChangeFlags::Interactive);  // never stored

  // flag, the six own values, "Active modulations", 100 x (Source, Target, Amount), "Enabled".
  const std::string head = "01000000" "00000040" "00002041" "00004842" "0000003f" "0000803e" "0000403f" "00000000";
  const std::string rows = repeat("00000000" "00000000" "00000000", 100);
  const std::string curves = repeat("00000000" "01000000", 100);

  const std::string preset = modelBlock(m, 2);
  EXPECT_EQ(preset.size(), 2040u);
  // ... "Enabled", the stored "Locked", each slot's "Curve" and "Enabled".
  EXPECT_EQ(hex(preset), head + rows + "01000000" "00000000" + curves);
  const std::string whole = modelBlock(m, 1);
  EXPECT_EQ(whole.size(), 2052u);
  // ... "Enabled", "Minimized", "Use Low Precision Logic Workaround", "Locked", the slots,
  // "Parent Group".
  EXPECT_EQ(hex(whole), head + rows + "01000000" "00000000" "00000000" "00000000" + curves + "00000000");

  EffectHarness other(kCode);
  auto& o = modelOf(other);
  o.gto.setValue(2, ChangeFlags::Interactive);
  std::istringstream in(h.savePreset(), std::ios::binary);
  ASSERT_TRUE(other.controller().loadPreset(in, false));
  EXPECT_FLOAT_EQ(o.size.getValue(), 2.0f);
  EXPECT_FLOAT_EQ(o.decay.getValue(), 10.0f);
  EXPECT_FLOAT_EQ(o.dampen.getValue(), 50.0f);
  EXPECT_FLOAT_EQ(o.width.getValue(), 0.5f);
  EXPECT_FLOAT_EQ(o.mix.getValue(), 0.25f);
  EXPECT_FLOAT_EQ(o.early.getValue(), 0.75f);
  EXPECT_EQ(o.gto.getValue(), 2);
}

// Inside a host the body starts with 0 and leaves the modulation configuration to the host.
TEST(ReverbModel, StateBodiesInAHost) {
  EffectHarness h(kCode, 44100.0f, 1, HostKnotlet);
  auto& m = modelOf(h);
  m.size.setValue(2.0f, ChangeFlags::Interactive);
  m.decay.setValue(10.0f, ChangeFlags::Interactive);
  m.dampen.setValue(50.0f, ChangeFlags::Interactive);
  m.width.setValue(0.5f, ChangeFlags::Interactive);
  m.mix.setValue(0.25f, ChangeFlags::Interactive);
  m.early.setValue(0.75f, ChangeFlags::Interactive);
  const std::string own = "00000040" "00002041" "00004842" "0000003f" "0000803e" "0000403f";
  // flag 0, the six values, "Enabled", the stored "Locked".
  EXPECT_EQ(hex(modelBlock(m, 2)), "00000000" + own + "01000000" "00000000");
  // ... "Enabled", "Minimized", "Use Low Precision Logic Workaround", "Locked", "Parent Group".
  EXPECT_EQ(hex(modelBlock(m, 1)), "00000000" + own + "01000000" "00000000" "00000000" "00000000" "00000000");
}

// A whole state of model version 1005 holds the six values, "Active modulations", the slots'
// first three values and "Enabled"; the standard parameters that came later return to their
// defaults.
TEST(ReverbModel, AnOldWholeStateRestoresTheOwnValues) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.defaults().minimized.setValue(1, ChangeFlags::Interactive);
  m.defaults().useLowPrecisionLogicWorkaround.setValue(1, ChangeFlags::Interactive);
  m.defaults().locked.setValue(1, ChangeFlags::Interactive);
  m.defaults().parentGroup.setValue(3, ChangeFlags::Interactive);
  // The controller's own part of a whole state (header, preset record) from a save, with the
  // model version set to 1005.
  const std::string saved = h.saveState();
  ASSERT_GT(saved.size(), 2052u);
  std::string chunk = saved.substr(0, saved.size() - 2052);
  chunk.replace(4, 4, std::string("\xED\x03\x00\x00", 4));
  put(chunk, 1);  // all parameters present
  for (float v : {0.5f, 30.0f, 0.0f, 2.0f, 0.6f, 1.0f}) putFloat(chunk, v);
  put(chunk, 0);  // "Active modulations"
  for (int i = 0; i < 300; ++i) put(chunk, 0);
  put(chunk, 0);  // "Enabled", off
  ASSERT_TRUE(h.loadState(chunk));
  EXPECT_EQ(m.defaults().enabled.getValue(), 0);
  EXPECT_FLOAT_EQ(m.size.getValue(), 0.5f);
  EXPECT_FLOAT_EQ(m.decay.getValue(), 30.0f);
  EXPECT_FLOAT_EQ(m.dampen.getValue(), 0.0f);
  EXPECT_FLOAT_EQ(m.width.getValue(), 2.0f);
  EXPECT_FLOAT_EQ(m.mix.getValue(), 0.6f);
  EXPECT_FLOAT_EQ(m.early.getValue(), 1.0f);
  EXPECT_EQ(m.defaults().minimized.getValue(), 0);
  EXPECT_EQ(m.defaults().useLowPrecisionLogicWorkaround.getValue(), 0);
  EXPECT_EQ(m.defaults().locked.getValue(), 0);
  EXPECT_EQ(m.defaults().parentGroup.getValue(), 0);
  // The values reach the DSP unchanged.
  std::vector<float> l(64, 0.1f), r(64, 0.1f);
  h.processAll(l, r, 64);
  const float expected[] = {0.5f, 30.0f, 0.0f, 2.0f, 0.6f, 1.0f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(h.ownValue(i), expected[i]) << i;
}

TEST(ReverbModel, BadChunksKeepTheStateAndANewerOneMutesTheEffect) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.size.setValue(1.5f, ChangeFlags::Interactive);
  m.dampen.setValue(80.0f, ChangeFlags::Interactive);
  const std::string whole = h.saveState();

  EffectHarness other(kCode);
  auto& o = modelOf(other);
  o.decay.setValue(7.0f, ChangeFlags::Interactive);
  auto expectPrevious = [&] {
    EXPECT_FLOAT_EQ(o.size.getValue(), 1.0f);
    EXPECT_FLOAT_EQ(o.decay.getValue(), 7.0f);
    EXPECT_FLOAT_EQ(o.dampen.getValue(), 24.0f);
  };
  for (std::size_t cut : {std::size_t{0}, std::size_t{9}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(other.loadState(whole.substr(0, cut)));
    expectPrevious();
  }
  other.loadState(std::string(whole.size(), '\xA5'));
  expectPrevious();
  ASSERT_TRUE(other.loadState(whole));
  EXPECT_FLOAT_EQ(o.size.getValue(), 1.5f);
  EXPECT_FLOAT_EQ(o.decay.getValue(), 3.0f);
  EXPECT_FLOAT_EQ(o.dampen.getValue(), 80.0f);

  // Model version 1044: kept whole and written back; the effect passes the dry signal only.
  std::string newer = whole;
  newer[4] = static_cast<char>(0x14);
  EffectHarness third(kCode);
  auto& t = modelOf(third);
  ASSERT_TRUE(third.loadState(newer));
  EXPECT_EQ(third.saveState(), newer);
  EXPECT_FLOAT_EQ(t.size.getValue(), 1.0f);
  std::vector<float> l(4096), r(4096);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    r[i] = -l[i];
  }
  const auto inL = l, inR = r;
  third.processAll(l, r, 64);
  EXPECT_EQ(l, inL);
  EXPECT_EQ(r, inR);
}

TEST(ReverbModel, RoundTripsInALane) {
  ASSERT_TRUE(registerReverb());
  RootContext root;
  MasterKnotletList lane;
  lane.setRootContext(&root);
  lane.setBaseName(u"L");
  lane.add(boost::make_shared<KnotletInstance>(kCode, u"L\x0001", &root));
  auto& m = static_cast<ReverbEditorModel&>(*lane.at(0)->getEditorModel());
  m.size.setValue(0.75f, ChangeFlags::Interactive);
  m.decay.setValue(20.0f, ChangeFlags::Interactive);
  m.dampen.setValue(12.5f, ChangeFlags::Interactive);
  m.width.setValue(1.5f, ChangeFlags::Interactive);
  m.mix.setValue(0.3f, ChangeFlags::Interactive);
  m.early.setValue(0.9f, ChangeFlags::Interactive);
  std::ostringstream out(std::ios::binary);
  lane.write(out);

  MasterKnotletList copy;
  copy.setRootContext(&root);
  copy.setBaseName(u"L");
  std::istringstream in(out.str(), std::ios::binary);
  copy.read(in, true);
  ASSERT_EQ(copy.size(), 1);
  auto& c = static_cast<ReverbEditorModel&>(*copy.at(0)->getEditorModel());
  EXPECT_FLOAT_EQ(c.size.getValue(), 0.75f);
  EXPECT_FLOAT_EQ(c.decay.getValue(), 20.0f);
  EXPECT_FLOAT_EQ(c.dampen.getValue(), 12.5f);
  EXPECT_FLOAT_EQ(c.width.getValue(), 1.5f);
  EXPECT_FLOAT_EQ(c.mix.getValue(), 0.3f);
  EXPECT_FLOAT_EQ(c.early.getValue(), 0.9f);
  std::ostringstream again(std::ios::binary);
  copy.write(again);
  EXPECT_EQ(again.str(), out.str());
}

}  // namespace
}  // namespace corvessa::reverb
