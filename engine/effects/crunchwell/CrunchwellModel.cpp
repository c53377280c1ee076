/*
 * Defines the effect's parameters, the order of its stored state and its registration, and loads
 * and saves its programs. The editor and DSP models are both finished from the same table, which
 * keeps their parameters in step, and each adds the two meters as components 2 and 3. The
 * controller keeps each program as a string of bytes while edits happen in the live model, so the
 * live state has to be saved into its slot before another is loaded or the bank is written.
 * readState tells older chunks, a single state and a whole bank apart.
 */
#include "Crunchwell.h"

#include <corvessa/effects/ParameterTable.h>

#include <corvessa/runtime/Text.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace corvessa::crunchwell {

namespace {

using namespace effects;
using M = CrunchwellEditorModel;

// Chunks up to 1004 stored the four meter values; the reader skips those bytes.
const VersionRanges kMeterRanges{{0, 1004, 2}};

// Objects in one file are initialised in the order they are defined, so the mappers and formatters
// must stay above kTable, which takes them.
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kWidthMapper(new LinearMapper<float>(-1.0f, 1.0f));
const boost::shared_ptr<const PowMapper<float>> kColorMapper(new PowMapper<float>(50.0f, 2000.0f, 2.0f));
const boost::shared_ptr<const PercentFormatter<float>> kPercent(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const HzFormatter<float>> kHz(new HzFormatter<float>(false));

// The meters' own mapper and formatter objects.
const boost::shared_ptr<const LinearMapper<float>> kVuMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PercentFormatter<float>> kVuPercent(new PercentFormatter<float>(0, true));

// The own-first split order with the two meters after the routing version: each meter's empty
// position 0, then its two levels.
const auto kOrder = join(std::array{
    state::own(Place::Front),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Amount),
    state::defaults(DefaultsDspModel::Enabled, DefaultsDspModel::Reserved),
    state::emptyPosition(kInputMeterComponent, MeterEmpty),
    state::components(kInputMeterComponent, kInputMeterComponent, MeterLeft, MeterRight, &kMeterRanges),
    state::emptyPosition(kOutputMeterComponent, MeterEmpty),
    state::components(kOutputMeterComponent, kOutputMeterComponent, MeterLeft, MeterRight, &kMeterRanges),
    state::slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier),
}, kModulationTail);

// One row per Own position, the two vacant ones included, to match the kOwnParameters records the
// DSP model is built with. Color starts at its mapper's lowest value, where the bell has gain 1,
// and Mix starts fully wet.
const ParameterTable kTable({kModelVersion, 1011, 1032, 1040, 1041}, kOrder, {
    knob<&M::drive>(Drive, L"Drive", 0.0f, kUnitMapper, kPercent, L"").ownUnitsModulation(),
    knob<&M::fuzz>(Fuzz, L"Fuzz", 0.0f, kUnitMapper, kPercent, L"").ownUnitsModulation(),
    knob<&M::width>(Width, L"Width", 0.0f, kWidthMapper, formatters::pan(), L"").ownUnitsModulation(),
    knob<&M::color>(Color, L"Color", 50.0f, kColorMapper, kHz, L""),
    knob<&M::mix>(Mix, L"Mix", 1.0f, kUnitMapper, kPercent, L"").ownUnitsModulation(),
    // Positions without a parameter; their unread records keep the records numbered as before.
    vacant(EmptyA, dspmappers::linear(0.0f, 1.0f), ParameterRawData::fromFloat(1.0f)).fixed(),
    vacant(EmptyB, dspmappers::boolean(), ParameterRawData::fromInt(0)).fixed(),
}, kEnabledHostLast);

const EffectIdentity kIdentity{
    L"qcrw", L"Crunchwell", L"Crunchwell", kModelVersion, 1, 0xFFFF00FFu, 0,
    {0x71637277u, 0x4372756Eu, 0x6368776Cu, 0x00020100u}};

}  // namespace

// The host kind is ignored, so each kind gets the same descriptor.
void getCrunchwellDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

