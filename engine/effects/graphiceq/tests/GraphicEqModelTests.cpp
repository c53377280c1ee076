// The Etchband EQ's model: counts and orders, texts, the state body with its curve blocks and
// reference text, and the older state versions.
#include "GraphicEq.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/Text.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace corvessa::graphiceq {
namespace {

// The analyser settings live in the user's data folder: this binary gets a folder of its own,
// set before anything asks for the data folder and removed when the binary ends.
std::string& dataHome() {
  // A function-local static is built on first use, so the path is ready even while kDataHome is
  // still being initialised. It is also complete before the exit handler is registered, so the
  // handler runs before the string is destroyed.
  static std::string dir;
  return dir;
}
// The lambda runs during static initialisation, where a failure cannot be reported as a test
// result. It is kept as false instead, and the first test asserts on it.
const bool kDataHome = [] {
  // mkdtemp replaces the six X characters in place, so it needs a writable string. Afterwards the
  // same string holds the real folder name, which is what gets stored and exported.
  std::string pattern = (std::filesystem::temp_directory_path() / "etchband-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  dataHome() = pattern;
  ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
  std::atexit([] {
    // The overload taking an error code does not report file system errors by throwing, which
    // matters because an exception leaving an exit handler ends the process abnormally.
    std::error_code ignored;
    std::filesystem::remove_all(dataHome(), ignored);
  });
  return true;
}();

using effects::testing::EffectHarness;

// Returns the bytes the model writes for one level: the tests use 1 for a whole state and 2 for a
// preset. The context carries no input stream, so this direction can only write.
std::string body(EditorModel& m, std::int32_t level, std::int32_t version = kModelVersion) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, version, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

// The counterpart of body(): level and version must match those the bytes were written with,
// because the body does not name its fields and the reader relies on both to know which values
// follow.
void readBody(EditorModel& m, const std::string& bytes, std::int32_t level, std::int32_t version = kModelVersion) {
  std::istringstream in(bytes, std::ios::binary);
  StateReadContext ctx{6, version, &in, nullptr, level};
  m.readState(ctx, true);
}

TEST(GraphicEqModel, CountsOrdersAndIdentity) {
  ASSERT_TRUE(kDataHome);
  ASSERT_TRUE(registerGraphicEq());
  EffectHarness h(kCode);
  GraphicEqEditorModel& m = h.modelAs<GraphicEqEditorModel>();
  EXPECT_EQ(m.parameterCount(), 13);
  EXPECT_EQ(m.componentCount(), 66);
  EXPECT_EQ(m.flatParameterCount(), 697);
  EXPECT_EQ(h.dspModel().getComponentCount(), 66);
  EXPECT_EQ(h.dspModel().getParameterCount(), 13);
  const wchar_t* host[] = {L"Mix", L"Enabled", L"EQ Mode", L"Gain"};
  ASSERT_EQ(m.automatableParameterCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), host[i]) << i;
  EXPECT_EQ(m.modelVersion(), 1034);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(d.id, kCode);
  EXPECT_EQ(d.modelVersion, 1034);
  EXPECT_EQ(std::wstring(d.displayName), L"Etchband EQ");
  EXPECT_EQ(d.category, 3);
  EXPECT_EQ(d.auxInputChannels, 2);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFFF18781u);
  EXPECT_EQ(h.latency(), 0);

