// The Etchband EQ's model: parameters, texts, the band, reference and profile sub-models, state
// order with the curve blocks, descriptor and registration.
#include "GraphicEq.h"

#include <corvessa/runtime/Text.h>

#include <algorithm>
#include <cmath>

namespace corvessa::graphiceq {

namespace {

using effects::FlatLayout;

// Each range is first version, last version and level, with both ends included. When curve blocks
// are read, a range counts if its level is at least the context's, so level 2 covers contexts of
// level 1 and 2, and level 1 does not cover level 2.
const VersionRanges kFrom1002Presets{{1002, kModelVersion, 2}};
const VersionRanges kFrom1002States{{1002, kModelVersion, 1}};
const VersionRanges kFrom1003States{{1003, kModelVersion, 1}};
const VersionRanges kFrom1004States{{1004, kModelVersion, 1}};
const VersionRanges kFrom1023States{{1023, kModelVersion, 1}};

// Component numbers in the pre-order walk of the tree (0 the model, 102 Defaults).
constexpr int kFirstBandComponent = effects::kDefaultsComponent + 1;  // "Band A 1"
// With 31 bands per group, "Band A 1" is component 103 and "Band B 1" is 134. These numbers are
// used in the layout and in componentRecord; getComponent and rawComponent count children from 0
// instead.
constexpr int kReferenceNumber = kFirstBandComponent + 2 * kBands;    // 165
constexpr int kProfileNumber = kReferenceNumber + 1;                  // 166

template <typename T, typename... A>
boost::shared_ptr<const T> make(A&&... args) {
  return boost::shared_ptr<const T>(new T(std::forward<A>(args)...));
}

// Shared by the editor's and the DSP's bands, so both turn a stored value into the same gain. The
// DSP records keep only a raw pointer, so this object has to outlive them.
const auto kBandMapper = make<LinearMapper<float>>(-16.0f, 16.0f);
const auto kBandFormatter = make<RawFormatter<float>>(true, false, 2, L"dB");

}  // namespace

std::vector<effects::ParameterRow> withSharedRows(const EqualiserRows& s, std::vector<effects::ParameterRow> rows) {
  using namespace effects;
  using M = EqualiserEditorModel;
  using C = GraphicEqConstants;
  // Made on first use: the Tierband's table is built while its own file starts, which may come
  // before this file's objects are made.
  static const auto kMixMapper = make<LinearMapper<float>>(0.0f, 1.0f);
  // Being function statics, these are built once and then shared by every table that calls in
  // here.
  static const auto kMixFormatter = make<PercentFormatter<float>>(0, true);
  static const auto kMeterMapper = make<LinearMapper<float>>(0.0f, 200.0f);
  static const auto kMeterFormatter = make<DbFormatter<float>>(2, true);
  static const auto kEqModeMapper = make<EnumMapper<C::EqMode>>();
  static const auto kEqModeFormatter = make<EnumFormatter<C::EqMode>>(std::vector<std::wstring>{L"Left/Right", L"Mid/Side"});
  static const auto kFalloffMapper = make<EnumMapper<C::SpectrumFalloff>>();
  static const auto kFalloffFormatter =
      make<EnumFormatter<C::SpectrumFalloff>>(std::vector<std::wstring>{L"Off", L"Slow", L"Medium", L"Fast"});
  static const auto kSpectrumMapper = make<EnumMapper<C::SpectrumViewMode>>();
  static const auto kSpectrumFormatter = make<EnumFormatter<C::SpectrumViewMode>>(
      std::vector<std::wstring>{L"Exact", L"Semitone", L"1/3 Octave", L"Octave"});
  static const auto kConfigurationMapper = make<LinearMapper<std::int32_t>>(0, 1);
  static const auto kPlainInt = make<RawFormatter<std::int32_t>>(false, false, 3, L"");
  static const auto kGainMapper = make<LinearMapper<float>>(-30.0f, 30.0f);
  static const auto kDbFormatter = make<RawFormatter<float>>(true, false, 2, L"dB");
  // The axis values are plain decibels over -31.5..31.5 (an exponential mapping of a range
  // through zero has no logarithm to work with); two objects with the same constants.
  static const auto kYAxisMinMapper = make<LinearMapper<float>>(-31.5f, 31.5f);
  static const auto kYAxisMaxMapper = make<LinearMapper<float>>(-31.5f, 31.5f);
  static const auto kYAxisFormatter = make<RawFormatter<float>>(false, false, 3, L"");

  const Place beside = kBesideSubComponents;
  // Built apart from the others because its version ranges are optional: a null mixVersions leaves
  // the row with its own. Mix, EQ Mode and Gain take three host positions in a row, starting at
  // firstHost.
  ParameterRow mix = knob<&M::mix>(s.mix, L"Mix", 1.0f, kMixMapper, kMixFormatter, s.mixDescription)
                         .ownUnitsModulation().at(s.mixPlace).hostAt(s.firstHost);
  if (s.mixVersions != nullptr) mix.storedIn(*s.mixVersions);
  rows.insert(rows.end(), {
      mix,
      meter<&M::currentMsLeft>(s.mix + 1, L"Current MS Left", 0.0f, kMeterMapper, kMeterFormatter,
                               L"Displays the current output MS level.").at(beside),
      meter<&M::currentPeakLeft>(s.mix + 2, L"Current Peak Left", 0.0f, kMeterMapper, kMeterFormatter,
                                 L"Displays the current output peak level.").at(beside),
      meter<&M::currentMsRight>(s.mix + 3, L"Current MS Right", 0.0f, kMeterMapper, kMeterFormatter,
                                L"Displays the current output MS level.").at(beside),
      meter<&M::currentPeakRight>(s.mix + 4, L"Current Peak Right", 0.0f, kMeterMapper, kMeterFormatter,
                                  L"Displays the current output peak level.").at(beside),
      choice<&M::eqMode>(s.mix + 5, L"EQ Mode", C::MidSide, kEqModeMapper, kEqModeFormatter,
                         L"Switch between Left/Right and Mid/Side mode.")
          .fixed().at(beside, s.presets).hostAt(s.firstHost + 1),
      choice<&M::falloff>(s.mix + 6, L"Falloff", C::Medium, kFalloffMapper, kFalloffFormatter,
                          L"Adjusts falloff speed of the spectrum analyzer.")
          .fixed().persistence(1).at(beside, s.states).notAutomated(),
      choice<&M::spectrum>(s.mix + 7, L"Spectrum", C::ThirdOctave, kSpectrumMapper, kSpectrumFormatter,
                           L"Adjusts frequency resolution of the spectrum analyzer.")
          .fixed().persistence(1).at(beside, s.states).notAutomated(),
      choice<&M::configuration>(s.mix + 8, L"Configuration", 0, kConfigurationMapper, kPlainInt, L"")
          .fixed().persistence(1).ownUnitsModulation().at(beside, s.states).notAutomated(),
      knob<&M::gain>(s.mix + 9, L"Gain", 0.0f, kGainMapper, kDbFormatter, L"Master output gain adjustment.")
          .ownUnitsModulation().at(beside, s.presets).hostAt(s.firstHost + 2),
      // The axis defaults are the wrong way round for their names; stored states rely on them.
      knob<&M::yAxisMin>(s.yAxisMin, L"Y Axis Min", 31.5f, kYAxisMinMapper, kYAxisFormatter, L"")
          .fixed().persistence(1).at(Place::AfterLocked, s.axis).notAutomated(),
      knob<&M::yAxisMax>(s.yAxisMin + 1, L"Y Axis Max", -31.5f, kYAxisMaxMapper, kYAxisFormatter, L"")
          .fixed().persistence(1).at(Place::AfterLocked, s.axis).notAutomated(),
  });
  // The caller's own rows come first in the vector and the axis ids need not follow the others, so
  // the rows are put in id order. Rows with equal ids would keep the order they were added in.
  std::stable_sort(rows.begin(), rows.end(), [](const ParameterRow& a, const ParameterRow& b) { return a.id < b.id; });
  return rows;
}

namespace {

// The own parameters: all of them are the ones both equalisers share.
const effects::ParameterTable kTable({kModelVersion, 0, 1014, 1022, 1024}, kEqualiserOrder,
                                     withSharedRows({Mix, YAxisMin, effects::kMixDescription, 1, effects::Place::Front,
                                                     nullptr, kFrom1002Presets, kFrom1002States, kFrom1023States},
                                                    {}),
                                     1);
// withSharedRows numbers its rows by adding to s.mix and s.yAxisMin, while other code uses the
// named constants. If the enumeration changed, layout() would look for the wrong row as Gain.
static_assert(Gain == Mix + 9 && YAxisMax == YAxisMin + 1, "the shared rows' order");

// The table's order with the bands, the reference curve and the profile: group A's bands as the
// first version stored them, then (after "Gain") what later versions added.
const FlatLayout& layout() {
  // The first call walks kTable, so it must come after this file's objects are built; the model
  // constructors make that call.
  static const FlatLayout l = equaliserLayout(
      kTable, Gain,
      [](FlatLayout& f) {
        // Components 103 to 133, each with its single parameter 0, under the same ranges as the
        // table's ordinary stored parameters.
        for (int b = 0; b < kBands; ++b) f.component(kFirstBandComponent + b, 0, kTable.ranges().stored);
      },
      [](FlatLayout& f) {
        // Components 134 to 164 follow Gain instead of group A. Moving them next to their siblings
        // would change the order of stored values and misread existing states.
        for (int b = 0; b < kBands; ++b) f.component(kFirstBandComponent + kBands + b, 0, kFrom1002Presets);
        // Also in stored order, which is why the reference's second parameter comes after the
        // profile: it joined at 1004, the others at 1003. The profile's "Measuring" has a place
        // here but no version that stores it.
        f.component(kReferenceNumber, 0, kFrom1003States)
            .component(kProfileNumber, 0, kFrom1003States)
            .component(kProfileNumber, 1, kTable.ranges().none)
            .component(kReferenceNumber, 1, kFrom1004States);
      });
  return l;
}

// Class identifier bytes "qngeEtchbandEQ" and the version, as little-endian words.
const effects::EffectIdentity kIdentity{
    L"qnge", L"Etchband EQ", L"Etchband EQ", kModelVersion, 3, 0xFFF18781u, 2,
    {0x65676E71u, 0x68637445u, 0x646E6162u, 0x00025145u}};

// Null means that the version did not store the item: 1002 against kFrom1003States finds nothing,
// 1003 finds the range.
const VersionRange* findRange(const VersionRanges& ranges, std::int32_t version) {
  for (const VersionRange& r : ranges)
    if (r.firstVersion <= version && version <= r.lastVersion) return &r;
  return nullptr;
}

}  // namespace

// Third-octave centres around 1000 Hz at index 17. Index 0 gives about 19.7 Hz, index 20 gives
// 2000 Hz and index 30 about 20159 Hz.
float bandFrequency(float i) { return 1000.0f * std::exp2(i * 0.33333334f - 5.666667f); }

// The inverse of bandFrequency: 1000 Hz gives 17 and 2000 Hz gives 20. Results between bands are
// fractional, and the frequency must be above zero.
float bandPosition(float frequency) { return 3.0f * std::log2(frequency / 1000.0f) + 17.0f; }

// Counts the bands whose centre lies below half the sample rate. At 32000 Hz the limit of 16000 Hz
// sits at position 29, so bands 0 to 28 are used and the one exactly on the limit is left out. At
// 44100 Hz the position is about 30.4, which rounds up to all 31.
int bandCountFor(float sampleRate) {
  // Written as a negated comparison so that a NaN rate also gives no bands.
  if (!(sampleRate > 0.0f)) return 0;
  const float n = std::ceil(3.0f * std::log2(0.5f * sampleRate / 1000.0f) + 17.0f);
  if (!(n > 0.0f)) return 0;
  return n > static_cast<float>(kBands) ? kBands : static_cast<int>(n);
}

void getGraphicEqDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

BandEditorModel::BandEditorModel() {
  bandGain.init(L"Band Gain", 0.0f, kBandMapper, kBandFormatter, false, L"Gain for this frequency band.", false, 1, 2,
                true, true);
  bandGain.ownUnitsModulation = true;
  // The position in this list is the parameter number, so bandGain is 0 here just as in
  // BandDspModel::getParameter.
  parameters_ = {&bandGain};
}

ProfileEditorModel::ProfileEditorModel() {
  available.init(L"Available", 0, mappers::boolMapper(), formatters::emptyBool(), false, L"", false, 1, 1, true, true);
  measuring.init(L"Measuring", 0, mappers::boolMapper(), formatters::emptyBool(), false, L"", false, 1, 0, false, true);
  // Same order as ProfileDspModel::getParameter and the layout's entries for the profile: 0
  // available, 1 measuring.
  parameters_ = {&available, &measuring};
}

EqualiserEditorModel::EqualiserEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  reference.text.setPersistenceLevel(1);
  reference.text.setIndex(0);
}

