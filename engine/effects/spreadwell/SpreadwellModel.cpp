// Spreadwell's model: parameters, state order, the display peers, descriptor, registration, and
// the controller's program bank with the older stand-alone chunk formats.
#include "Spreadwell.h"

#include <corvessa/effects/ParameterTable.h>

#include <corvessa/runtime/Text.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <sstream>

namespace corvessa::spreadwell {

namespace {

using namespace effects;
using M = SpreadwellEditorModel;

const boost::shared_ptr<const LinearMapper<std::int32_t>> kAmountMapper(new LinearMapper<std::int32_t>(0, kMaxStages));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kAmountFormatter(
    new RawFormatter<std::int32_t>(false, false, 3, L""));
const boost::shared_ptr<const ExponentialMapper<float>> kFrequencyMapper(new ExponentialMapper<float>(20.0f, 20000.0f));
const boost::shared_ptr<const PowMapper<float>> kPinchMapper(new PowMapper<float>(0.5f, 16.0f, 4.0f));
const boost::shared_ptr<const RawFormatter<float>> kPinchFormatter(new RawFormatter<float>(false, false, 2, L""));
const boost::shared_ptr<const BoolFormatter> kIgnoreFormatter(new BoolFormatter(L"Wut", L"Lol"));

const ParameterTable kTable({kModelVersion, 1010, 1031, 1039, 1040}, kOwnFirstSplitOrder, {
    choice<&M::amount>(Amount, L"Amount", 16, kAmountMapper, kAmountFormatter, L"").ownUnitsModulation(),
    knob<&M::frequency>(Frequency, L"Frequency", 200.0f, kFrequencyMapper, formatters::hz(), L""),
    knob<&M::pinch>(Pinch, L"Pinch", 0.5f, kPinchMapper, kPinchFormatter, L""),
    // Read by nothing; the fourth host parameter, stored like the others.
    choice<&M::pleaseIgnore>(PleaseIgnore, L"Please Ignore :(", 1, mappers::boolMapper(), kIgnoreFormatter, L""),
}, kEnabledHostLast);

const EffectIdentity kIdentity{
    L"qspw", L"Spreadwell", L"Spreadwell", kModelVersion, 4, 0xFF9E3B42u, 0,
    {0x71737077u, 0x53707265u, 0x6164776Cu, 0x00020100u}};

const VersionRange* findRange(const VersionRanges& ranges, std::int32_t version) {
  for (const VersionRange& r : ranges)
    if (r.firstVersion <= version && version <= r.lastVersion) return &r;
  return nullptr;
}

// A 24-byte name field of the older banks: one Latin-1 character per byte, up to the first zero.
std::wstring latin1Name(const std::string& field) {
  const std::size_t end = field.find('\0');
  return latin1ToWide(std::string_view(field).substr(0, end == std::string::npos ? field.size() : end));
}

}  // namespace

void getSpreadwellDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

float legacyAmount(float stored) {
  const float stages = std::trunc(std::exp(stored * 3.465736f) + 0.5f);
  return (stages - 1.0f) * 0.033333335f;
}

SpreadwellEditorModel::SpreadwellEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  finishEffect(kTable);
}

void SpreadwellEditorModel::writeExtraStateItems(StateReadContext& context) {
  for (DisplayBlock* b : {display.inputBlock.get(), display.outputBlock.get()})
    if (b != nullptr && b->persistenceLevel >= context.level) b->writeState(context);
}

void SpreadwellEditorModel::readExtraStateItems(StateReadContext& context) {
  for (DisplayBlock* b : {display.inputBlock.get(), display.outputBlock.get()}) {
    if (b == nullptr) continue;
    const VersionRange* r = findRange(b->versionRanges, context.modelVersion);
    if (r != nullptr && r->level >= context.level)
      b->readState(context);
    else if (b->persistenceLevel >= context.level)
      b->clear();
  }
}

SpreadwellDspModel::SpreadwellDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

void SpreadwellUnit::connectPeers(SpreadwellEditorModel& model, const boost::shared_ptr<SpreadwellDspModel>& dsp) {
  DisplayPeers peers;
  peers.output = DisplayStream::create();
  peers.inputBlock = boost::make_shared<DisplayBlock>();
  peers.outputBlock = boost::make_shared<DisplayBlock>();
  model.display = peers;
  dsp->display = peers;
}

// --- controller ----------------------------------------------------------------------------------

SpreadwellController::SpreadwellController(boost::shared_ptr<SpreadwellEditorModel> model, HostContext context)
    : SpreadwellBaseController(std::move(model), context), hostKind_(context.kind) {}