  // The component tree and the flattened order.
  EXPECT_EQ(m.rawComponent(2)->getName(), L"Band A 1");
  EXPECT_EQ(m.rawComponent(32)->getName(), L"Band A 31");
  EXPECT_EQ(m.rawComponent(33)->getName(), L"Band B 1");
  // The index restarts in each bank and counts from 0: component 33 is "Band B 1", so component 63
  // is the 31st band of B and has index 30.
  EXPECT_EQ(m.rawComponent(63)->getIndex(), 30);
  // Spot checks at the edges of each run in the flattened order. Bank A fills 408 to 438 and bank
  // B 448 to 478, 31 gains each, with the meters, mode and gain between them. An inserted
  // parameter shifts the rows after it.
  struct Row {
    int position;
    ParameterBase* p;
  } rows[] = {{0, &m.mix},
              {1, &m.globals().modulationConfigurationVersion},
              {6, &m.globals().slot(0).source},
              {405, &m.globals().slot(99).multiplier},
              {406, &m.defaults().enabled},
              {407, &m.defaults().minimized},
              {408, &m.band(0, 1).bandGain},
              {438, &m.band(0, 31).bandGain},
              {439, &m.currentMsLeft},
              {442, &m.currentPeakRight},
              {443, &m.eqMode},
              {446, &m.configuration},
              {447, &m.gain},
              {448, &m.band(1, 1).bandGain},
              {478, &m.band(1, 31).bandGain},
              {479, &m.reference.mode},
              {480, &m.profile.available},
              {481, &m.profile.measuring},
              {482, &m.reference.stereo},
              {487, &m.yAxisMin},
              {488, &m.yAxisMax},
              {489, &m.globals().slot(0).curve},
              {688, &m.globals().slot(99).enabled},
              {689, &m.defaults().parentGroup},
              {691, &m.gto},
              {696, &m.globals().monoLegato}};
  // Addresses are compared, not values, since many parameters hold equal defaults and a swapped
  // pair would otherwise go unnoticed.
  for (const Row& r : rows) EXPECT_EQ(&m.flatParameterRef(r.position), r.p) << r.position;
  // The four output meters beside "Mix", each with its name and the text that says what it shows.
  struct Meter {
    int position;
    ParameterBase* p;
    const wchar_t* name;
    const wchar_t* description;
  } meters[] = {{439, &m.currentMsLeft, L"Current MS Left", L"Displays the current output MS level."},
                {440, &m.currentPeakLeft, L"Current Peak Left", L"Displays the current output peak level."},
                {441, &m.currentMsRight, L"Current MS Right", L"Displays the current output MS level."},
                {442, &m.currentPeakRight, L"Current Peak Right", L"Displays the current output peak level."}};
  for (const Meter& x : meters) {
    EXPECT_EQ(&m.flatParameterRef(x.position), x.p) << x.position;
    EXPECT_EQ(x.p->getName(), x.name) << x.position;
    EXPECT_EQ(x.p->getDescription(), x.description) << x.position;
  }
  // The DSP side mirrors the same records at the same positions.
  auto& dsp = dynamic_cast<GraphicEqDspModel&>(h.dspModel());
  // The DSP side keeps both banks in one array of 62, so bank A starts at bands[0] and the last
  // gain of bank B, position 478, is bands[61].
  EXPECT_EQ(&dsp.flatParameter(408), &dsp.bands[0].record);
  EXPECT_EQ(&dsp.flatParameter(478), &dsp.bands[61].record);
  EXPECT_EQ(&dsp.flatParameter(479), &dsp.reference.getParameter(0));
  EXPECT_EQ(&dsp.flatParameter(481), &dsp.profile.measuring);
  EXPECT_TRUE(dsp.flatParameter(1).changesRouting);
}

// A caller that walks a model's data blocks through the base interface finds the reference curve
// and the measured profile.
TEST(GraphicEqModel, BaseInterfaceReportsTheReferenceAndProfileBlocks) {
  // Registration must also report success when an earlier test in the same process has already
  // done it.
  ASSERT_TRUE(registerGraphicEq());
  EffectHarness h(kCode);
  const EditorModel& base = h.model();
  EXPECT_EQ(base.extraStateItemCount(), 2);
  GraphicEqEditorModel& m = h.modelAs<GraphicEqEditorModel>();
  EXPECT_EQ(m.dataBlock(0), m.referenceBlock.get());
  EXPECT_EQ(m.dataBlock(1), m.profile.block.get());
}

