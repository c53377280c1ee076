// The Compressor's model: host order, defaults and texts, the sidechain options per host, and
// its state block with older and broken chunks.
#include "Compressor.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace corvessa::compressor {
namespace {

using effects::testing::EffectHarness;

// The cast is unchecked: it holds only for a harness built with kCode, as each test here does.
CompressorEditorModel& model(EffectHarness& h) { return static_cast<CompressorEditorModel&>(h.model()); }

// Appends the word low byte first by shifting, so the bytes don't depend on the machine's byte
// order: 0x01020304 goes out as 04 03 02 01.
void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putFloat(std::string& s, float f) { put(s, ParameterRawData::fromFloat(f).bits); }
// A text is its length in UTF-8 bytes as one word, then the bytes without a terminator: "Lane 7"
// takes 4 + 6 = 10 bytes.
void putText(std::string& s, const std::string& utf8) {
  put(s, static_cast<std::uint32_t>(utf8.size()));
  s += utf8;
}
// The inverse of put, starting from the high byte at offset 3. `at` counts bytes, not words, and
// at + 3 must lie inside the string, because operator[] checks nothing.
std::uint32_t wordAt(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  // Without the uint8_t cast, a byte from 0x80 up would be sign-extended where char is signed, and
  // would set the upper bits of the word.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

std::string modelBlock(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  // The same context type serves both directions: here only the output stream is set, in readBlock
  // only the input stream.
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

// Reads a block of the given model version; true when the stream was consumed exactly.
bool readBlock(EditorModel& m, const std::string& bytes, std::int32_t version, std::int32_t level) {
  std::istringstream in(bytes, std::ios::binary);
  StateReadContext ctx{6, version, &in, nullptr, level};
  m.readState(ctx, true);
  // A read past the end fails the stream, so good() catches a model that wanted more bytes; peek()
  // then catches one that left some over. good() has to come first, since peek() at the end sets
  // eofbit itself.
  return in.good() && in.peek() == std::char_traits<char>::eof();
}

TEST(CompressorModel, HostParametersNamesAndDefaults) {
  EffectHarness h(kCode);
  EditorModel& m = h.model();
  struct Row {
    const wchar_t* name;
    float plain;
    const wchar_t* text;
  };
  // In host order, with values in plain units: the threshold is a linear amplitude, so 1.0 shows
  // as 0 dB, and the times are in seconds, so 0.023 shows as 23.0 ms. A null text skips the
  // display check.
  const Row rows[] = {{L"Enabled", 1.0f, nullptr},          {L"Attack", 0.023f, L"23.0\u202Fms"},
                      {L"Release", 0.023f, L"23.0\u202Fms"}, {L"Mode", 1.0f, L"Peak"},
                      {L"Ratio", 2.0f, L"2.0:1"},            {L"Threshold", 1.0f, L"+0.00\u202FdB"},
                      {L"Makeup", 0.0f, L"0\u202F%"}};
  // An ASSERT, because the loop below relies on exactly seven parameters to match the seven rows.
  ASSERT_EQ(m.automatableParameterCount(), 7);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    auto p = m.automatableParameter(i);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getName(), rows[i].name);
    // Going through the raw mapper lets one table check switches, choices and floats alike,
    // whatever form their raw bits have.
    EXPECT_FLOAT_EQ(static_cast<float>(p->getRawMapper()->rawToDouble(p->getRawData())), rows[i].plain);
    if (rows[i].text != nullptr) {
      EXPECT_EQ(p->getDisplayText(), rows[i].text);
    }
  }
  // Compares addresses: host parameter 0 must be the very object the Defaults component holds, not
  // another one with equal values.
  EXPECT_EQ(m.automatableParameter(0).get(), &m.defaults().enabled);
  EXPECT_EQ(m.parameterCount(), 10);
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  EXPECT_EQ(m.inputSourceSlotCount(), 1);
  EXPECT_EQ(model(h).sidechain.selectedName(), L"Off");
  EXPECT_EQ(h.latency(), 0);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(d.id, kCode);
  EXPECT_EQ(d.modelVersion, 1050);
  EXPECT_EQ(d.auxInputChannels, 2);
  EXPECT_EQ(d.auxOutputChannels, 0);
  EXPECT_EQ(d.category, 2);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFFB9553Bu);
  EXPECT_EQ(std::wstring(d.displayName), L"Compressor");
  EXPECT_EQ(std::wstring(d.fullName), L"qRn Compressor");
}