std::int32_t SpreadwellController::getProgramCount() { return hostKind_ == HostVst2 ? kPrograms : 1; }

void SpreadwellController::setProgram(std::int32_t index) {
  if (hostKind_ != HostVst2) return;
  saveProgram(current_);
  current_ = std::clamp(index, 0, kPrograms - 1);
  loadProgram(current_);
}

void SpreadwellController::saveProgram(std::int32_t i) {
  std::ostringstream out(std::ios::binary);
  writeStringToStream(getPresetFile().name, out);
  savePreset(out);
  bank_[static_cast<std::size_t>(i)] = out.str();
}

void SpreadwellController::loadProgram(std::int32_t i) {
  const std::string& bytes = bank_[static_cast<std::size_t>(i)];
  PresetFile record = getPresetFile();
  if (bytes.empty()) {
    // A program never stored: the defaults, without a name.
    record.name.clear();
    setCurrentPresetFile(record);
    EditorModel::resetToDefaults(*getModel(), getHostContext().kind != HostKnotlet, true);
    return;
  }
  std::istringstream in(bytes, std::ios::binary);
  record.name = readStringFromStream(in, static_cast<std::uint32_t>(bytes.size()));
  setCurrentPresetFile(record);
  loadPreset(in, false);
}

bool SpreadwellController::readLegacyParameters(std::istream& in, std::int32_t format, bool inBank) {
  const std::int32_t n = readInt32(in);
  if (!in) return false;
  auto& m = static_cast<SpreadwellEditorModel&>(*getModel());
  ParameterBase* targets[] = {&m.amount, &m.frequency, &m.pinch};
  const std::int32_t used = std::min(n, 3);
  for (std::int32_t i = 0; i < used; ++i) {
    float v = std::bit_cast<float>(readUInt32(in));
    if (!in) return false;
    if (i == 0 && format == 1000) v = legacyAmount(v);
    // A stored value outside 0..1 ends at the nearer end of the range, as the parameter would end
    // (and a wild one must not reach the stage count's conversion); one that is no number is
    // left out.
    if (std::isnan(v)) continue;
    targets[i]->setNormalized(std::clamp(v, 0.0f, 1.0f), ChangeFlags::Interactive);
  }
  // Values beyond the third belong to no parameter. Inside a bank they are skipped, so that the
  // next record stays in step (a count beyond the chunk ends at its end and fails the load).
  if (inBank && n > 3) {
    const std::int64_t extra = (static_cast<std::int64_t>(n) - 3) * 4;
    in.ignore(static_cast<std::streamsize>(extra));
    if (in.gcount() != extra) {
      in.setstate(std::ios::failbit);
      return false;
    }
  }
  return true;
}

void SpreadwellController::readState(const StateReadContext& context, bool loadFlag) {
  std::istream& in = *context.in;
  const bool bank = hostKind_ == HostVst2 && context.level == 1;
  if (context.format >= 1000 && context.format <= 1002) {
    // The header reader took the first word after the format as a model version: step back to it.
    in.seekg(-4, std::ios::cur);
    if (!bank) {
      if (readLegacyParameters(in, context.format, false)) saveProgram(current_);
      return;
    }
    for (std::int32_t i = 0; i < kPrograms; ++i) {
      setProgram(i);
      std::string name(24, '\0');
      in.read(name.data(), 24);
      if (!in) return;
      PresetFile record = getPresetFile();
      record.name = latin1Name(name);
      setCurrentPresetFile(record);
      in.ignore(8);
      if (!readLegacyParameters(in, context.format, true)) return;
      saveProgram(current_);
    }
    setProgram(0);
    return;
  }
  if (!bank) {
    SpreadwellBaseController::readState(context, loadFlag);
    return;
  }
  for (std::int32_t i = 0; i < kPrograms; ++i) {
    bank_[static_cast<std::size_t>(i)] = readDataFromStream(in);
    if (!in) return;
  }
  // A stored index outside the bank is kept within it.
  if (context.format > 4) current_ = std::clamp(readInt32(in), 0, kPrograms - 1);
  if (!in) return;
  loadProgram(current_);
}

void SpreadwellController::writeState(const StateReadContext& context) {
  if (hostKind_ != HostVst2 || context.level != 1) {
    SpreadwellBaseController::writeState(context);
    return;
  }
  saveProgram(current_);
  for (const std::string& p : bank_) writeDataToStream(p, *context.out);
  writeInt32(*context.out, current_);
}

bool registerSpreadwell() {
  static const bool registered = registerEffect<SpreadwellUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerSpreadwell();
}  // namespace

}  // namespace corvessa::spreadwell