// Derived constructors call this last, once their components have names and ranges. The table
// fills in the own parameters and a host list; a list passed in by the caller replaces the
// table's.
void EqualiserEditorModel::finishEqualiser(const effects::ParameterTable& table, const FlatLayout& layout,
                                           const std::vector<ParameterBase*>* host) {
  std::vector<ParameterBase*> own, tableHost;
  table.initEditor(*this, own, tableHost);
  finishEffect(std::move(own), host != nullptr ? *host : tableHost, layout);
}

// Repeats the table's placed rows in order and lets the callers add theirs at two points: after
// the Defaults' Minimized and after the gain. A callback runs only if its row is found, so a wrong
// gain id would silently drop everything that late adds.
FlatLayout equaliserLayout(const effects::ParameterTable& table, int gain, const std::function<void(FlatLayout&)>& early,
                           const std::function<void(FlatLayout&)>& late) {
  FlatLayout f(table.ranges());
  for (const FlatParameterRow& r : table.layout().rows()) {
    // An entry the table placed keeps its component, parameter and ranges.
    f.component(r.component, r.parameter, *r.ranges);
    if (r.component == effects::kDefaultsComponent && r.parameter == DefaultsDspModel::Minimized) early(f);
    if (r.component == effects::kOwnComponent && r.parameter == gain) late(f);
  }
  return f;
}