TEST(CompressorModel, RatioTexts) {
  // Only 30 itself reads as infinite: 29.99 rounds to "30.0:1" but is still a finite ratio.
  const RatioFormatter<float> f;
  const struct {
    float value;
    const wchar_t* text;
  } shown[] = {{1.0f, L"1.0:1"}, {2.0f, L"2.0:1"}, {4.5f, L"4.5:1"}, {29.99f, L"30.0:1"}, {30.0f, L"Inf:1"}};
  for (const auto& c : shown) EXPECT_EQ(f.format(c.value), c.text) << c.value;
  // Case is ignored, a decimal comma is accepted and what follows the number may be missing. A
  // text without a number gives 0, below the range; the limit to 1 comes from the parameter's
  // setValue, not from the formatter.
  const struct {
    const wchar_t* text;
    float value;
  } parsed[] = {{L"Inf:1", 30.0f}, {L"inf", 30.0f}, {L"INFINITE", 30.0f}, {L"3:1", 3.0f}, {L"4:", 4.0f},
                {L"4", 4.0f},      {L"2,5:1", 2.5f}, {L"ratio", 0.0f}};
  for (const auto& c : parsed) EXPECT_FLOAT_EQ(f.parse(c.text), c.value) << c.text;

  // Normalised 1 is the infinite ratio; a text without a number clamps to 1:1.
  EffectHarness h(kCode);
  auto& m = model(h);
  m.ratio.setNormalized(1.0f, ChangeFlags::Interactive);
  EXPECT_EQ(m.ratio.getDisplayText(), L"Inf:1");
  m.ratio.setValue(f.parse(L"ratio"), ChangeFlags::Interactive);
  EXPECT_FLOAT_EQ(m.ratio.getValue(), 1.0f);
}

TEST(CompressorModel, ModeTexts) {
  EffectHarness h(kCode);
  const auto& f = *model(h).mode.getFormatter();
  // A text matches when it is a beginning of a mode's name in either case, so "pea" is Peak.
  // Longer texts such as "peak mode" don't match, and these, like the empty text, fall back to 0
  // (RMS).
  const struct {
    const wchar_t* text;
    std::int32_t value;
  } parsed[] = {{L"p", 1}, {L"PEAK", 1}, {L"pea", 1}, {L"f", 2}, {L"Fast", 2}, {L"r", 0}, {L"", 0}, {L"rmsx", 0},
                {L"peak mode", 0}};
  for (const auto& c : parsed) EXPECT_EQ(f.parse(c.text), c.value) << c.text;
  EXPECT_EQ(f.format(0), L"RMS");
  EXPECT_EQ(f.format(1), L"Peak");
  EXPECT_EQ(f.format(2), L"Fast");
  // A value outside the three modes gives an empty text.
  EXPECT_EQ(f.format(3), L"");
}