TEST(GraphicEqModel, EnumAndNumberTexts) {
  EffectHarness h(kCode);
  GraphicEqEditorModel& m = h.modelAs<GraphicEqEditorModel>();
  // Values are held as float for both kinds of parameter; the loop casts them back to an integer
  // for the enum rows, so those must be whole numbers.
  struct Format {
    ParameterBase* p;
    float value;
    const wchar_t* text;
  } formats[] = {{&m.gain, 3.0f, L"+3.00\u202FdB"},
                 {&m.mix, 0.5f, L"50\u202F%"},
                 {&m.currentMsLeft, 0.0f, L"\u2212Inf dB"},
                 {&m.band(0, 4).bandGain, -2.5f, L"\u22122.50\u202FdB"},
                 {&m.eqMode, 1.0f, L"Mid/Side"},
                 {&m.eqMode, 0.0f, L"Left/Right"},
                 {&m.falloff, 3.0f, L"Fast"},
                 {&m.spectrum, 2.0f, L"1/3 Octave"},
                 {&m.yAxisMin, 31.5f, L"31.500"}};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.p->getName());
    // The formatter's argument type depends on the parameter class, so the cast picks the branch.
    // A row must be a FloatParameter or an IntParameter, as the second branch uses its cast
    // unchecked.
    if (auto* fp = dynamic_cast<FloatParameter*>(f.p))
      EXPECT_EQ(fp->getFormatter()->format(f.value), f.text);
    else
      EXPECT_EQ(dynamic_cast<IntParameter*>(f.p)->getFormatter()->format(static_cast<std::int32_t>(f.value)), f.text);
  }
  // Parsing accepts a leading part of a choice and ignores case: "m" gives Mid/Side (1) and "LEFT"
  // gives Left/Right (0). Text that matches no choice, such as "zzz", gives 0.
  struct Parse {
    IntParameter* p;
    const wchar_t* text;
    std::int32_t value;
  } parses[] = {{&m.eqMode, L"m", 1},       {&m.eqMode, L"LEFT", 0},     {&m.falloff, L"o", 0},
                {&m.falloff, L"me", 2},     {&m.spectrum, L"o", 3},      {&m.spectrum, L"1", 2},
                {&m.spectrum, L"", 0},      {&m.spectrum, L"zzz", 0},    {&m.spectrum, L"Semi", 1}};
  for (const Parse& p : parses) EXPECT_EQ(p.p->getFormatter()->parse(p.text), p.value) << p.p->getName();
  EXPECT_EQ(m.spectrum.getFormatter()->format(7), L"");
  // The axis defaults are reversed relative to their names, and their normalised form is finite.
  EXPECT_EQ(m.yAxisMin.getValue(), 31.5f);
  EXPECT_EQ(m.yAxisMax.getValue(), -31.5f);
  // The two defaults sit at opposite ends of the same scale: 31.5 normalises to 1 and -31.5 to 0.
  EXPECT_FLOAT_EQ(m.yAxisMin.getNormalized(), 1.0f);
  EXPECT_FLOAT_EQ(m.yAxisMax.getNormalized(), 0.0f);
}

// A whole state with every kind of stored value away from its default.
void setEverything(GraphicEqEditorModel& m) {
  m.mix.setValue(0.25f, ChangeFlags::Interactive);
  m.gain.setValue(-4.0f, ChangeFlags::Interactive);
  m.eqMode.setValue(0, ChangeFlags::Interactive);
  m.band(0, 3).bandGain.setValue(5.5f, ChangeFlags::Interactive);
  m.band(1, 29).bandGain.setValue(-7.0f, ChangeFlags::Interactive);
  m.falloff.setValue(0, ChangeFlags::Interactive);
  m.spectrum.setValue(3, ChangeFlags::Interactive);
  m.yAxisMin.setValue(12.0f, ChangeFlags::Interactive);
  m.yAxisMax.setValue(-6.0f, ChangeFlags::Interactive);
  m.reference.mode.setValue(2, ChangeFlags::Interactive);
  m.reference.stereo.setValue(1, ChangeFlags::Interactive);
  m.profile.available.setValue(1, ChangeFlags::Interactive);
  m.reference.text.setValue(L"kick \u00E9tude", ChangeFlags::Interactive);
  // The blocks are edited directly as float arrays, not through setValue. One non-zero float is
  // enough to make a block be written in full.
  m.referenceBlock->values()[0] = 0.5f;
  // A record of 65552 bytes holds 16388 floats, so index 16387 is the last one; a copy that stops
  // short would lose it.
  m.profile.block->values()[16387] = -1.0f;
}