void EqualiserEditorModel::writeExtraStateItems(StateReadContext& context) { writeCurveBlocks(dataBlocks_, context); }

void EqualiserEditorModel::readExtraStateItems(StateReadContext& context) { readCurveBlocks(dataBlocks_, context); }

EqualiserDspModel::EqualiserDspModel(int ownParameters) : EffectDspModel(ownParameters) { reference.setModel(this); }

void EqualiserDspModel::finishEqualiser(const effects::ParameterTable& table, const FlatLayout& layout) {
  initRecords(table);
  finishEffect(layout);
}

GraphicEqEditorModel::GraphicEqEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EqualiserEditorModel(descriptor, context) {
  for (int g = 0; g < 2; ++g)
    for (int n = 1; n <= kBands; ++n) {
      BandEditorModel& b = band(g, n);
      b.setName((g == 0 ? L"Band A " : L"Band B ") + std::to_wstring(n));
      // The displayed name counts from 1, the index from 0: "Band B 31" has index 30.
      b.setIndex(n - 1);
    }
  reference.text.setVersionRanges(kFrom1003States);
  finishEqualiser(kTable, layout());
}

// Children are numbered globals 0, defaults 1, then 62 bands from 2 to 63, then the reference and
// the profile. An unknown number gives null here, where the DSP model throws.
EditorModelComponent* GraphicEqEditorModel::rawComponent(int i) {
  if (i == 0) return &globalsModel;
  if (i == 1) return &defaultsModel;
  if (i >= 2 && i < 2 + 2 * kBands) return &bands[static_cast<std::size_t>(i - 2)];
  if (i == kReferenceComponent) return &reference;
  if (i == kProfileComponent) return &profile;
  return nullptr;
}