// Both meters are built here and share these names; what tells input from output is the component
// number, 103 or 104.
VuEditorModel::VuEditorModel() {
  initMeterParameter(left, L"VU Left", 0.0f, kVuMapper, kVuPercent, L"");
  initMeterParameter(right, L"VU Right", 0.0f, kVuMapper, kVuPercent, L"");
}

CrunchwellEditorModel::CrunchwellEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // kTable refers to the knobs by member pointer, so this belongs in the body, where the members
  // already exist.
  finishEffect(kTable);
}

// Components are counted by position here, as in the DSP model's getComponent, and not by the
// numbers 103 and 104 that the state order uses.
EditorModelComponent* CrunchwellEditorModel::rawComponent(int i) {
  if (i == 2) return &inputMeter;
  if (i == 3) return &outputMeter;
  return EffectEditorModel::rawComponent(i);
}

VuDspModel::VuDspModel() {
  for (DspParameter& p : records) {
    // Plain pointer without ownership: kVuMapper keeps the mapper alive until the program ends.
    // Position 0 gets one too, though it has no parameter.
    p.mapper = kVuMapper.get();
    p.value = p.baseValue = ParameterRawData::fromFloat(0.0f);
  }
}

DspParameter& VuDspModel::getParameter(int i) {
  // Checked here because the array's own indexing is not.
  if (i < 0 || i >= getParameterCount()) throw std::out_of_range("a meter has three records");
  return records[static_cast<std::size_t>(i)];
}

DspModelComponent& VuDspModel::getComponent(int) { throw std::out_of_range("a meter has no sub-models"); }

CrunchwellDspModel::CrunchwellDspModel() : EffectDspModel(kOwnParameters) {
  inputMeter.setModel(this);
  outputMeter.setModel(this);
  // In this body a virtual call already reaches the overrides of this class, and the meters are
  // built and tied to the model.
  finishEffect(kTable);
}

DspModelComponent& CrunchwellDspModel::getComponent(int i) {
  if (i == 2) return inputMeter;
  if (i == 3) return outputMeter;
  return EffectDspModel::getComponent(i);
}

// Looks records up by component number, 103 or 104, and accepts the empty position 0 as well. Any
// other pair is left to the base class.
DspParameter& CrunchwellDspModel::componentRecord(int component, int parameter) {
  if (parameter >= 0 && parameter < 3) {
    if (component == kInputMeterComponent) return inputMeter.records[static_cast<std::size_t>(parameter)];
    if (component == kOutputMeterComponent) return outputMeter.records[static_cast<std::size_t>(parameter)];
  }
  return EffectDspModel::componentRecord(component, parameter);
}

// --- controller ----------------------------------------------------------------------------------

CrunchwellController::CrunchwellController(boost::shared_ptr<CrunchwellEditorModel> model, HostContext context)
    : CrunchwellBaseController(std::move(model), context), hostKind_(context.kind) {}

std::int32_t CrunchwellController::getProgramCount() { return hostKind_ == HostVst2 ? kPrograms : 1; }

// The live state goes into its old slot first, or edits since the last save would be lost. The
// index is clamped, so 20 selects program 10; elsewhere than in a VST2 host the call does nothing.
void CrunchwellController::setProgram(std::int32_t index) {
  if (hostKind_ != HostVst2) return;
  saveProgram(current_);
  current_ = std::clamp(index, 0, kPrograms - 1);
  loadProgram(current_);
}

// The name comes first and the preset after it; loadProgram reads them back in that order. i must
// be from 0 to 10, since the slot is not checked.
void CrunchwellController::saveProgram(std::int32_t i) {
  std::ostringstream out;
  writeStringToStream(getPresetFile().name, out);
  savePreset(out);
  bank_[static_cast<std::size_t>(i)] = out.str();
}

void CrunchwellController::loadProgram(std::int32_t i) {
  const std::string& bytes = bank_[static_cast<std::size_t>(i)];
  PresetFile record = getPresetFile();
  if (bytes.empty()) {
    // A program never stored: the defaults, without a name.
    record.name.clear();
    setCurrentPresetFile(record);
    EditorModel::resetToDefaults(*getModel(), getHostContext().kind != HostKnotlet, true);
    return;
  }
  std::istringstream in(bytes);
  record.name = readStringFromStream(in, static_cast<std::uint32_t>(bytes.size()));
  setCurrentPresetFile(record);
  loadPreset(in, false);
}