TEST(GraphicEqModel, WholeStateRestoresEveryStoredValue) {
  EffectHarness a(kCode), b(kCode);
  setEverything(a.modelAs<GraphicEqEditorModel>());
  const std::string whole = body(a.model(), 1);
  GraphicEqEditorModel& m = b.modelAs<GraphicEqEditorModel>();
  // Taken before the read, because the check at the end is relative to the receiver's own counter.
  const std::int32_t version = m.globals().modulationConfigurationVersion.getValue();
  readBody(m, whole, 1);
  EXPECT_EQ(m.mix.getValue(), 0.25f);
  EXPECT_EQ(m.gain.getValue(), -4.0f);
  EXPECT_EQ(m.eqMode.getValue(), 0);
  EXPECT_EQ(m.band(0, 3).bandGain.getValue(), 5.5f);
  EXPECT_EQ(m.band(1, 29).bandGain.getValue(), -7.0f);
  EXPECT_EQ(m.falloff.getValue(), 0);
  EXPECT_EQ(m.spectrum.getValue(), 3);
  EXPECT_EQ(m.yAxisMin.getValue(), 12.0f);
  EXPECT_EQ(m.yAxisMax.getValue(), -6.0f);
  EXPECT_EQ(m.reference.mode.getValue(), 2);
  EXPECT_EQ(m.reference.stereo.getValue(), 1);
  EXPECT_EQ(m.profile.available.getValue(), 1);
  EXPECT_EQ(m.reference.text.value(), L"kick \u00E9tude");
  EXPECT_EQ(m.referenceBlock->values()[0], 0.5f);
  EXPECT_EQ(m.profile.block->values()[16387], -1.0f);
  // Restoring the block counts as a single change, however many floats it holds.
  EXPECT_EQ(m.referenceBlock->changeCount(), 1);
  // A whole-state read leaves the counter one above its earlier value, so a change of modulation
  // setup can be noticed.
  EXPECT_EQ(m.globals().modulationConfigurationVersion.getValue(), version + 1);
}

TEST(GraphicEqModel, PresetLeavesWholeStateValuesAlone) {
  EffectHarness a(kCode), b(kCode);
  setEverything(a.modelAs<GraphicEqEditorModel>());
  const std::string preset = body(a.model(), 2);
  // One leading word and 568 four-byte values make 2276 bytes. A whole state has 579 values, so 11
  // of them are left out of a preset.
  EXPECT_EQ(preset.size(), 4u + 568u * 4u);  // no blocks, no text
  GraphicEqEditorModel& m = b.modelAs<GraphicEqEditorModel>();
  // The receiver gets values that differ from the source's 0 and 3. If the preset carried these
  // fields, or reset them, the checks below would not find 1.
  m.falloff.setValue(1, ChangeFlags::Interactive);
  m.spectrum.setValue(1, ChangeFlags::Interactive);
  m.referenceBlock->values()[7] = 2.0f;
  readBody(m, preset, 2);
  EXPECT_EQ(m.band(0, 3).bandGain.getValue(), 5.5f);
  EXPECT_EQ(m.eqMode.getValue(), 0);
  EXPECT_EQ(m.falloff.getValue(), 1);
  EXPECT_EQ(m.spectrum.getValue(), 1);
  // The source had mode 2, so finding 1 here shows that the mode did not travel with the preset.
  EXPECT_EQ(m.reference.mode.getValue(), 1);
  EXPECT_EQ(m.referenceBlock->values()[7], 2.0f);
}

TEST(GraphicEqModel, CurveBlocksAreWrittenCompactlyWhenZero) {
  EffectHarness h(kCode);
  GraphicEqEditorModel& m = h.modelAs<GraphicEqEditorModel>();
  const std::string zero = body(m, 1);
  // Parameters, then the two blocks as int32 0 each, then the empty reference text.
  ASSERT_EQ(zero.size(), 4u + 579u * 4u + 4u + 4u + 4u);
  EXPECT_EQ(zero.substr(zero.size() - 12), std::string(12, '\0'));
  m.referenceBlock->values()[100] = 1.0f;
  const std::string one = body(m, 1);
  // The length word is present in both forms, so the size grows by the payload alone: 2332 bytes
  // become 67884.
  EXPECT_EQ(one.size(), zero.size() + 65552u);
  const std::size_t at = 4u + 579u * 4u;
  std::istringstream in(one.substr(at, 4), std::ios::binary);
  EXPECT_EQ(readInt32(in), 65552);

  // A record of another length is skipped and zeroes the block; the rest of the state still reads.
  std::string odd = zero.substr(0, at);
  std::ostringstream tail(std::ios::binary);
  // The reference block's record claims 8 bytes and carries two words. A reader that did not step
  // over them would take 0x11111111 as the next block's length and lose the text.
  writeInt32(tail, 8);
  writeInt32(tail, 0x11111111);
  writeInt32(tail, 0x22222222);
  writeInt32(tail, 0);
  writeStringToStream(L"after", tail);
  odd += tail.str();
  readBody(m, odd, 1);
  // This float was set to 1 above, so 0 proves the mismatched record cleared the block and did not
  // just leave it alone.
  EXPECT_EQ(m.referenceBlock->values()[100], 0.0f);
  EXPECT_EQ(m.reference.text.value(), L"after");
}