void GraphicEqEditorModel::connectChildren() {
  EffectEditorModel::connectChildren();
  // Cleared first so that a second call doesn't list the blocks twice. The list holds plain
  // pointers to blocks owned by the model, so it has to be rebuilt whenever a block is replaced.
  // Its order, reference before profile, is the order of the records in the state.
  dataBlocks_.clear();
  for (CurveBlock* b : {referenceBlock.get(), profile.block.get()})
    if (b != nullptr) dataBlocks_.push_back(b);
}

// Blocks have persistence level 1, so a context of level 2 writes none of them.
void writeCurveBlocks(const std::vector<CurveBlock*>& blocks, StateReadContext& context) {
  for (CurveBlock* b : blocks)
    if (b->persistenceLevel >= context.level) b->writeState(context);
}

// Two questions decide each block: did that version store it at this level, and is it kept at this
// level. Stored and kept is read; stored but not kept is skipped, so that the next block starts at
// the right byte; neither leaves the block alone.
void readCurveBlocks(const std::vector<CurveBlock*>& blocks, StateReadContext& context) {
  for (CurveBlock* b : blocks) {
    const VersionRange* r = findRange(b->versionRanges, context.modelVersion);
    if (r != nullptr && r->level >= context.level) {
      if (b->persistenceLevel >= context.level) {
        b->readState(context);
      } else {
        // Not ours to keep at this level: step over the record.
        const std::int32_t length = readInt32(*context.in);
        // The record opens with its length in bytes, not counting the length itself; an empty
        // record has nothing more to skip.
        if (length > 0) context.in->ignore(length);
      }
    } else if (b->persistenceLevel >= context.level) {
      // Kept here but absent from the state, for example at version 1002: the block is emptied so
      // that the previous curve doesn't survive the load.
      b->clear();
    }
  }
}

