/*
 * Defines a proxy effect that leaves its audio untouched and exists for its parameters: mix, gain,
 * a time offset, macros and the shared globals and defaults. The editor model and the DSP model
 * each build a flat parameter list, and the two must agree position by position. Mappers are
 * shared statics because parameter records keep plain pointers to them. During processing only the
 * modulation routing is brought up to date.
 */
#include <corvessa/knotlets/HostProxy.h>

#include <cmath>
#include <stdexcept>

namespace corvessa::hostproxy {

namespace {

// The flat rows store the addresses of these, so they must stay objects of static lifetime.
const VersionRanges kNone{};
const VersionRanges kA{{0, kModelVersion, 2}};
const VersionRanges kB{{0, kModelVersion, 1}};
const VersionRanges kC{{1001, kModelVersion, 2}};
const VersionRanges kD{{1001, kModelVersion, 1}};
const VersionRanges kE{{1002, kModelVersion, 2}};

// Component numbers used in the flat rows: the model itself, the globals, the slots, the defaults,
// then the macros. Slots have the 100 numbers from 2 to 101; slot index 100 would collide with
// kDefaults. These are not the indices that rawComponent() takes.
enum : int { kModel = 0, kGlobals = 1, kFirstSlot = 2, kDefaults = 102, kFirstMacro = 103 };
enum : int { kMix = 0, kGain = 1, kGto = 2 };

constexpr float kMaxGain = 3.1622777f;  // +10 dB
constexpr float kGainOffset = 0.05f;

const boost::shared_ptr<const LinearMapper<float>>& unitMapper() {
  static const boost::shared_ptr<const LinearMapper<float>> m(new LinearMapper<float>(0.0f, 1.0f));
  return m;
}
// Also used by the DSP model, which keeps only its address; the static pointer holds the mapper
// alive for that.
const boost::shared_ptr<const ExponentialMapper<float>>& gainMapper() {
  static const boost::shared_ptr<const ExponentialMapper<float>> m(new ExponentialMapper<float>(0.0f, kMaxGain, kGainOffset));
  return m;
}
const boost::shared_ptr<const PercentFormatter<float>>& percentText() {
  static const boost::shared_ptr<const PercentFormatter<float>> f(new PercentFormatter<float>(0, true));
  return f;
}

// The order is a contract with the HostProxyDspModel constructor, which adds its parameters in the
// same sequence. Inserting or moving a row here without the same change there shifts all later
// indices, so that an index means different parameters on the two sides.
std::vector<FlatParameterRow> flatRows() {
  std::vector<FlatParameterRow> rows;
  rows.reserve(kFlatParameterCount);
  rows.push_back({kGlobals, 0, &kNone});
  rows.push_back({kGlobals, 1, &kA});
  for (int p : {2, 3, 4}) rows.push_back({kGlobals, p, &kNone});
  rows.push_back({kGlobals, 6, &kNone});  // "Modulation Source Maxed Out"
  // Four rows per slot after the six global ones: slot 2, parameter 1 sits at 6 + 2 * 4 + 1 = 15.
  for (int s = 0; s < GlobalsEditorModel::kSlots; ++s)
    for (int p = 0; p < 4; ++p) rows.push_back({kFirstSlot + s, p, p == 3 ? &kNone : &kA});
  const VersionRanges* defaults[] = {&kA, &kNone, &kB, &kB, &kNone, &kA};
  for (int p = 0; p < 6; ++p) rows.push_back({kDefaults, p, defaults[p]});
  for (int m = 0; m < kMacros; ++m) rows.push_back({kFirstMacro + m, 0, &kA});
  // Slot parameters 4 and 5 come after the macros, not beside 0 to 3; joining the two loops would
  // renumber everything after the first slot.
  for (int s = 0; s < GlobalsEditorModel::kSlots; ++s)
    for (int p = 4; p < 6; ++p) rows.push_back({kFirstSlot + s, p, &kC});
  rows.push_back({kDefaults, 6, &kD});   // "Parent Group"
  rows.push_back({kModel, kMix, &kE});
  rows.push_back({kModel, kGain, &kE});
  rows.push_back({kGlobals, 5, &kNone});  // "Highlighted modulation AUX source"
  rows.push_back({kModel, kGto, &kNone});
  for (int p = 7; p < 11; ++p) rows.push_back({kDefaults, p, &kNone});
  rows.push_back({kGlobals, 7, &kNone});  // "Mono Legato"
  return rows;
}

// Keeps the mapper's address, so the mapper must outlive the parameter. Current and base value
// start out equal.
void initFloatRecord(DspParameter& p, const RawParameterMapper& mapper, float value) {
  p.mapper = &mapper;
  p.normalizedOnly = true;
  p.modulatable = true;
  p.value = p.baseValue = ParameterRawData::fromFloat(value);
}

}  // namespace

void hostProxyInfo(PluginDescriptor& d, std::int32_t) {
  // Clears whatever the caller passed in, so fields not set below hold their defaults.
  d = PluginDescriptor{};
  d.displayName = L"Host Proxy";
  d.fullName = L"qRn Host Proxy";
  d.id = kId;
  d.modelVersion = kModelVersion;
  d.version = 0;
  d.isEffect = true;
  d.category = 9;
  // 4f 1a 12 1f ef 4b 3f 00 c1 f2 02 00 4b 0a 33 00, as four little-endian words.
  d.classId[0] = 0x1F121A4Fu;
  d.classId[1] = 0x003F4BEFu;
  d.classId[2] = 0x0002F2C1u;
  d.classId[3] = 0x00330A4Bu;
  d.productInfo.codeText = L"prox";
  d.productInfo.fullNameText = L"qRn Host Proxy";
  d.productInfo.nameText = L"Host Proxy";
  d.productInfo.presetTypeText = L"prox";
  d.productInfo.colour = static_cast<std::int32_t>(0xFFFF00FFu);
  d.productInfo.knotlet = true;
}

ProxyMacroModulationSourceEditorModel::ProxyMacroModulationSourceEditorModel() {
  value.init(L"Value", 0.0f, unitMapper(), percentText(), true, L"", true, 1, 2, true, true);
}

// The base class receives addresses of members that are constructed only after it; it may store
// them but must not use the objects yet.
HostProxyEditorModel::HostProxyEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EditorModel(&defaultsModel, &globalsModel, &gto, descriptor, context) {
  static const boost::shared_ptr<const DbFormatter<float>> db(new DbFormatter<float>(2, true));
  mix.init(L"Mix", 1.0f, unitMapper(), percentText(), true, L"", false, 1, 2, true, true);
  gain.init(L"Gain", 1.0f, gainMapper(), db, true, L"", false, 1, 2, true, true);
  initGlobalTimeOffsetParameter(gto);
  externalInput.setup(L"External Input", {{L"Off", -1, -1, true}}, 2);
  externalInput.select(kOuterExternalInput);
  externalInput.setVersionRanges(kA);
  for (int m = 0; m < kMacros; ++m) {
    macros[static_cast<std::size_t>(m)].setIndex(m);
    macros[static_cast<std::size_t>(m)].setName(L"Macro " + std::to_wstring(m + 1));
  }
  buildFlatList(flatRows());
  // Positions in this list: enabled at 0, macro m at 1 + m, then mix and gain.
  std::vector<ParameterBase*> automation{&defaultsModel.enabled};
  for (auto& m : macros) automation.push_back(&m.value);
  automation.push_back(&mix);
  automation.push_back(&gain);
  buildAutomationList(automation);
}

// An unknown index gives null here, whereas the DSP model's getParameter() throws.
ParameterBase* HostProxyEditorModel::rawParameter(int i) {
  switch (i) {
    case kMix: return &mix;
    case kGain: return &gain;
    case kGto: return &gto;
    default: return nullptr;
  }
}

// Index 0 is the globals, 1 the defaults, and macro m is 2 + m; the DSP model's getComponent()
// uses the same layout.
EditorModelComponent* HostProxyEditorModel::rawComponent(int i) {
  if (i == 0) return &globalsModel;
  if (i == 1) return &defaultsModel;
  if (i >= 2 && i < 2 + kMacros) return &macros[static_cast<std::size_t>(i - 2)];
  return nullptr;
}

ProxyMacroModulationSourceDspModel::ProxyMacroModulationSourceDspModel() {
  initFloatRecord(value, dspmappers::linear(0.0f, 1.0f), 0.0f);
}

DspModelComponent& ProxyMacroModulationSourceDspModel::getComponent(int) {
  throw std::out_of_range("a macro has no components");
}

// Ranges and starting values for mix and gain repeat those of the editor model, so both sides
// start in agreement.
HostProxyDspModel::HostProxyDspModel() {
  initFloatRecord(mix(), dspmappers::linear(0.0f, 1.0f), 1.0f);
  initFloatRecord(gain(), *gainMapper(), 1.0f);
  gto().mapper = &dspmappers::integer(0, 1048576);
  externalInput.init();

  // From here on the sequence must match flatRows() row for row. Global parameters 5 and 7 are
  // left out of this first run because they have later places in the list.
  for (int p : {0, 1, 2, 3, 4, 6}) addFlatParameter(globals_.getParameter(p));
  for (int r = 0; r < GlobalsDspModel::kRows; ++r)
    for (int p = 0; p < 4; ++p) addFlatParameter(globals_.row(r).getParameter(p));
  for (int p = 0; p < 6; ++p) addFlatParameter(defaults_.getParameter(p));
  for (auto& m : macros_) addFlatParameter(m.value);
  for (int r = 0; r < GlobalsDspModel::kRows; ++r)
    for (int p = 4; p < 6; ++p) addFlatParameter(globals_.row(r).getParameter(p));
  addFlatParameter(defaults_.getParameter(DefaultsDspModel::ParentGroup));
  addFlatParameter(mix());
  addFlatParameter(gain());
  addFlatParameter(globals_.getParameter(GlobalsDspModel::HighlightedModulationAuxSource));
  addFlatParameter(gto());
  for (int p = 7; p < 11; ++p) addFlatParameter(defaults_.getParameter(p));
  addFlatParameter(globals_.getParameter(GlobalsDspModel::MonoLegato));
  // Every parameter in the list, the time offset included, takes its delay from the time offset's
  // value. The loop has to follow the last addFlatParameter(), or later entries would be missed.
  for (int i = 0; i < flatParameterCount(); ++i) flatParameter(i).delay = &gto().value;
  flatParameter(0).changesRouting = true;
  finishParameters();
}

DspParameter& HostProxyDspModel::getParameter(int i) {
  if (i < 0 || i >= 3) throw std::out_of_range("the Host Proxy has three parameters");
  return own_[static_cast<std::size_t>(i)];
}

DspModelComponent& HostProxyDspModel::getComponent(int i) {
  if (i == 0) return globals_;
  if (i == 1) return defaults_;
  if (i >= 2 && i < 2 + kMacros) return macros_[static_cast<std::size_t>(i - 2)];
  throw std::out_of_range("no such Host Proxy component");
}

// Both slots live in the defaults component; this model only passes them on.
DataSlotDspBase& HostProxyDspModel::getDataSlot(int i) {
  if (i == 0) return defaults_.automationSlot();
  if (i == 1) return defaults_.masterDspSlot();
  throw std::out_of_range("the Host Proxy has two data slots");
}

InputSourceDsp& HostProxyDspModel::getInputSource(int i) {
  if (i != 0) throw std::out_of_range("the Host Proxy has one input source");
  return externalInput;
}

void HostProxyDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  reset();
}

void HostProxyDsp::processAudio(ProcessContext&) {
  // The audio passes unchanged; the nested host reads the values this block brought up to date.
  if (HostProxyDspModel* m = model()) {
    m->updateModulationRouting();
    // Read after the update, so that it records the routing version this block ended up with.
    lastRoutingGeneration_ = m->routingVersion();
  }
}

}  // namespace corvessa::hostproxy
