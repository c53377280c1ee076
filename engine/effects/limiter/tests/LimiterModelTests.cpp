// The Limiter's model: its host parameters through the VST2 entry, their mappings and texts,
// its state block and chunks.
#include "Limiter.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/vst2/Vst2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>

namespace corvessa::limiter {
namespace {

using effects::testing::EffectHarness;

// Exercises a limiter plug-in from two sides. Opened goes through the raw VST2 entry and
// dispatcher, as a host would, while EffectHarness gives direct access to the typed editor model
// and to whole saved states. Byte helpers write little-endian words, so that expected state blocks
// and older chunks can be put together by hand and then compared or loaded. Each test builds its
// own effect instances; the process-wide locale is the one thing a test changes and must put back.
const std::wstring kSpace = L"\u202F";
const std::wstring kMinus = L"\u2212";

// Answers the version query alone; every other opcode gets 0.
VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// Owns one effect instance from entry to effClose. The entry may give null, which the destructor
// allows for, but the other members use the pointer unchecked and need a successful opening.
struct Opened {
  Opened() : effect(vst2PluginMain(&host, kCode)) {}
  ~Opened() {
    if (effect != nullptr) effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
  }
  // Index 0 asks for the bank chunk. The effect hands out a pointer to its own bytes and returns
  // their count, so they are copied at once, by length, because the data may contain zero bytes.
  std::string chunk() {
    void* data = nullptr;
    const auto n = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  // Taken by value because the dispatcher wants a writable pointer. Only a result of exactly 1
  // counts as accepted.
  bool setChunk(std::string bytes) {
    return effect->dispatcher(effect, effSetChunk, 0, static_cast<VstIntPtr>(bytes.size()), bytes.data(), 0.0f) == 1;
  }
  std::string name(int i) {
    // Zero-filled, so that a name the effect does not write reads as an empty string.
    char text[1032] = {};
    effect->dispatcher(effect, effGetParamName, i, 0, text, 0.0f);
    return text;
  }
  AEffect* effect;
};

// Serialises the model alone, without the controller's part. The level decides how much is
// written: the default preset test expects three words more at level 1 than at level 2.
std::string modelBlock(EditorModel& model, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  model.writeState(ctx);
  return out.str();
}

// Appends the lowest byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Stores the bit pattern, not a converted number: 1.0f is 0x3F800000 and is written as 00 00 80
// 3F.
void putFloat(std::string& s, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put(s, v);
}

TEST(LimiterModel, HostParametersThroughTheVst2Entry) {
  ASSERT_TRUE(registerLimiter());
  Opened a;
  ASSERT_NE(a.effect, nullptr);
  EXPECT_EQ(a.effect->numParams, 5);
  EXPECT_EQ(a.effect->numInputs, 2);
  EXPECT_EQ(a.effect->numOutputs, 2);
  // The ID seen by VST2 hosts is the effect's code with one added to its highest byte.
  EXPECT_EQ(a.effect->uniqueID, kCode + 0x01000000);
  const char* names[] = {"Enabled", "Input gain", "Output gain", "Threshold", "Release"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.name(i), names[i]) << i;

  // Normalised host values as the bridge sends them, and what reads back.
  a.effect->setParameter(a.effect, 3, 0.7692310f);
  EXPECT_FLOAT_EQ(a.effect->getParameter(a.effect, 3), 0.7692310f);
  // This and the next two lines read defaults that nothing has set yet: a release of 0.023 s, an
  // input gain of 1.0 (40 * 0.5 - 20 = 0 dB) and the effect switched on.
  EXPECT_FLOAT_EQ(a.effect->getParameter(a.effect, 4), 0.5045361f);
  EXPECT_FLOAT_EQ(a.effect->getParameter(a.effect, 1), 0.5f);
  EXPECT_EQ(a.effect->getParameter(a.effect, 0), 1.0f);
  // The switch flips at one half and reads back as exactly 0 or 1, not as the value that was sent.
  a.effect->setParameter(a.effect, 0, 0.49f);
  EXPECT_EQ(a.effect->getParameter(a.effect, 0), 0.0f);
  a.effect->setParameter(a.effect, 0, 0.5f);
  EXPECT_EQ(a.effect->getParameter(a.effect, 0), 1.0f);
}

// One host value and the plain value it must produce. The index sets the parameter and the name
// reads it, so a case also fails when the host order and the names disagree.
struct Mapping {
  int index;
  float normalized;
  const wchar_t* parameter;
  float plain;
};

TEST(LimiterModel, NormalisedToPlainMappings) {
  EffectHarness h(kCode);
  // Covers the middle, both ends and an excess: 0.7692310 is 20/26, hence 26 n - 20 = 0 dB and a
  // threshold of 1.0, while 7.5 is held at the top of the range and gives 10.
  const Mapping cases[] = {
      {1, 0.5f, L"Input gain", 1.0f},    {2, 0.5f, L"Output gain", 1.0f}, {3, 0.7692310f, L"Threshold", 1.0f},
      {3, 1.0f, L"Threshold", 1.99526f}, {1, 0.0f, L"Input gain", 0.1f},  {1, 1.0f, L"Input gain", 10.0f},
      {3, 0.0f, L"Threshold", 0.1f},     {2, 7.5f, L"Output gain", 10.0f}, {4, 0.5045361f, L"Release", 0.023f},
      {4, 1.0f, L"Release", 0.5f},
  };
  for (const auto& c : cases) {
    h.setHostParameter(c.index, c.normalized);
    // The tolerance grows with the value, about 5e-9 at 0.023 and 2e-6 at 10, since one fixed
    // width would be too loose for the small values.
    EXPECT_NEAR(static_cast<FloatParameter&>(*h.parameterNamed(c.parameter)).getValue(), c.plain, c.plain * 2e-7f)
        << c.index << " " << c.normalized;
  }
  auto& model = static_cast<LimiterEditorModel&>(h.model());
  // The way back must give the very floats used above, hence the exact comparison.
  model.threshold.setValue(1.0f, ChangeFlags::Interactive);
  EXPECT_EQ(model.threshold.getNormalized(), 0.7692310f);
  model.release.setValue(0.023f, ChangeFlags::Interactive);
  EXPECT_EQ(model.release.getNormalized(), 0.5045361f);
  // 40 n - 20 dB and 26 n - 20 dB.
  h.setHostParameter(1, 0.25f);
  // 40 * 0.25 - 20 = -10 dB; the threshold case below is 26 * 0.5 - 20 = -7 dB.
  EXPECT_NEAR(20.0f * std::log10(model.inputGain.getValue()), -10.0f, 1e-4f);
  h.setHostParameter(3, 0.5f);
  EXPECT_NEAR(20.0f * std::log10(model.threshold.getValue()), -7.0f, 1e-3f);
}

// Shared by the two text tests, so the same strings are demanded under either locale: a decimal
// point, a true minus sign and a narrow space before the unit. Parsing is more lenient and takes a
// decimal comma, a plain hyphen and an ordinary space.
void expectTexts(LimiterEditorModel& model) {
  model.inputGain.setValue(1.0f, ChangeFlags::Interactive);
  EXPECT_EQ(model.inputGain.getText(), L"+0.00" + kSpace + L"dB");
  model.release.setValue(0.023f, ChangeFlags::Interactive);
  EXPECT_EQ(model.release.getText(), L"23.0" + kSpace + L"ms");
  // 20 log10(0.5) is -6.02 dB.
  model.currentAttenuation.setValue(0.5f, ChangeFlags::Interactive);
  EXPECT_EQ(model.currentAttenuation.getText(), kMinus + L"6.02" + kSpace + L"dB");
  // The way back is 10^(-6.02 / 20) = 0.50003, so the tolerance has to absorb the two-decimal
  // rounding.
  model.threshold.setFromText(L"-6,02 dB");
  EXPECT_NEAR(model.threshold.getValue(), 0.5f, 1e-4f);
  model.release.setFromText(L"1,5 s");
  EXPECT_FLOAT_EQ(model.release.getValue(), 0.5f);  // clamped to the range
}

TEST(LimiterModel, ParameterTexts) {
  EffectHarness h(kCode);
  expectTexts(static_cast<LimiterEditorModel&>(h.model()));
}

TEST(LimiterModel, ParameterTextsUnderAGermanLocale) {
  std::locale german;
  try {
    german = std::locale("de_DE.UTF-8");
  } catch (...) {
    GTEST_SKIP() << "no German locale";
  }
  // Set before the harness is built, so that streams created during construction pick it up as
  // well. The global locale belongs to the whole process and is restored at the end; a failed
  // EXPECT does not return early, so that line is still reached.
  const std::locale saved = std::locale::global(german);
  EffectHarness h(kCode);
  expectTexts(static_cast<LimiterEditorModel&>(h.model()));
  std::locale::global(saved);
}

TEST(LimiterModel, Identity) {
  PluginDescriptor d;
  getLimiterDescriptor(d, 3);
  EXPECT_EQ(std::wstring(d.displayName), L"Limiter");
  EXPECT_EQ(std::wstring(d.fullName), L"qRn Limiter");
  EXPECT_EQ(d.id, kCode);
  EXPECT_EQ(d.modelVersion, 1049);
  EXPECT_EQ(d.version, 0x00020100);
  EXPECT_EQ(d.category, 2);
  EXPECT_EQ(d.auxInputChannels, 0);
  // The colour is stored signed, and the literal is above the largest 32-bit signed value, hence
  // the cast.
  EXPECT_EQ(d.productInfo.colour, static_cast<std::int32_t>(0xFFDD4247u));
  EXPECT_EQ(d.productInfo.codeText, L"qnlt");
  EXPECT_TRUE(d.productInfo.isKnotlet());

  EffectHarness h(kCode);
  EditorModel& m = h.model();
  // The eight indices used in the two loops below account for this count; "Enabled" comes on top
  // of the four user controls among the automatable five.
  EXPECT_EQ(m.parameterCount(), 8);
  EXPECT_EQ(m.automatableParameterCount(), 5);
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  EXPECT_EQ(m.modulationConfigParameterCount(), 608);
  EXPECT_EQ(m.parameter(7)->getName(), L"GTO");
  for (int meter : {CurrentGain, CurrentPeak, CurrentAttenuation, Gto}) EXPECT_TRUE(m.parameter(meter)->ownUnitsModulation);
  for (int user : {InputGain, OutputGain, Threshold, Release}) {
    EXPECT_TRUE(m.parameter(user)->modulatable);
    EXPECT_EQ(m.parameter(user)->level, 2);
  }
  // Flat positions the stored paths depend on.
  const std::pair<int, const wchar_t*> positions[] = {
      {0, L"Enabled"},         {1, L"Input gain"},  {4, L"Release"}, {5, L"Current Gain"}, {6, L"Active modulations"},
      {312, L"Current Peak"},  {313, L"Current Attenuation"},       {414, L"Minimized"},  {619, L"Parent Group"},
      {621, L"GTO"},           {622, L"Sample Rate"}, {626, L"Mono Legato"}};
  for (const auto& [i, name] : positions) EXPECT_EQ(m.flatParameterRef(i).getName(), name) << i;
  // Compares addresses: this position must be the reserved object itself, not merely one that
  // looks like it.
  EXPECT_EQ(&m.flatParameterRef(311), &m.defaults().reserved);
  EXPECT_EQ(m.flatParameterRef(5).targetId.index, 5);
}

TEST(LimiterModel, DefaultPresetBytes) {
  EffectHarness h(kCode);
  // A fresh modulation slot's values, as every effect stores them.
  ModulationEditorModel slot;
  std::string expected;
  put(expected, 1);  // the modulation configuration is present
  put(expected, 1);  // "Enabled"
  for (float v : {1.0f, 1.0f, 1.0f, 0.023f}) putFloat(expected, v);
  put(expected, 0);  // "Active modulations"
  // Values are grouped by kind, not slot by slot: parameters 0 to 2 of all 100 slots come first,
  // then "Locked", then parameters 4 and 5 of all slots. Parameter 3 is not part of the block.
  for (int s = 0; s < 100; ++s)
    for (int p = 0; p < 3; ++p) put(expected, slot.rawParameter(p)->getRawData().bits);
  put(expected, 0);  // "Locked"
  for (int s = 0; s < 100; ++s)
    for (int p = 4; p < 6; ++p) put(expected, slot.rawParameter(p)->getRawData().bits);
  // After the leading word come "Enabled", 4 floats, "Active modulations", 300 slot words,
  // "Locked" and 200 more: 1 + 4 + 1 + 300 + 1 + 200 = 507.
  ASSERT_EQ(expected.size(), 4u + 507u * 4u);
  EXPECT_EQ(modelBlock(h.model(), 2), expected);

  const std::string whole = modelBlock(h.model(), 1);
  EXPECT_EQ(whole.size(), 4u + 510u * 4u);
  // The preset at the end of the controller's chunk.
  const std::string preset = h.savePreset();
  // Must stop the test here, because the unsigned subtraction below would wrap round if the preset
  // were shorter.
  ASSERT_GE(preset.size(), expected.size());
  EXPECT_EQ(preset.substr(preset.size() - expected.size()), expected);
}

TEST(LimiterModel, Vst2ChunkRoundTripsByteForByte) {
  Opened a;
  a.effect->setParameter(a.effect, 1, 0.3f);
  a.effect->setParameter(a.effect, 3, 0.6f);
  a.effect->setParameter(a.effect, 4, 0.9f);
  const std::string saved = a.chunk();
  Opened b;
  ASSERT_TRUE(b.setChunk(saved));
  EXPECT_EQ(b.chunk(), saved);
  // Exact equality is fair here: the state keeps plain float bits, so both instances derive their
  // host value from the same number.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.effect->getParameter(b.effect, i), a.effect->getParameter(a.effect, i)) << i;
}

TEST(LimiterModel, OldChunkWithCurrentGainLoads) {
  EffectHarness h(kCode);
  const std::string current = h.saveState();
  const std::string block = modelBlock(h.model(), 1);
  // A saved state is three header words (12 bytes), the controller's part and the model block.
  // Cutting off both ends leaves the middle, which is reused under an older header.
  const std::string controllerPart = current.substr(12, current.size() - 12 - block.size());
  std::string old;
  put(old, 6);
  put(old, 1003);
  put(old, 1);
  old += controllerPart;
  put(old, 1);
  put(old, 1);  // "Enabled"
  for (float v : {2.0f, 0.5f, 0.25f, 0.1f}) putFloat(old, v);
  // Unlike the 0.0 expected below, so a reader that took this value in instead of stepping over it
  // would be noticed.
  putFloat(old, 1.7f);  // "Current Gain", skipped
  put(old, 0);          // "Active modulations"
  ModulationEditorModel slot;
  // The old block ends with these 300 words; there is no "Locked" and no second group of slot
  // values.
  for (int s = 0; s < 100; ++s)
    for (int p = 0; p < 3; ++p) put(old, slot.rawParameter(p)->getRawData().bits);

  EffectHarness other(kCode);
  auto& m = static_cast<LimiterEditorModel&>(other.model());
  // Moved off its default first, since otherwise a load that left it alone would look the same as
  // one that reset it.
  m.defaultsModel.minimized.setValue(1, ChangeFlags::Interactive);
  ASSERT_TRUE(other.loadState(old));
  EXPECT_FLOAT_EQ(m.inputGain.getValue(), 2.0f);
  EXPECT_FLOAT_EQ(m.outputGain.getValue(), 0.5f);
  EXPECT_FLOAT_EQ(m.threshold.getValue(), 0.25f);
  EXPECT_FLOAT_EQ(m.release.getValue(), 0.1f);
  EXPECT_EQ(m.currentGain.getValue(), 0.0f);
  EXPECT_EQ(m.defaultsModel.minimized.getValue(), 0);  // not in that version: its default
}

TEST(LimiterModel, BadChunksChangeNothing) {
  EffectHarness h(kCode);
  auto& m = static_cast<LimiterEditorModel&>(h.model());
  m.inputGain.setValue(3.0f, ChangeFlags::Interactive);
  const std::string good = h.saveState();
  m.inputGain.setValue(0.2f, ChangeFlags::Interactive);
  const std::string before = h.saveState();
  std::string garbage(300, '\xA5');
  // Half a chunk, the 12-byte header plus one byte, nothing at all, and 300 equal bytes. The good
  // chunk holds a gain of 3.0 and the model now holds 0.2, so even a partly applied load would
  // change the saved bytes.
  for (const std::string& bad : {good.substr(0, good.size() / 2), good.substr(0, 13), std::string(), garbage}) {
    EXPECT_FALSE(h.loadState(bad)) << bad.size();
    EXPECT_EQ(h.saveState(), before);
  }
  // The uncut chunk still loads afterwards, so the refusals above were due to the damage and left
  // the model usable.
  EXPECT_TRUE(h.loadState(good));
  EXPECT_FLOAT_EQ(m.inputGain.getValue(), 3.0f);
}

TEST(LimiterModel, HostValuesThatAreNotNumbers) {
  Opened a;
  a.effect->setParameter(a.effect, 3, 0.25f);
  const float before = a.effect->getParameter(a.effect, 3);
  // Not a number is ignored and the earlier value stays, whereas the infinities below go to the
  // nearest end of the range.
  a.effect->setParameter(a.effect, 3, NAN);
  EXPECT_EQ(a.effect->getParameter(a.effect, 3), before);
  a.effect->setParameter(a.effect, 3, INFINITY);
  EXPECT_EQ(a.effect->getParameter(a.effect, 3), 1.0f);
  a.effect->setParameter(a.effect, 1, -INFINITY);
  EXPECT_EQ(a.effect->getParameter(a.effect, 1), 0.0f);
  a.effect->setParameter(a.effect, 0, INFINITY);
  EXPECT_EQ(a.effect->getParameter(a.effect, 0), 1.0f);
  a.effect->setParameter(a.effect, 0, -INFINITY);
  EXPECT_EQ(a.effect->getParameter(a.effect, 0), 0.0f);
}

TEST(LimiterModel, LatencyFollowsTheRate) {
  Opened a;
  // Each latency is the whole number of samples in 2 ms, less one: 44100 * 0.002 = 88.2 gives 87,
  // and 48000 * 0.002 = 96 gives 95.
  const std::pair<float, std::int32_t> cases[] = {{44100.0f, 87}, {48000.0f, 95}, {96000.0f, 191}, {192000.0f, 383}};
  for (const auto& [rate, latency] : cases) {
    a.effect->dispatcher(a.effect, effSetSampleRate, 0, 0, nullptr, rate);
    EXPECT_EQ(a.effect->initialDelay, latency) << rate;
  }
}

}  // namespace
}  // namespace corvessa::limiter
