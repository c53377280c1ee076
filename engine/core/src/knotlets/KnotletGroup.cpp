#include <corvessa/knotlets/KnotletGroup.h>

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/dsp/ProcessContext.h>

#include <stdexcept>

namespace corvessa::knotletgroup {

namespace {

// Which model versions hold each item, and at which level.
const VersionRanges kNone{};
const VersionRanges kA{{0, kModelVersion, 2}};
const VersionRanges kB{{0, kModelVersion, 1}};

enum : int { kModel = 0, kGlobals = 1, kFirstSlot = 2, kDefaults = 102 };

std::vector<FlatParameterRow> flatRows() {
  std::vector<FlatParameterRow> rows;
  rows.reserve(kFlatParameterCount);
  rows.push_back({kGlobals, 0, &kNone});  // "Modulation configuration version"
  rows.push_back({kGlobals, 1, &kA});     // "Active modulations"
  for (int p : {2, 3, 4}) rows.push_back({kGlobals, p, &kNone});
  rows.push_back({kGlobals, 6, &kNone});  // "Modulation Source Maxed Out"
  for (int s = 0; s < GlobalsEditorModel::kSlots; ++s)
    for (int p = 0; p < 6; ++p) rows.push_back({kFirstSlot + s, p, p == 3 ? &kNone : &kA});
  const VersionRanges* defaults[] = {&kA, &kNone, &kB, &kB, &kNone, &kA, &kB};
  for (int p = 0; p < 7; ++p) rows.push_back({kDefaults, p, defaults[p]});
  rows.push_back({kGlobals, 5, &kNone});  // "Highlighted modulation AUX source"
  rows.push_back({kModel, 0, &kNone});    // "GTO"
  for (int p = 7; p < 11; ++p) rows.push_back({kDefaults, p, &kNone});
  rows.push_back({kGlobals, 7, &kNone});  // "Mono Legato"
  return rows;
}

}  // namespace

void knotletGroupInfo(PluginDescriptor& d, std::int32_t) {
  d = PluginDescriptor{};
  d.displayName = L"Group";
  d.fullName = L"qRn Group";
  d.id = kId;
  d.modelVersion = kModelVersion;
  d.version = 0;
  d.isEffect = true;
  d.category = 9;
  // b7 ba da ca 51 4c 59 00 c7 31 37 00 94 18 ff 00, as four little-endian words.
  d.classId[0] = 0xCADABAB7u;
  d.classId[1] = 0x00594C51u;
  d.classId[2] = 0x003731C7u;
  d.classId[3] = 0x00FF1894u;
  d.productInfo.codeText = L"grup";
  d.productInfo.fullNameText = L"qRn Group";
  d.productInfo.nameText = L"Group";
  d.productInfo.presetTypeText = L"grup";
  d.productInfo.colour = static_cast<std::int32_t>(0xFFFF00FFu);
  d.productInfo.knotlet = true;
}

KnotletGroupEditorModel::KnotletGroupEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EditorModel(&defaultsModel, &globalsModel, &gto, descriptor, context) {
  initGlobalTimeOffsetParameter(gto);
  groupTitle.setVersionRanges(kA);
  groupTitle.setPersistenceLevel(2);
  groupTitle.setIndex(0);
  buildFlatList(flatRows());
  buildAutomationList({&defaultsModel.enabled});
}

EditorModelComponent* KnotletGroupEditorModel::rawComponent(int i) {
  if (i == 0) return &globalsModel;
  return i == 1 ? &defaultsModel : nullptr;
}

KnotletGroupDspModel::KnotletGroupDspModel() {
  gto_.mapper = &dspmappers::integer(0, 1048576);
  // The same order as the editor model's flattened list.
  for (int p : {0, 1, 2, 3, 4, 6}) addFlatParameter(globals_.getParameter(p));
  for (int r = 0; r < GlobalsDspModel::kRows; ++r)
    for (int p = 0; p < 6; ++p) addFlatParameter(globals_.row(r).getParameter(p));
  for (int p = 0; p < 7; ++p) addFlatParameter(defaults_.getParameter(p));
  addFlatParameter(globals_.getParameter(GlobalsDspModel::HighlightedModulationAuxSource));
  addFlatParameter(gto_);
  for (int p = 7; p < 11; ++p) addFlatParameter(defaults_.getParameter(p));
  addFlatParameter(globals_.getParameter(GlobalsDspModel::MonoLegato));
  for (int i = 0; i < flatParameterCount(); ++i) flatParameter(i).delay = &gto_.value;
  flatParameter(0).changesRouting = true;
  finishParameters();
}

DspParameter& KnotletGroupDspModel::getParameter(int i) {
  if (i != 0) throw std::out_of_range("the Group has one parameter");
  return gto_;
}

DspModelComponent& KnotletGroupDspModel::getComponent(int i) {
  if (i == 0) return globals_;
  if (i == 1) return defaults_;
  throw std::out_of_range("the Group has two components");
}

DataSlotDspBase& KnotletGroupDspModel::getDataSlot(int i) {
  if (i == 0) return defaults_.automationSlot();
  if (i == 1) return defaults_.masterDspSlot();
  throw std::out_of_range("the Group has two data slots");
}

void KnotletGroupDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  reset();
}

}  // namespace corvessa::knotletgroup

namespace corvessa {

int processKnotletLane(KnotletList& lane, ProcessContext& context, std::int32_t voice, bool publish) {
  bool groupEnabled = true;
  std::uint16_t groupId = 0;
  int run = 0;
  for (int i = 0; i < lane.size(); ++i) {
    KnotletInstance& k = *lane.at(i);
    DspModel* dsp = k.getDspModel().get();
    if (k.getDescriptor().id == knotletgroup::kId) {
      groupEnabled = dsp == nullptr || (dsp->getDefaults().getParameter(DefaultsDspModel::Enabled).value.asInt() & 1) != 0;
      groupId = static_cast<std::uint16_t>(k.getNameSuffix());
      continue;
    }
    const std::int32_t parent = dsp != nullptr ? dsp->getDefaults().getParameter(DefaultsDspModel::ParentGroup).value.asInt() : 0;
    const bool bypassedByGroup = !groupEnabled && parent == static_cast<std::int32_t>(groupId);
    const bool wasBypassed = context.bypassed;
    context.bypassed = bypassedByGroup;
    k.process(context, voice, publish);
    context.bypassed = wasBypassed;
    ++run;
  }
  return run;
}

}  // namespace corvessa