BandDspModel::BandDspModel() {
  record.mapper = kBandMapper.get();
  record.smoothed = true;
}

DspParameter& BandDspModel::getParameter(int i) {
  if (i != 0) throw std::out_of_range("a band has one parameter");
  return record;
}

DspModelComponent& BandDspModel::getComponent(int) { throw std::out_of_range("a band has no components"); }

ProfileDspModel::ProfileDspModel() {
  available.mapper = &dspmappers::boolean();
  measuring.mapper = &dspmappers::boolean();
}

DspParameter& ProfileDspModel::getParameter(int i) {
  if (i == 0) return available;
  if (i == 1) return measuring;
  throw std::out_of_range("the profile has two parameters");
}

DspModelComponent& ProfileDspModel::getComponent(int) { throw std::out_of_range("the profile has no components"); }

// Children get their link to this model before finishEqualiser lays out the parameters.
GraphicEqDspModel::GraphicEqDspModel() : EqualiserDspModel(kOwnParameters) {
  profile.setModel(this);
  for (BandDspModel& b : bands) b.setModel(this);
  finishEqualiser(kTable, layout());
}

// Same child order as the editor's rawComponent; the two must change together.
DspModelComponent& GraphicEqDspModel::getComponent(int i) {
  if (i == 0) return getGlobals();
  if (i == 1) return getDefaults();
  if (i >= 2 && i < 2 + 2 * kBands) return bands[static_cast<std::size_t>(i - 2)];
  if (i == 2 + 2 * kBands) return reference;
  if (i == 3 + 2 * kBands) return profile;
  throw std::out_of_range("no such Etchband EQ component");
}

// Takes the layout's component numbers, so 134 leads to bands[31], which getComponent knows as
// child 33. Numbers outside the bands, reference and profile go to the base class.
DspParameter& GraphicEqDspModel::componentRecord(int component, int parameter) {
  if (component >= kFirstBandComponent && component < kReferenceNumber)
    return bands[static_cast<std::size_t>(component - kFirstBandComponent)].getParameter(parameter);
  if (component == kReferenceNumber) return reference.getParameter(parameter);
  if (component == kProfileNumber) return profile.getParameter(parameter);
  return EffectDspModel::componentRecord(component, parameter);
}

// Gives both models the same streams and curve blocks, so what one side writes the other can see
// without copying. The DSP's block pointers are set after the loop because the loop replaces the
// editor's.
void GraphicEqUnit::connectPeers(GraphicEqEditorModel& model, const boost::shared_ptr<GraphicEqDspModel>& dsp) {
  DisplayStreams streams{LevelStream::create(), FrameStream::create(), FrameStream::create()};
  model.streams = streams;
  dsp->streams = streams;
  for (boost::shared_ptr<CurveBlock>* target : {&model.referenceBlock, &model.profile.block}) {
    auto block = boost::make_shared<CurveBlock>();
    // These two settings decide in readCurveBlocks and writeCurveBlocks whether a block is part of
    // a state: level 1, from version 1003 on.
    block->persistenceLevel = 1;
    block->versionRanges = kFrom1003States;
    *target = block;
  }
  dsp->referenceBlock = model.referenceBlock;
  dsp->profile.block = model.profile.block;
}

bool registerGraphicEq() {
  // The static makes repeated calls harmless: the effect is registered on the first one and later
  // calls return the same result.
  static const bool registered = effects::registerEffect<GraphicEqUnit>();
  return registered;
}

namespace {
// Registers while the program or library loads. Objects in one file are initialised in order of
// definition, so kTable and kIdentity already exist at this point.
const bool kRegistered = registerGraphicEq();
}  // namespace

}  // namespace corvessa::graphiceq