TEST(GraphicEqModel, OldestWholeStateResetsLaterValues) {
  EffectHarness a(kCode), b(kCode);
  GraphicEqEditorModel& source = a.modelAs<GraphicEqEditorModel>();
  source.mix.setValue(0.75f, ChangeFlags::Interactive);
  source.band(0, 10).bandGain.setValue(3.0f, ChangeFlags::Interactive);
  // A version 1001 body: the presence word and the values whose ranges start at 0, in order.
  std::ostringstream out(std::ios::binary);
  writeInt32(out, 1);
  StateReadContext w{6, 1001, nullptr, &out, 1};
  // Walking the flattened order gives the byte order the reader expects. A parameter may have
  // several version ranges, and the break makes sure it is written once.
  for (int i = 0; i < source.flatParameterCount(); ++i) {
    ParameterBase& p = source.flatParameterRef(i);
    for (const VersionRange& r : *p.versionRanges)
      if (r.firstVersion <= 1001 && r.lastVersion >= 1001) {
        p.writeState(w);
        break;
      }
  }
  EXPECT_EQ(out.str().size(), 4u + 335u * 4u);

  GraphicEqEditorModel& m = b.modelAs<GraphicEqEditorModel>();
  // The receiver starts with non-default values, so those missing from the old body must be
  // actively reset to pass; a fresh model would pass without any reset.
  setEverything(m);
  readBody(m, out.str(), 1, 1001);
  EXPECT_EQ(m.mix.getValue(), 0.75f);
  EXPECT_EQ(m.band(0, 10).bandGain.getValue(), 3.0f);
  EXPECT_EQ(m.band(0, 3).bandGain.getValue(), 0.0f);
  EXPECT_EQ(m.eqMode.getValue(), GraphicEqConstants::MidSide);
  EXPECT_EQ(m.falloff.getValue(), GraphicEqConstants::Medium);
  EXPECT_EQ(m.spectrum.getValue(), GraphicEqConstants::ThirdOctave);
  EXPECT_EQ(m.configuration.getValue(), 0);
  EXPECT_EQ(m.gain.getValue(), 0.0f);
  EXPECT_EQ(m.band(1, 29).bandGain.getValue(), 0.0f);
  EXPECT_EQ(m.yAxisMin.getValue(), 31.5f);
  EXPECT_EQ(m.yAxisMax.getValue(), -31.5f);
  EXPECT_EQ(m.profile.available.getValue(), 0);
  EXPECT_EQ(m.reference.mode.getValue(), 1);
  EXPECT_EQ(m.referenceBlock->values()[0], 0.0f);
  EXPECT_EQ(m.profile.block->values()[16387], 0.0f);
  EXPECT_EQ(m.reference.text.value(), L"");
}

TEST(GraphicEqModel, InsideAHostTheModulationConfigurationStaysWithTheHost) {
  EffectHarness h(kCode, 44100.0f, 1, HostKnotlet);
  GraphicEqEditorModel& m = h.modelAs<GraphicEqEditorModel>();
  const std::string preset = body(m, 2);
  // The leading word is 0 here, where the version 1001 body above wrote 1: no modulation values
  // follow it.
  EXPECT_EQ(preset.substr(0, 4), std::string(4, '\0'));
  // 501 values drop out of the preset, which leaves 67 values and 272 bytes in total.
  EXPECT_EQ(preset.size(), 4u + (568u - 501u) * 4u);
  m.globals().slot(2).amount.setValue(0.5f, ChangeFlags::Interactive);
  // Read after the slot is edited, so that only an effect of readBody can make the last check
  // fail.
  const std::int32_t version = m.globals().modulationConfigurationVersion.getValue();
  readBody(m, preset, 2);
  EXPECT_EQ(m.globals().slot(2).amount.getValue(), 0.5f);
  EXPECT_EQ(m.globals().modulationConfigurationVersion.getValue(), version);
}

}  // namespace
}  // namespace corvessa::graphiceq