// Reads a count, then that many normalised values. With a count of 3, drive, fuzz and width are
// set while color and mix keep their values. The full count is returned even when reading breaks
// off, so callers check the stream and can skip values past the fifth.
std::int32_t CrunchwellController::readLegacyParameters(std::istream& in) {
  const std::int32_t n = readInt32(in);
  if (!in) return 0;
  auto& m = static_cast<CrunchwellEditorModel&>(*getModel());
  FloatParameter* targets[] = {&m.drive, &m.fuzz, &m.width, &m.color, &m.mix};
  for (std::int32_t i = 0; i < std::min(n, 5); ++i) {
    const float v = std::bit_cast<float>(readUInt32(in));
    if (!in) return n;
    targets[i]->setNormalized(v, ChangeFlags::Interactive);
  }
  return n;
}

void CrunchwellController::readState(const StateReadContext& context, bool loadFlag) {
  std::istream& in = *context.in;
  // Only a VST2 host at level 1 exchanges the whole bank; any other combination carries one state.
  const bool bank = hostKind_ == HostVst2 && context.level == 1;
  if (context.format >= 1000 && context.format <= 1003) {
    // The header reader took the value count as a model version: step back to it.
    in.seekg(-4, std::ios::cur);
    if (!bank) {
      readLegacyParameters(in);
      saveProgram(current_);
      return;
    }
    for (std::int32_t i = 0; i < kPrograms; ++i) {
      // Loads slot i before the stored values are laid over it, so a block with fewer than five
      // values keeps the slot's others. The save at the end of the loop puts the result back.
      setProgram(i);
      // 24 bytes in a zero-filled buffer of 25, converted whole: the padding stays in the name as
      // zero characters, so a program saved again keeps the bytes it was stored with.
      std::string name(25, '\0');
      in.read(name.data(), 24);
      if (!in) return;
      PresetFile record = getPresetFile();
      record.name = fromUtf8(name);  // empty when the bytes are not UTF-8
      setCurrentPresetFile(record);
      in.ignore(8);
      const std::int32_t n = readLegacyParameters(in);
      if (!in) return;
      // A block may hold more than five values: skip the rest so the next program stays in step
      // (a count beyond the chunk ends at its end and fails the load).
      if (n > 5) {
        // 64-bit, because a damaged count times 4 may not fit in 32 bits. Seven stored values
        // leave 8 bytes to skip.
        const std::int64_t extra = (static_cast<std::int64_t>(n) - 5) * 4;
        in.ignore(static_cast<std::streamsize>(extra));
        if (in.gcount() != extra) {
          in.setstate(std::ios::failbit);
          return;
        }
      }
      saveProgram(current_);
    }
    setProgram(0);
    return;
  }
  if (!bank) {
    CrunchwellBaseController::readState(context, loadFlag);
    return;
  }
  for (std::int32_t i = 0; i < kPrograms; ++i) {
    bank_[static_cast<std::size_t>(i)] = readDataFromStream(in);
    if (!in) return;
  }
  // Formats up to 4 hold no index, so the current one stays.
  if (context.format > 4) current_ = std::clamp(readInt32(in), 0, kPrograms - 1);
  if (!in) return;
  // Not setProgram, which would first save the live model over a slot that has just been read.
  loadProgram(current_);
}

void CrunchwellController::writeState(const StateReadContext& context) {
  if (hostKind_ != HostVst2 || context.level != 1) {
    CrunchwellBaseController::writeState(context);
    return;
  }
  // Brings the current slot up to date with the live edits. The eleven programs and then the index
  // follow, the order readState expects.
  saveProgram(current_);
  for (const std::string& p : bank_) writeDataToStream(p, *context.out);
  writeInt32(*context.out, current_);
}

bool registerCrunchwell() {
  // A static local, so repeated calls register once and return the first result.
  static const bool registered = registerEffect<CrunchwellUnit>();
  return registered;
}

namespace {
// Registers at load. Standing last in the file, it runs after the tables and the identity above
// are built.
const bool kRegistered = registerCrunchwell();
}  // namespace

}  // namespace corvessa::crunchwell
