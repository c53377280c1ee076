// The Tierband EQ's parameter models: the filter section, the plug-in's own parameters and texts,
// the state order with the reference curve, and the DSP-side records.
#include "Equalizer.h"

namespace corvessa::equalizer {

namespace {

using effects::FlatLayout;

// The result is a pointer to const, so one mapper or formatter can serve all sections and both
// models without any of them changing it. The arguments go straight to the constructor of T.
template <typename T, typename... A>
boost::shared_ptr<const T> make(A&&... args) {
  return boost::shared_ptr<const T>(new T(std::forward<A>(args)...));
}

// All these ranges end at kModelVersion, so raising the version extends them without an edit here.
// What sets an entry apart is its start: a field that begins at 1003 is outside the range for a
// 1002 state.
const VersionRanges kFrom1001Presets{{1001, kModelVersion, 2}};
const VersionRanges kFrom1001States{{1001, kModelVersion, 1}};
const VersionRanges kFrom1002States{{1002, kModelVersion, 1}};
const VersionRanges kFrom1003States{{1003, kModelVersion, 1}};
const VersionRanges kFrom1020Presets{{1020, kModelVersion, 2}};
const VersionRanges kFrom1021States{{1021, kModelVersion, 1}};

constexpr int kFirstSectionComponent = effects::kDefaultsComponent + 1;     // "Filter 1"
// The layout and componentRecord use these numbers, with the reference curve directly after the
// last section. getComponent and rawComponent count differently: there the first section is index
// 2.
constexpr int kReferenceNumber = kFirstSectionComponent + kSections;        // 135

// --- section objects ---
const auto kActiveMapper = make<BoolMapper>();
const auto kActiveFormatter = make<BoolFormatter>(L"", L"");
const auto kEnabledMapper = make<BoolMapper>();
const auto kEnabledFormatter = make<BoolFormatter>(L"", L"");
const auto kSortOrderMapper = make<LinearMapper<std::int32_t>>(1, 100);
const auto kPlainInt = make<RawFormatter<std::int32_t>>(false, false, 3, L"");
const auto kTypeMapper = make<EnumMapper<FilterSectionConstants::Type>>();
// The labels carry no enumerator names; position is the only link, so this list has to follow the
// order of the enumeration. The same goes for the other label lists.
const auto kTypeFormatter = make<EnumFormatter<FilterSectionConstants::Type>>(
    std::vector<std::wstring>{L"High cut", L"Low cut", L"Notch", L"Low shelf", L"Peak", L"High shelf"});
const auto kOrderMapper = make<EnumMapper<FilterSectionConstants::Order>>();
const auto kOrderFormatter = make<EnumFormatter<FilterSectionConstants::Order>>(
    std::vector<std::wstring>{L"6 dB/oct", L"12 dB/oct", L"18 dB/oct", L"24 dB/oct", L"36 dB/oct", L"48 dB/oct",
                              L"72 dB/oct", L"96 dB/oct"});
// 20480 / 20 = 1024 = 2^10, so the range covers exactly ten octaves, or 120 semitones. The offset
// range below relies on this width.
const auto kCutoffMapper = make<ExponentialMapper<float>>(20.0f, 20480.0f);
const auto kCutoffFormatter = make<HzFormatter<float>>(false);
const auto kQMapper = make<LinearMapper<float>>(0.0f, 1.0f);
const auto kPercent = make<PercentFormatter<float>>(0, true);
const auto kGainMapper = make<LinearMapper<float>>(-30.0f, 30.0f);
const auto kDbFormatter = make<RawFormatter<float>>(true, false, 2, L"dB");
const auto kStereoMapper = make<EnumMapper<FilterSectionConstants::StereoMode>>();
const auto kStereoFormatter =
    make<EnumFormatter<FilterSectionConstants::StereoMode>>(std::vector<std::wstring>{L"Stereo", L"A", L"B"});

// --- plug-in objects ---
const auto kOversampleMapper = make<EnumMapper<EqualizerConstants::Oversample>>();
const auto kOversampleFormatter =
    make<EnumFormatter<EqualizerConstants::Oversample>>(std::vector<std::wstring>{L"Off", L"x2", L"Auto"});
const auto kPerformMapper = make<BoolMapper>();
const auto kPerformFormatter = make<BoolFormatter>(L"", L"");
// The span is 240 semitones, twice the 120 of the cutoff range. A modulation of a tenth of the
// range therefore moves a cutoff by one octave but the offset by 24 semitones, which is why the
// tooltip says to halve it.
const auto kOffsetMapper = make<LinearMapper<float>>(-120.0f, 120.0f);
const auto kOffsetFormatter = make<RawFormatter<float>>(true, false, 2, L"semis");
// The limits lie just outside the cutoff range of 20 to 20480. They are also the defaults of the
// two axis parameters, the minimum starting at 21000 and the maximum at 19, so a narrower range
// would leave those defaults outside it.
const auto kFrequencyAxisMinMapper = make<LinearMapper<float>>(19.0f, 21000.0f);
const auto kFrequencyAxisMaxMapper = make<LinearMapper<float>>(19.0f, 21000.0f);
const auto kFrequencyAxisMinFormatter = make<RawFormatter<float>>(false, false, 3, L"");
const auto kFrequencyAxisMaxFormatter = make<RawFormatter<float>>(false, false, 3, L"");

using M = EqualizerEditorModel;
using effects::choice;
using effects::knob;
using effects::Place;

// The own parameters; "Mix" to "Gain" and the level axis are the ones both equalisers share.
const effects::ParameterTable kTable(
    {kModelVersion, 0, 1011, 1019, 1022}, graphiceq::kEqualiserOrder,
    graphiceq::withSharedRows(
        {Mix, YAxisMin, L"Scales the effect of peak and shelf filters, to quickly tune the amount of EQ applied.", 2,
         graphiceq::kBesideSubComponents, &kFrom1001Presets, kFrom1001Presets, kFrom1001States, kFrom1021States},
        {
            choice<&M::oversample>(Oversample, L"Oversample", EqualizerConstants::Auto, kOversampleMapper,
                                   kOversampleFormatter,
                                   L"Oversamples the signal in order to achive a better filter response at high cutoffs.")
                .fixed().hostAt(1),
            choice<&M::performOversampling>(PerformOversampling, L"Perform Oversampling", 0, kPerformMapper,
                                            kPerformFormatter, L"")
                .fixed().persistence(0).notInEditor().at(graphiceq::kBeforeTimeOffset).notStored().notAutomated(),
            knob<&M::offset>(Offset, L"Offset", 0.0f, kOffsetMapper, kOffsetFormatter,
                             L"Adds a global offset to all filter cutoff frequencies, in semitones. This offset has "
                             L"double the range of most frequency settings, so halve modulations accordingly to match.")
                .ownUnitsModulation().at(Place::AfterLocked, kFrom1020Presets).hostAt(5),
            // Like the level axis, the frequency axis keeps its minimum default above its maximum
            // default; states rely on it.
            knob<&M::frequencyAxisMin>(FrequencyAxisMin, L"Y Axis Min", 21000.0f, kFrequencyAxisMinMapper,
                                       kFrequencyAxisMinFormatter, L"")
                .fixed().persistence(1).ownUnitsModulation().at(Place::AfterLocked, kFrom1021States).notAutomated(),
            knob<&M::frequencyAxisMax>(FrequencyAxisMax, L"Y Axis Max", 19.0f, kFrequencyAxisMaxMapper,
                                       kFrequencyAxisMaxFormatter, L"")
                .fixed().persistence(1).ownUnitsModulation().at(Place::AfterLocked, kFrom1021States).notAutomated(),
        }));
// withSharedRows is given only Mix and YAxisMin as positions, so the other shared parameters must
// follow them without gaps. An enumerator inserted between Mix and Gain stops the build here. Only
// the distances are checked: a swap between the two ends keeps them true.
static_assert(Gain == Mix + 9 && YAxisMax == YAxisMin + 1, "the shared rows' order");

// The table's order with the filter sections and the reference curve: the first eight sections
// as the first version stored them, then (after "Gain") what later versions added.
const FlatLayout& layout() {
  // Built once, on the first call, and then shared by the editor and DSP constructors, so both
  // sides work from the same order.
  static const FlatLayout l = graphiceq::equaliserLayout(
      kTable, Gain,
      [](FlatLayout& f) {
        // Stops at the section gain; the stereo fields of these eight sections come in the second
        // block.
        for (int s = 0; s < 8; ++s) f.component(kFirstSectionComponent + s, Active, SectionGain, kTable.ranges().stored);
      },
      [](FlatLayout& f) {
        // One stereo field for each of "Filter 1" to "Filter 8", all ahead of the first field of
        // "Filter 9". The fields of an early section are thus not contiguous, and merging the
        // loops would change the order of the state.
        for (int s = 0; s < 8; ++s) f.component(kFirstSectionComponent + s, StereoParameter, kFrom1001Presets);
        for (int s = 8; s < kSections; ++s)
          f.component(kFirstSectionComponent + s, Active, StereoParameter, kFrom1001Presets);
        // The two reference fields start at different versions: a 1002 state has field 0 but not
        // field 1.
        f.component(kReferenceNumber, 0, kFrom1002States).component(kReferenceNumber, 1, kFrom1003States);
      });
  return l;
}

// Class identifier bytes "qteqTierbandEQ" and the version, as little-endian words.
const effects::EffectIdentity kIdentity{
    L"qteq", L"Tierband EQ", L"Tierband EQ", kModelVersion, 3, 0xFF70C081u, 2,
    {0x71657471u, 0x72656954u, 0x646E6162u, 0x00025145u}};

}  // namespace

// The index is ignored, so every value yields the same descriptor.
void getEqualizerDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

// The defaults here are repeated as literals in FilterSectionDspModel; change both together, or
// the two sides start from different values.
FilterSectionEditorModel::FilterSectionEditorModel() {
  active.init(L"Active", 0, kActiveMapper, kActiveFormatter, false, L"", false, 1, 2, true, true);
  enabled.init(L"Enabled", 1, kEnabledMapper, kEnabledFormatter, false, L"", false, 1, 2, true, true);
  sortOrder.init(L"Sort Order", 1, kSortOrderMapper, kPlainInt, false, L"", false, 1, 2, true, true);
  // Set on the linearly mapped sort order, Q and gain. The cutoff, with its exponential mapper, is
  // left without it.
  sortOrder.ownUnitsModulation = true;
  type.init(L"Type", FilterSectionConstants::HighCut, kTypeMapper, kTypeFormatter, false,
            L"The type of filter. Select between low pass, band pass, high pass, notch, low shelf, peak and high "
            L"shelf filters.",
            false, 1, 2, true, true);
  rollOff.init(L"Roll-off", FilterSectionConstants::Order12, kOrderMapper, kOrderFormatter, false,
               L"The order of the filter, essentially controlling the steepness of the frequency cuts.", false, 1, 2,
               true, true);
  cutoff.init(L"Cutoff", 440.0f, kCutoffMapper, kCutoffFormatter, true, L"The filter cutoff frequency.", false, 1, 2,
              true, true);
  q.init(L"Q", 0.5f, kQMapper, kPercent, true,
         L"The filter Q setting. High values for Q will make the filter resonate at the cutoff frequency.", false, 1,
         2, true, true);
  q.ownUnitsModulation = true;
  gain.init(L"Gain", 0.0f, kGainMapper, kDbFormatter, true,
            L"The gain value for the low shelf, peak and high shelf filter types.", false, 1, 2, true, true);
  gain.ownUnitsModulation = true;
  stereo.init(L"Stereo", FilterSectionConstants::Stereo, kStereoMapper, kStereoFormatter, false,
              L"Which channel(s) the filter operates on.", false, 1, 2, true, true);
  // The order matches the DSP records, from Active to StereoParameter, so a position means the
  // same parameter on both sides. The pointers refer to members of this very object and are valid
  // only while it stays in place.
  parameters_ = {&active, &enabled, &sortOrder, &type, &rollOff, &cutoff, &q, &gain, &stereo};
}

EqualizerEditorModel::EqualizerEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EqualiserEditorModel(descriptor, context) {
  // Indices count from 0 and names from 1: section 0 is "Filter 1".
  for (int i = 0; i < kSections; ++i) {
    section(i).setIndex(i);
    section(i).setName(L"Filter " + std::to_wstring(i + 1));
  }
  reference.text.setVersionRanges(kFrom1002States);

  // The host list interleaves the sections' parameters with the own ones.
  std::vector<ParameterBase*> host{&oversample, &defaultsModel.enabled};
  // Five entries per section, starting at position 2: "Filter 1" takes 2 to 6 and "Filter 8" takes
  // 37 to 41. Active, sort order and type are not put in the list.
  for (int i = 0; i < 8; ++i) {
    FilterSectionEditorModel& s = section(i);
    host.insert(host.end(), {&s.enabled, &s.rollOff, &s.cutoff, &s.q, &s.gain});
  }
  host.insert(host.end(), {&mix, &eqMode, &gain});
  // Mix, mode and gain hold 42 to 44, so these stereo entries take 45 to 52. An entry inserted
  // anywhere earlier would shift everything behind it.
  for (int i = 0; i < 8; ++i) host.push_back(&section(i).stereo);
  // Later sections have six entries each, stereo included, from position 53 on.
  for (int i = 8; i < kSections; ++i) {
    FilterSectionEditorModel& s = section(i);
    host.insert(host.end(), {&s.enabled, &s.rollOff, &s.cutoff, &s.q, &s.gain, &s.stereo});
  }
  host.push_back(&offset);
  // The list is a local variable, so finishEqualiser has to be done with it before the constructor
  // returns.
  finishEqualiser(kTable, layout(), &host);
}

// An index outside the known components gives null, whereas the DSP counterpart throws.
EditorModelComponent* EqualizerEditorModel::rawComponent(int i) {
  if (i == 0) return &globalsModel;
  if (i == 1) return &defaultsModel;
  if (i >= 2 && i < 2 + kSections) return &sections[static_cast<std::size_t>(i - 2)];
  if (i == kReferenceComponent) return &reference;
  return nullptr;
}

void EqualizerEditorModel::connectChildren() {
  EffectEditorModel::connectChildren();
  // Clearing first keeps a repeated call from listing the block twice.
  dataBlocks_.clear();
  // The block is null until connectEqualizerPeers has run, and the list then stays empty. The list
  // holds a plain pointer while referenceBlock keeps the ownership, so after the block is replaced
  // this method must run again.
  if (referenceBlock) dataBlocks_.push_back(referenceBlock.get());
}

FilterSectionDspModel::FilterSectionDspModel() {
  // Integer, switch and enumeration records get a mapper and equal current and base values. Unlike
  // the float records below, they are not marked as smoothed or modulatable.
  const auto intRecord = [this](int i, const RawParameterMapper& mapper, std::int32_t value) {
    DspParameter& p = records[static_cast<std::size_t>(i)];
    p.mapper = &mapper;
    p.value = p.baseValue = ParameterRawData::fromInt(value);
  };
  const auto floatRecord = [this](int i, const RawParameterMapper& mapper, float value) {
    DspParameter& p = records[static_cast<std::size_t>(i)];
    p.mapper = &mapper;
    p.smoothed = p.modulatable = true;
    p.value = p.baseValue = ParameterRawData::fromFloat(value);
  };
  intRecord(Active, *kActiveMapper, 0);
  intRecord(Enabled, *kEnabledMapper, 1);
  intRecord(SortOrder, *kSortOrderMapper, 1);
  intRecord(Type, *kTypeMapper, FilterSectionConstants::HighCut);
  intRecord(RollOff, *kOrderMapper, FilterSectionConstants::Order12);
  floatRecord(Cutoff, *kCutoffMapper, 440.0f);
  floatRecord(Q, *kQMapper, 0.5f);
  floatRecord(SectionGain, *kGainMapper, 0.0f);
  intRecord(StereoParameter, *kStereoMapper, FilterSectionConstants::Stereo);
}

// A section is a leaf of the component tree, so any index is an error.
DspModelComponent& FilterSectionDspModel::getComponent(int) {
  throw std::out_of_range("a filter section has no components");
}

EqualizerDspModel::EqualizerDspModel() : EqualiserDspModel(kOwnParameters) {
  // Each section keeps a link back to its model, set before finishEqualiser runs.
  for (FilterSectionDspModel& s : sections) s.setModel(this);
  finishEqualiser(kTable, layout());
}

// Takes the same dense indices as rawComponent: 0 and 1 are the globals and defaults, and 5 is
// sections[3], "Filter 4".
DspModelComponent& EqualizerDspModel::getComponent(int i) {
  if (i == 0) return getGlobals();
  if (i == 1) return getDefaults();
  if (i >= 2 && i < 2 + kSections) return sections[static_cast<std::size_t>(i - 2)];
  if (i == 2 + kSections) return reference;
  throw std::out_of_range("no such Tierband EQ component");
}

// Takes the numbers used in the layout instead: kFirstSectionComponent + 3 also leads to
// sections[3]. Sections and reference are handled here because the base class receives only the
// numbers that remain.
DspParameter& EqualizerDspModel::componentRecord(int component, int parameter) {
  if (component >= kFirstSectionComponent && component < kReferenceNumber)
    return sections[static_cast<std::size_t>(component - kFirstSectionComponent)].getParameter(parameter);
  if (component == kReferenceNumber) return reference.getParameter(parameter);
  return EffectDspModel::componentRecord(component, parameter);
}

// Gives both models the same streams and the same curve block. Each call creates new ones and
// replaces what both sides held, so the models always have to be connected as a pair.
void connectEqualizerPeers(EqualizerEditorModel& model, EqualizerDspModel& dsp) {
  DisplayStreams streams{graphiceq::LevelStream::create(), graphiceq::FrameStream::create(),
                         graphiceq::FrameStream::create()};
  model.streams = streams;
  dsp.streams = streams;
  // Both models share ownership, so the block lives until the last of them lets go. Its settings
  // are filled in before either model receives it.
  auto block = boost::make_shared<CurveBlock>();
  block->persistenceLevel = 1;
  block->versionRanges = kFrom1002States;
  model.referenceBlock = block;
  dsp.referenceBlock = block;
}

}  // namespace corvessa::equalizer