TEST(CompressorModel, SidechainOptionsPerHostKind) {
  const struct {
    std::int32_t kind;
    std::vector<std::wstring> names;
  } cases[] = {{HostVst2, {L"Off", L"INPUT 3+4"}},
               {HostVst3, {L"Off", L"INPUT 3+4"}},
               {HostAudioUnit, {L"Off", L"INPUT 3+4"}},
               {HostAax, {L"Off", L"Key Input"}},
               {HostKnotlet, {L"Off"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EffectHarness h(kCode, 44100.0f, 1, c.kind);
    const auto options = model(h).sidechain.options();
    ASSERT_TRUE(options);
    std::vector<std::wstring> names;
    for (const auto& o : *options) names.push_back(o.name);
    EXPECT_EQ(names, c.names);
    // The knotlet host offers "Off" alone, so there is no entry 1 to look at.
    if (names.size() == 2) {
      EXPECT_EQ((*options)[1].sourceId, 0);
      EXPECT_EQ((*options)[1].dspSource, 0);
    }
  }
}

TEST(CompressorModel, PresetHoldsSixValuesThenTheSidechain) {
  EffectHarness h(kCode);
  auto& m = model(h);
  m.attack.setValue(0.1f, ChangeFlags::Interactive);
  m.release.setValue(0.2f, ChangeFlags::Interactive);
  m.mode.setValue(CompressorConstants::Fast, ChangeFlags::Interactive);
  m.ratio.setValue(4.0f, ChangeFlags::Interactive);
  m.threshold.setValue(0.5f, ChangeFlags::Interactive);
  m.makeup.setValue(0.25f, ChangeFlags::Interactive);
  m.sidechain.select(0);
  const std::string preset = modelBlock(m, 2);
  // Presence word, Defaults "Enabled", then the six values.
  EXPECT_EQ(wordAt(preset, 4), 1u);
  EXPECT_EQ(wordAt(preset, 8), ParameterRawData::fromFloat(0.1f).bits);
  EXPECT_EQ(wordAt(preset, 12), ParameterRawData::fromFloat(0.2f).bits);
  EXPECT_EQ(wordAt(preset, 16), 2u);
  EXPECT_EQ(wordAt(preset, 20), ParameterRawData::fromFloat(4.0f).bits);
  EXPECT_EQ(wordAt(preset, 24), ParameterRawData::fromFloat(0.5f).bits);
  EXPECT_EQ(wordAt(preset, 28), ParameterRawData::fromFloat(0.25f).bits);
  // "Active modulations" follows at once: no meter is stored.
  EXPECT_EQ(wordAt(preset, 32), ParameterRawData::fromInt(m.globals().activeModulations.getValue()).bits);
  std::string tail;
  put(tail, 0);
  putText(tail, "INPUT 3+4");
  // After the presence word come 509 words: "Enabled", the six values and "Active modulations"
  // make 8, which leaves 501 before the sidechain. The tail is 4 + 4 + 9 = 17 bytes, so the block
  // has 4 + 2036 + 17 = 2057. A parameter added to the stored order changes this count.
  ASSERT_EQ(preset.size(), 4u + 509u * 4u + tail.size());
  EXPECT_EQ(preset.substr(preset.size() - tail.size()), tail);

  // A fresh model, so the values checked below can only have come from the block.
  EffectHarness other(kCode);
  ASSERT_TRUE(readBlock(other.model(), preset, kModelVersion, 2));
  EXPECT_FLOAT_EQ(model(other).ratio.getValue(), 4.0f);
  EXPECT_EQ(model(other).mode.getValue(), CompressorConstants::Fast);
  EXPECT_EQ(model(other).sidechain.selectedSourceId(), 0);
  EXPECT_EQ(model(other).sidechain.selectedDspSource(), 0);
}

// A preset block of an older version: the flattened order up to the slots' "Amount", where the
// versions up to 1003 also carry four bytes of the "Current Gain" meter.
std::string olderPreset(std::int32_t version, std::int32_t sidechainId, const std::string& sidechainName) {
  std::string b;
  put(b, 1);  // modulation configuration present
  put(b, 1);  // Defaults "Enabled"
  for (float v : {0.1f, 0.2f}) putFloat(b, v);
  put(b, CompressorConstants::Rms);
  for (float v : {8.0f, 0.25f, 0.5f}) putFloat(b, v);
  if (version <= 1003) putFloat(b, 123.0f);  // the meter's old value: skipped
  put(b, 0);                                 // "Active modulations"
  // A default slot supplies the source and target bits, so all 100 slots load as unchanged ones
  // with an amount of 0.
  ModulationEditorModel slot;
  for (int s = 0; s < 100; ++s) {
    put(b, slot.source.getRawData().bits);
    put(b, slot.target.getRawData().bits);
    putFloat(b, 0.0f);
  }
  put(b, static_cast<std::uint32_t>(sidechainId));
  putText(b, sidechainName);
  return b;
}

TEST(CompressorModel, OlderChunksSkipTheStoredMeterAndStayInStep) {
  // These lie on both sides of the change: 1000 and 1003 carry the meter's word, 1004 and 1038
  // don't. Skipping it for the wrong version would shift all that follows by four bytes, so the
  // sidechain and the exact-end check in readBlock would fail.
  for (std::int32_t version : {1000, 1003, 1004, 1038}) {
    SCOPED_TRACE(version);
    EffectHarness h(kCode);
    auto& m = model(h);
    // Both are moved off their defaults first; otherwise a load that left them untouched would
    // pass as well.
    m.defaults().locked.setValue(1, ChangeFlags::Interactive);
    m.globals().slot(4).curve.setNormalized(0.75f, ChangeFlags::Interactive);
    ASSERT_TRUE(readBlock(m, olderPreset(version, 0, "INPUT 3+4"), version, 2));
    EXPECT_FLOAT_EQ(m.attack.getValue(), 0.1f);
    EXPECT_FLOAT_EQ(m.release.getValue(), 0.2f);
    EXPECT_EQ(m.mode.getValue(), CompressorConstants::Rms);
    EXPECT_FLOAT_EQ(m.ratio.getValue(), 8.0f);
    EXPECT_FLOAT_EQ(m.threshold.getValue(), 0.25f);
    EXPECT_FLOAT_EQ(m.makeup.getValue(), 0.5f);
    EXPECT_EQ(m.sidechain.selectedSourceId(), 0);
    // Items the version did not carry return to their defaults.
    EXPECT_EQ(m.defaults().locked.getValue(), 0);
    EXPECT_EQ(m.globals().slot(4).curve.getValue(), m.globals().slot(4).curve.getDefaultValue());
  }
}

TEST(CompressorModel, UnknownStoredSidechainKeepsItsIdAndName) {
  EffectHarness h(kCode);
  auto& m = model(h);
  ASSERT_TRUE(readBlock(m, olderPreset(1038, 7, "Lane 7"), 1038, 2));
  EXPECT_EQ(m.sidechain.selectedSourceId(), 7);
  EXPECT_EQ(m.sidechain.selectedName(), L"Lane 7");
  // No source with id 7 is on offer, so the selection keeps its identity but resolves to no input
  // (-1).
  EXPECT_EQ(m.sidechain.selectedDspSource(), -1);
  auto& dsp = static_cast<CompressorDspModel&>(h.dspModel());
  EXPECT_EQ(dsp.sidechain.requested.load(), -1);
  // Written back as read.
  const std::string again = modelBlock(m, 2);
  std::string tail;
  put(tail, 7);
  putText(tail, "Lane 7");
  EXPECT_EQ(again.substr(again.size() - tail.size()), tail);
  // Once a host offers that id, it drives the detector.
  m.sidechain.setAvailableSources(
      boost::make_shared<const InputSourceOptions>(InputSourceOptions{{L"Lane 7", 7, 3, false}}));
  // The stored id 7 is matched with the new option, and the detector gets that option's block
  // index, 3, not the id.
  EXPECT_EQ(dsp.sidechain.requested.load(), 3);
}

TEST(CompressorModel, TruncatedChunksChangeNothing) {
  EffectHarness h(kCode);
  auto& m = model(h);
  m.ratio.setValue(6.0f, ChangeFlags::Interactive);
  m.sidechain.select(0);
  const std::string good = h.saveState();
  // The model now differs from `good` in both ratio and sidechain, so a load that applied even
  // part of a cut chunk would show up in the saved state.
  m.ratio.setValue(3.0f, ChangeFlags::Interactive);
  m.sidechain.select(-1);
  const std::string before = h.saveState();
  for (const std::string& bad : {good.substr(0, good.size() / 2), good.substr(0, good.size() - 3),
                                 good.substr(0, good.size() - 12), good.substr(0, 13), std::string()}) {
    EXPECT_FALSE(h.loadState(bad)) << bad.size();
    EXPECT_EQ(h.saveState(), before);
  }
  // The whole chunk still loads after the failed attempts, which shows that the cuts alone caused
  // the refusals.
  ASSERT_TRUE(h.loadState(good));
  EXPECT_FLOAT_EQ(m.ratio.getValue(), 6.0f);
  EXPECT_EQ(m.sidechain.selectedSourceId(), 0);
}

}  // namespace
}  // namespace corvessa::compressor
