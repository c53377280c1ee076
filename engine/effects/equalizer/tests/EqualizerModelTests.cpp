// The Tierband EQ's parameter models: the filter section's parameters and texts, the plug-in's
// counts and orders, its texts, and the state body across versions and kinds.
#include "Equalizer.h"

#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/Text.h>

#include <gtest/gtest.h>

#include <sstream>

namespace corvessa::equalizer {
namespace {

// Builds an editor model and a DSP model and joins them as peers, so that a test can look at both
// sides of one parameter set. The host kind goes into both the descriptor and the context; the
// default is a plain VST2 host, and the last test passes HostKnotlet to get the other behaviour.
struct Models {
  explicit Models(std::int32_t hostKind = HostVst2) {
    PluginDescriptor d;
    getEqualizerDescriptor(d, hostKind);
    HostContext context;
    context.kind = hostKind;
    dsp = boost::make_shared<EqualizerDspModel>();
    editor = boost::make_shared<EqualizerEditorModel>(d, context);
    // The editor is handed a weak pointer to itself, so this can only happen once the shared
    // pointer owns it, not inside the model's constructor. The empty second pointer means that it
    // has no parent component.
    editor->attach(boost::weak_ptr<EditorModel>(editor), boost::weak_ptr<EditorModelComponent>());
    connectEqualizerPeers(*editor, *dsp);
    editor->connectChildren();
  }
  boost::shared_ptr<EqualizerDspModel> dsp;
  boost::shared_ptr<EqualizerEditorModel> editor;
};

// Writes the model's state to a byte string. The level picks the kind of state: the tests below
// use 1 for a whole state and 2 for a preset. The context carries only an output stream, so it
// serves for writing alone.
std::string body(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

// Reads bytes back as the given kind and version. The level has to be the one the bytes were
// written with, because it decides which values are in the stream. The version defaults to the
// current one; the test for old states passes 1000 instead.
void readBody(EditorModel& m, const std::string& bytes, std::int32_t level, std::int32_t version = kModelVersion) {
  std::istringstream in(bytes, std::ios::binary);
  StateReadContext ctx{6, version, &in, nullptr, level};
  m.readState(ctx, true);
}

// Pins what a user sees of one filter section: parameter order, defaults, mapping, texts and
// parsing. Section names count from 1 while indices count from 0, so index 31 is "Filter 32".
TEST(TierbandSection, ParametersTextsAndMappings) {
  Models models;
  FilterSectionEditorModel& s = models.editor->section(0);
  ASSERT_EQ(s.parameterCount(), 9);
  EXPECT_EQ(s.componentCount(), 0);
  EXPECT_EQ(s.dataSlotCount(), 0);
  const wchar_t* names[] = {L"Active", L"Enabled", L"Sort Order", L"Type", L"Roll-off", L"Cutoff", L"Q", L"Gain",
                            L"Stereo"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(s.parameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(s.active.getValue(), 0);
  EXPECT_EQ(s.enabled.getValue(), 1);
  EXPECT_EQ(s.rollOff.getValue(), 1);
  EXPECT_EQ(s.getName(), L"Filter 1");
  EXPECT_EQ(models.editor->section(31).getName(), L"Filter 32");
  EXPECT_EQ(models.editor->section(31).getIndex(), 31);
  // The default cutoff of 440 Hz lies at ln(440 / 20) / ln(20480 / 20) = 3.0910 / 6.9315 = 0.44594
  // of the knob's travel.
  EXPECT_NEAR(s.cutoff.getNormalized(), 0.44594f, 1e-4f);
  // The range spans a factor of 1024, so the middle of the knob is 20 * sqrt(1024) = 640 Hz. The
  // tolerance scales with the frequency, since a fixed one would be too loose at 20 Hz or too
  // tight at 20480 Hz.
  for (const auto& [n, hz] : {std::pair{0.0f, 20.0f}, {0.5f, 640.0f}, {1.0f, 20480.0f}})
    EXPECT_NEAR(s.cutoff.getMapper()->fromNormalized(n), hz, hz * 1e-4f);
  EXPECT_EQ(s.sortOrder.getMapper()->fromNormalized(1.0f), 100);
  // A value past the end of the range is clamped rather than refused: 101 is stored as 100.
  s.sortOrder.setValue(101, ChangeFlags::Interactive);
  EXPECT_EQ(s.sortOrder.getValue(), 100);
  EXPECT_EQ(s.q.getFormatter()->format(0.5f), L"50\u202F%");
  // The texts use the true minus sign U+2212 and the narrow space U+202F before the unit, so a
  // comparison with an ASCII hyphen or an ordinary space would fail.
  EXPECT_EQ(s.gain.getFormatter()->format(-6.0f), L"\u22126.00\u202FdB");
  EXPECT_EQ(s.rollOff.getFormatter()->format(6), L"72 dB/oct");
  // An index without a label formats as empty text instead of failing.
  EXPECT_EQ(s.rollOff.getFormatter()->format(8), L"");
  EXPECT_EQ(s.active.getFormatter()->format(1), L"");
  // Typed text may be the mere beginning of a label, as in "7" for the roll-off whose text is "72
  // dB/oct", index 6. Where several labels fit, the first one wins: "1" gives index 1 although
  // "18" is index 2. Empty text and text that fits no label, such as "x" or "mid", give 0.
  struct Parse {
    IntParameter* p;
    const wchar_t* text;
    std::int32_t value;
  } parses[] = {{&s.type, L"", 0},       {&s.type, L"x", 0},         {&s.type, L"h", 0},     {&s.type, L"high s", 5},
                {&s.type, L"LOW S", 3},  {&s.type, L"p", 4},         {&s.type, L"n", 2},     {&s.rollOff, L"1", 1},
                {&s.rollOff, L"18", 2},  {&s.rollOff, L"7", 6},      {&s.rollOff, L"9", 7},  {&s.rollOff, L"24 dB/oct", 3},
                {&s.stereo, L"A", 1},    {&s.stereo, L"b", 2},       {&s.stereo, L"s", 0},   {&s.stereo, L"mid", 0},
                {&s.enabled, L"on", 0}};
  for (const Parse& p : parses) EXPECT_EQ(p.p->getFormatter()->parse(p.text), p.value) << p.p->getName() << " " << p.text;
  EXPECT_TRUE(s.cutoff.modulatable && s.q.modulatable && s.gain.modulatable);
  EXPECT_FALSE(s.type.modulatable);
}

// A caller that walks a model's data blocks through the base interface finds the reference curve.
TEST(TierbandModel, BaseInterfaceReportsTheReferenceBlock) {
  Models models;
  const EditorModel& base = *models.editor;
  EXPECT_EQ(base.extraStateItemCount(), 1);
  // Compares addresses, so the block must be the very object the model holds and not an equal
  // copy.
  EXPECT_EQ(models.editor->dataBlock(0), models.editor->referenceBlock.get());
}

// Pins the two numberings of the parameters: the host's automation positions and the flat
// positions that the state follows. Saved states and host automation refer to these positions, so
// a failure here means that existing sessions would no longer line up.
TEST(TierbandModel, CountsAndOrders) {
  Models models;
  EqualizerEditorModel& m = *models.editor;
  EXPECT_EQ(m.parameterCount(), 18);
  EXPECT_EQ(m.componentCount(), 35);
  EXPECT_EQ(m.automatableParameterCount(), kHostParameterCount);
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  EXPECT_EQ(m.modulationConfigParameterCount(), 608);
  EXPECT_EQ(m.textSlotCount(), 1);
  EXPECT_EQ(m.flatDataSlotCount(), 2);
  EXPECT_EQ(m.dataBlockCount(), 1);
  EXPECT_EQ(m.modelVersion(), 1032);
  EXPECT_EQ(m.pluginId(), fourCharId("qteq"));
  EXPECT_EQ(models.dsp->getComponentCount(), 35);
  EXPECT_EQ(models.dsp->flatParameterCount(), kFlatParameterCount);

  // The first eight sections are laid out differently from the rest, with their stereo parameters
  // in a separate run. In the host order, section 7's gain is 2 + 7 * 5 + 4 = 41 and the eight
  // stereo values follow from 45; from section 8 on a section takes six places, so section 31's
  // stereo is 53 + 23 * 6 + 5 = 196. In the flat order section 7's gain is 408 + 7 * 8 + 7 = 471,
  // and section 31's stereo is 490 + 23 * 9 + 8 = 705.
  const struct {
    int position;
    ParameterBase* p;
  } host[] = {{0, &m.oversample},          {1, &m.defaults().enabled},     {2, &m.section(0).enabled},
              {6, &m.section(0).gain},      {41, &m.section(7).gain},       {42, &m.mix},
              {43, &m.eqMode},              {44, &m.gain},                  {45, &m.section(0).stereo},
              {53, &m.section(8).enabled},  {196, &m.section(31).stereo},   {197, &m.offset}},
    flat[] = {{0, &m.oversample},          {408, &m.section(0).active},    {471, &m.section(7).gain},
              {472, &m.mix},               {477, &m.eqMode},               {480, &m.configuration},
              {481, &m.gain},              {489, &m.section(7).stereo},    {490, &m.section(8).active},
              {705, &m.section(31).stereo}, {706, &m.reference.mode},      {707, &m.reference.stereo},
              {711, &m.defaults().locked}, {712, &m.offset},               {713, &m.yAxisMin},
              {716, &m.frequencyAxisMax},  {717, &m.globals().slot(0).curve}, {917, &m.defaults().parentGroup},
              {919, &m.performOversampling}, {920, &m.gto},                {925, &m.globals().monoLegato}};
  for (const auto& h : host) EXPECT_EQ(m.automatableParameter(h.position).get(), h.p) << "host " << h.position;
  for (const auto& f : flat) {
    EXPECT_EQ(&m.flatParameterRef(f.position), f.p) << "flat " << f.position;
    // The index stored in the parameter must agree with its place in the flat list, or code that
    // goes from a parameter back to its position would reach another one.
    EXPECT_EQ(f.p->index, f.position);
  }
  // The DSP side holds the same records at the same positions, all timed by "GTO".
  EXPECT_EQ(&models.dsp->flatParameter(490), &models.dsp->sections[8].records[Active]);
  EXPECT_EQ(&models.dsp->flatParameter(706), &models.dsp->reference.getParameter(0));
  EXPECT_TRUE(models.dsp->flatParameter(1).changesRouting);
  // Compares the address of the delay value, so a DSP parameter with its own equal copy would fail
  // too. ASSERT ends the test at the first mismatch instead of reporting hundreds.
  for (int i = 0; i < kFlatParameterCount; ++i)
    ASSERT_EQ(models.dsp->flatParameter(i).delay, &models.dsp->getParameter(Gto).value) << i;
  // An automation index of -1 marks a parameter that has a flat position but is not offered to the
  // host.
  EXPECT_EQ(m.section(3).active.automationIndex, -1);
  EXPECT_EQ(m.section(3).type.automationIndex, -1);
}

TEST(TierbandModel, DefaultsAndTexts) {
  Models models;
  EqualizerEditorModel& m = *models.editor;
  EXPECT_EQ(m.oversample.getValue(), EqualizerConstants::Auto);
  EXPECT_EQ(m.mix.getFormatter()->format(m.mix.getValue()), L"100\u202F%");
  // Peaks are stored as linear gain and shown in decibels: 20 * log10(0.5) = -6.02, and 20 *
  // log10(200) = +46.02.
  EXPECT_EQ(m.currentPeakLeft.getFormatter()->format(0.5f), L"\u22126.02\u202FdB");
  EXPECT_EQ(m.currentPeakLeft.getFormatter()->format(200.0f), L"+46.02\u202FdB");
  EXPECT_EQ(m.offset.getFormatter()->format(12.0f), L"+12.00\u202Fsemis");
  EXPECT_EQ(m.frequencyAxisMin.getFormatter()->format(m.frequencyAxisMin.getValue()), L"21000.000");
  EXPECT_EQ(m.yAxisMax.getFormatter()->format(m.yAxisMax.getValue()), L"\u221231.500");
  EXPECT_EQ(m.frequencyAxisMax.getValue(), 19.0f);
  EXPECT_EQ(m.frequencyAxisMin.getName(), L"Y Axis Min");
  EXPECT_FLOAT_EQ(m.yAxisMin.getNormalized(), 1.0f);
  // "AUTO" and "au" give the same choice, so case is ignored and the start of a label is enough.
  // Empty text and the unknown "q" fall back to 0.
  struct Parse {
    IntParameter* p;
    const wchar_t* text;
    std::int32_t value;
  } parses[] = {{&m.oversample, L"AUTO", 2}, {&m.oversample, L"au", 2}, {&m.oversample, L"x", 1},
                {&m.oversample, L"", 0},     {&m.oversample, L"q", 0},  {&m.spectrum, L"1/3", 2},
                {&m.spectrum, L"oct", 3},    {&m.falloff, L"f", 3},     {&m.eqMode, L"m", 1}};
  for (const Parse& p : parses) EXPECT_EQ(p.p->getFormatter()->parse(p.text), p.value) << p.text;
  // Both ends clamp: 121 becomes 120 here, and a gain of -31 becomes -30 below.
  m.offset.setValue(121.0f, ChangeFlags::Interactive);
  EXPECT_EQ(m.offset.getValue(), 120.0f);
  m.gain.setValue(-31.0f, ChangeFlags::Interactive);
  EXPECT_EQ(m.gain.getValue(), -30.0f);
}

// Moves a sample of parameters away from their defaults, so that a later read shows which ones it
// restored, reset or left alone. Sections 2 and 5 lie in the first eight and section 20 in the
// later group, which covers both layouts. Section 1 is left untouched because the oldest-version
// test checks a value it reads into that section.
void setEverything(EqualizerEditorModel& m) {
  m.oversample.setValue(0, ChangeFlags::Interactive);
  m.mix.setValue(0.5f, ChangeFlags::Interactive);
  m.offset.setValue(12.0f, ChangeFlags::Interactive);
  m.section(2).active.setValue(1, ChangeFlags::Interactive);
  m.section(2).type.setValue(FilterSectionConstants::Peak, ChangeFlags::Interactive);
  m.section(20).cutoff.setValue(1000.0f, ChangeFlags::Interactive);
  m.section(5).stereo.setValue(FilterSectionConstants::B, ChangeFlags::Interactive);
  // From here on the values belong to a whole state only; a preset neither carries nor changes
  // them.
  m.falloff.setValue(0, ChangeFlags::Interactive);
  m.frequencyAxisMin.setValue(500.0f, ChangeFlags::Interactive);
  m.reference.mode.setValue(2, ChangeFlags::Interactive);
  m.reference.text.setValue(L"pink", ChangeFlags::Interactive);
  // Written straight into the block's storage, unlike the parameters above, which go through
  // setValue.
  m.referenceBlock->values()[9] = 0.5f;
}

// Model a is the source and model b the reader. The preset is read first and the whole state
// second, so the values that the preset left alone are then seen to arrive.
TEST(TierbandModel, PresetsAndWholeStates) {
  Models a, b;
  setEverything(*a.editor);
  const std::string preset = body(*a.editor, 2);
  // Four bytes lead the body, followed by four bytes per parameter. The groups follow the flat
  // order: 64 is eight sections of eight, 8 their stereo values and 216 the other 24 sections of
  // nine. That makes 796 values and 4 + 3184 = 3188 bytes.
  EXPECT_EQ(preset.size(), 4u + 4u * (1 + 1 + 300 + 1 + 64 + 3 + 8 + 216 + 1 + 1 + 200));
  EqualizerEditorModel& m = *b.editor;
  // The source holds 0 here, so finding 1 again after the read proves that the preset left falloff
  // alone.
  m.falloff.setValue(1, ChangeFlags::Interactive);
  readBody(m, preset, 2);
  EXPECT_EQ(m.oversample.getValue(), 0);
  EXPECT_EQ(m.mix.getValue(), 0.5f);
  EXPECT_EQ(m.offset.getValue(), 12.0f);
  EXPECT_EQ(m.section(2).type.getValue(), FilterSectionConstants::Peak);
  EXPECT_EQ(m.section(20).cutoff.getValue(), 1000.0f);
  EXPECT_EQ(m.section(5).stereo.getValue(), FilterSectionConstants::B);
  EXPECT_EQ(m.falloff.getValue(), 1);
  EXPECT_EQ(m.reference.mode.getValue(), 1);

  const std::string whole = body(*a.editor, 1);
  readBody(m, whole, 1);
  EXPECT_EQ(m.falloff.getValue(), 0);
  EXPECT_EQ(m.frequencyAxisMin.getValue(), 500.0f);
  EXPECT_EQ(m.reference.mode.getValue(), 2);
  EXPECT_EQ(m.reference.text.value(), L"pink");
  EXPECT_EQ(m.referenceBlock->values()[9], 0.5f);
  // An all-zero block is the int32 0 and reads back as zeros.
  a.editor->referenceBlock->values()[9] = 0.0f;
  const std::string zero = body(*a.editor, 1);
  EXPECT_EQ(zero.size(), whole.size() - 65552u);
  // The reader still holds 0.5 at index 9 from the read before, so this shows that the short form
  // clears the block and does not merely skip it.
  readBody(m, zero, 1);
  EXPECT_EQ(m.referenceBlock->values()[9], 0.0f);
}

// Composes a version 1000 body by hand, since writeState in the helper writes the current version,
// and reads it over a model full of other values. Parameters that version 1000 did not have must
// come back as their defaults, not keep what the model held.
TEST(TierbandModel, OldestVersionResetsLaterParameters) {
  Models a, b;
  EqualizerEditorModel& source = *a.editor;
  source.section(1).cutoff.setValue(2000.0f, ChangeFlags::Interactive);
  for (std::int32_t kind : {1, 2}) {
    SCOPED_TRACE(kind);
    std::ostringstream out(std::ios::binary);
    // The body opens with an int32 ahead of the parameters, so the hand-made one needs it as well;
    // without it the reader would take the first parameter for it.
    writeInt32(out, 1);
    StateReadContext w{6, 1000, nullptr, &out, kind};
    for (int i = 0; i < source.flatParameterCount(); ++i) {
      ParameterBase& p = source.flatParameterRef(i);
      // A parameter is written if one of its ranges covers version 1000 and its level reaches the
      // kind being written. A range of level 2 goes into both kinds, a range of level 1 only into
      // the whole state, kind 1. The first range that covers the version decides, whether or not
      // it leads to a write.
      for (const VersionRange& r : *p.versionRanges)
        if (r.firstVersion <= 1000 && r.lastVersion >= 1000) {
          if (r.level >= kind) p.writeState(w);
          break;
        }
    }
    EqualizerEditorModel& m = *b.editor;
    // Runs again for each kind, because the model is shared by both rounds and the first one has
    // reset it.
    setEverything(m);
    readBody(m, out.str(), kind, 1000);
    EXPECT_EQ(m.section(1).cutoff.getValue(), 2000.0f);
    EXPECT_EQ(m.mix.getValue(), 1.0f);
    EXPECT_EQ(m.offset.getValue(), 0.0f);
    EXPECT_EQ(m.section(20).cutoff.getValue(), 440.0f);
    EXPECT_EQ(m.section(5).stereo.getValue(), FilterSectionConstants::Stereo);
    // Whole-state values follow only a whole state.
    EXPECT_EQ(m.falloff.getValue(), kind == 1 ? EqualizerConstants::Medium : 0);
    EXPECT_EQ(m.frequencyAxisMin.getValue(), kind == 1 ? 21000.0f : 500.0f);
    EXPECT_EQ(m.reference.text.value(), kind == 1 ? L"" : L"pink");
    EXPECT_EQ(m.referenceBlock->values()[9], kind == 1 ? 0.0f : 0.5f);
  }
}

// A model inside HostKnotlet neither writes the modulation configuration nor takes it from a
// state, while a plain one resets its own when it reads such a state.
TEST(TierbandModel, InsideAHostTheModulationConfigurationStaysWithTheHost) {
  Models hosted(HostKnotlet), plain;
  const std::string state = body(*hosted.editor, 1);
  // The leading int32 is 0 here, where the hand-made body in the test above starts with 1.
  EXPECT_EQ(state.substr(0, 4), std::string(4, '\0'));
  plain.editor->globals().slot(4).amount.setValue(0.5f, ChangeFlags::Interactive);
  // Taken after the amount is set, so the increase of one checked below comes from the read alone.
  const std::int32_t version = plain.editor->globals().modulationConfigurationVersion.getValue();
  readBody(*plain.editor, state, 1);
  EXPECT_EQ(plain.editor->globals().slot(4).amount.getValue(), 0.0f);
  EXPECT_EQ(plain.editor->globals().modulationConfigurationVersion.getValue(), version + 1);
  // The same state is now read by the hosted model, where both the amount and the version number
  // must stay as they were.
  hosted.editor->globals().slot(4).amount.setValue(0.5f, ChangeFlags::Interactive);
  const std::int32_t hostedVersion = hosted.editor->globals().modulationConfigurationVersion.getValue();
  readBody(*hosted.editor, state, 1);
  EXPECT_EQ(hosted.editor->globals().slot(4).amount.getValue(), 0.5f);
  EXPECT_EQ(hosted.editor->globals().modulationConfigurationVersion.getValue(), hostedVersion);
}

}  // namespace
}  // namespace corvessa::equalizer
