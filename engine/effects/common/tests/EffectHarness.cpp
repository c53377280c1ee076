/*
 * Builds one registered effect unit and runs it in place on stereo buffers, the way a host would
 * drive it. Edits go to the editor model, whose change events raise stale_; process hands the
 * harness itself to processBlock, and beginBlock then copies changed values into the DSP records.
 * Construction must come first, since it creates the models, the controller and the master DSP
 * that the other methods use. The free functions at the end list the registered units and measure
 * how a model is stored.
 */
#include "EffectHarness.h"

#include <corvessa/model/Components.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>

namespace corvessa::effects::testing {

EffectHarness::EffectHarness(std::int32_t code, float sampleRate, std::int32_t voices, std::int32_t hostKind) {
  create(code, sampleRate, voices, hostKind);
}

// The root context is built in the initialiser list because create passes its address to the
// plug-in.
EffectHarness::EffectHarness(std::int32_t code, boost::shared_ptr<UndoHandler> undo, float sampleRate)
    : root_(std::make_unique<RootContext>(std::move(undo))) {
  create(code, sampleRate, 1, HostVst2);
}

// Throws on an unknown code or an incomplete set of components, so the other methods use the
// models and the controller without checking them.
void EffectHarness::create(std::int32_t code, float sampleRate, std::int32_t voices, std::int32_t hostKind) {
  descriptor_ = getPluginDescriptor(code, hostKind);
  if (descriptor_.id == 0) throw std::invalid_argument("no plug-in is registered under that code");
  HostContext context;
  context.kind = hostKind;
  context.rootContext = root_.get();
  components_ = createPlugin(code, context);
  if (!components_.editorModel || !components_.dspModel || !components_.controller)
    throw std::runtime_error("the plug-in could not be built");
  configure(sampleRate, voices);
}

// The master goes first, while the DSP model it was given by plain pointer still exists.
EffectHarness::~EffectHarness() { master_.reset(); }

// The order matters: rate and voice count are set before the latency is updated and the master
// created, and the DSP records are filled before the master is attached to them. Calling it again
// replaces the master.
void EffectHarness::configure(float sampleRate, std::int32_t voices) {
  sampleRate_ = sampleRate;
  stale_ = true;
  DefaultsEditorModel& d = model().defaults();
  d.sampleRate.setValue(sampleRate, ChangeFlags::Interactive);
  d.voiceCount.setValue(voices, ChangeFlags::Interactive);
  controller().updateLatency();
  master_ = controller().createMasterDsp(sampleRate);
  syncValues();
  if (master_) master_->setDspModel(&dspModel());
}

std::int32_t EffectHarness::latency() { return model().defaults().latency.getValue(); }

// The index counts automatable parameters, not flat positions, and must name one that has a
// mapper.
void EffectHarness::setHostParameter(int index, float normalized) {
  auto p = model().automatableParameter(index);
  ParameterRawData raw;
  p->getRawMapper()->normalizedToRaw(normalized, raw);
  p->setRawData(raw, ChangeFlags::Interactive);
}

float EffectHarness::getHostParameter(int index) { return model().automatableParameter(index)->getNormalized(); }

// Gives the first match in flat order, or an empty pointer when there is none.
boost::shared_ptr<ParameterBase> EffectHarness::parameterNamed(const std::wstring& name) {
  for (int i = 0; i < model().flatParameterCount(); ++i)
    if (model().flatParameterRef(i).getName() == name) return model().flatParameter(i);
  return {};
}

// The value is in the parameter's own units, unlike setHostParameter, which takes a normalized
// one.
void EffectHarness::setParameter(const std::wstring& name, float plain) {
  auto p = parameterNamed(name);
  if (!p) throw std::invalid_argument("no parameter of that name");
  ParameterRawData raw;
  p->getRawMapper()->doubleToRaw(plain, raw);
  p->setRawData(raw, ChangeFlags::Interactive);
}

// Editor-side values reach the DSP records at the start of each block, as the synchroniser
// brings them; only values that changed are sent. The list is only walked after an editor-side
// parameter reported a change: walking several hundred parameters every block would be most of
// the cost of a cheap effect.
void EffectHarness::syncValues() {
  const int n = model().flatParameterCount();
  // On the first call, or when the list changes length, everything counts as unsent and the
  // listeners are attached anew.
  if (static_cast<int>(sent_.size()) != n) {
    sent_.assign(static_cast<std::size_t>(n), 0);
    sentOnce_.assign(static_cast<std::size_t>(n), 0);
    watchParameters();
  }
  // The flag is cleared before the values are read, so a change arriving during the walk raises it
  // again and is picked up by the next block.
  if (!stale_.exchange(false, std::memory_order_acq_rel)) return;
  for (int i = 0; i < n && i < dspModel().flatParameterCount(); ++i) {
    ParameterBase& p = model().flatParameterRef(i);
    if (p.syncDirection == 2) continue;  // outputs flow the other way
    const std::uint32_t bits = p.getRawData().bits;
    // Compares with the bits last sent, not with the DSP record, so a value written straight into
    // the record stays until the editor side changes. sentOnce_ is needed because 0 is also a real
    // value: a parameter starting at 0.0f would otherwise look already sent.
    if (sentOnce_[static_cast<std::size_t>(i)] != 0 && sent_[static_cast<std::size_t>(i)] == bits) continue;
    sent_[static_cast<std::size_t>(i)] = bits;
    sentOnce_[static_cast<std::size_t>(i)] = 1;
    dspModel().setParameterValue(static_cast<std::uint32_t>(i), ParameterRawData{bits});
  }
}

void EffectHarness::watchParameters() {
  changeToken_ = boost::make_shared<int>(0);  // drops the listeners of an earlier list
  stale_ = true;
  for (int i = 0; i < model().flatParameterCount(); ++i)
    model().flatParameterRef(i).changedEvent.thenPlain(changeToken_, [this] { stale_.store(true, std::memory_order_release); }, ChangeFlags::All);
}

void EffectHarness::beginBlock(const DspEvent*, std::int32_t, std::int32_t) { syncValues(); }

// The flags are cleared while the list still names its records; emptying it first would leave them
// marked as queued.
void EffectHarness::endBlock() {
  // Meter values stay in the DSP records, where tests read them; the queue is emptied as the
  // synchroniser would.
  for (std::int32_t i : dspModel().publishList()) dspModel().flatParameter(i).publishQueued = false;
  dspModel().publishList().clear();
}

void EffectHarness::process(float* left, float* right, std::int32_t frames, const std::vector<float*>& aux,
                            bool bypassed) {
  BlockChannelLayout layout;
  // The clamp keeps the channel numbers within the fixed arrays below.
  layout.auxInputs = std::clamp(descriptor_.auxInputChannels, 0, kMaxAuxChannels);
  layout.auxOutputs = std::clamp(descriptor_.auxOutputChannels, 0, kMaxAuxChannels);
  std::array<const float*, 2 + kMaxAuxChannels> inputs{left, right};
  std::array<float*, 2 + kMaxAuxChannels> outputs{left, right};
  for (std::int32_t c = 0; c < layout.auxInputs; ++c)
    inputs[static_cast<std::size_t>(2 + c)] =
        static_cast<std::size_t>(c) < aux.size() ? aux[static_cast<std::size_t>(c)] : nullptr;
  const auto length = static_cast<std::size_t>(std::max(frames, 0));
  // Grown before pointers into it are taken, as a resize may move the storage. Two aux outputs of
  // 64 frames need 128 floats, starting at 0 and 64.
  if (auxOut_.size() < length * static_cast<std::size_t>(layout.auxOutputs))
    auxOut_.resize(length * static_cast<std::size_t>(layout.auxOutputs));
  for (std::int32_t c = 0; c < layout.auxOutputs; ++c)
    outputs[static_cast<std::size_t>(2 + c)] = auxOut_.data() + static_cast<std::size_t>(c) * length;
  DspTiming timing;
  processBlock(queue_, layout, *this, timing, inputs.data(), sampleRate_, outputs.data(), frames, bypassed, nullptr);
}

// The block size must be positive, or the loop would not advance. 12000 frames in blocks of 512
// give 23 full blocks and a last one of 224.
void EffectHarness::processAll(std::vector<float>& left, std::vector<float>& right, std::int32_t block) {
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t at = 0; at < n; at += static_cast<std::size_t>(block)) {
    const auto frames = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), n - at));
    process(left.data() + at, right.data() + at, frames);
  }
}

void EffectHarness::resetDsps() {
  if (master_) master_->resetDsps();
}

std::string EffectHarness::saveState() {
  std::ostringstream out(std::ios::binary);
  controller().saveState(out);
  return out.str();
}

std::string EffectHarness::savePreset() {
  std::ostringstream out(std::ios::binary);
  controller().savePreset(out);
  return out.str();
}

bool EffectHarness::loadState(const std::string& chunk) {
  std::istringstream in(chunk, std::ios::binary);
  const bool ok = controller().loadState(in, true);
  // Raised even when loading failed, since some values may have changed by then; the sync brings
  // them to the DSP records without waiting for a block.
  stale_ = true;
  syncValues();
  return ok;
}

UnitLayout describeLayout(EditorModel& model) {
  UnitLayout l;
  l.flatCount = model.flatParameterCount();
  const std::int32_t version = model.modelVersion();
  for (int i = 0; i < l.flatCount; ++i) {
    ParameterBase& p = model.flatParameterRef(i);
    // Matched by address, because other empty positions also have an empty name.
    if (&p == &model.defaults().reserved) l.placeholders.push_back(i);
    for (const VersionRange& r : *p.versionRanges) {
      if (r.firstVersion > version || r.lastVersion < version) continue;
      // A value counts only if both the parameter and its range reach the level, 2 for presets and
      // 1 for whole states, so a level 1 parameter adds 4 bytes to the state alone.
      if (p.level >= 2 && r.level >= 2) l.presetBytes += 4;
      if (p.level >= 1 && r.level >= 1) l.stateBytes += 4;
      break;
    }
  }
  return l;
}

const std::vector<std::int32_t>& effectCodeCandidates() {
  // New codes go at the end: the chunk fuzz corpus names its unit by a position in this list.
  static const std::vector<std::int32_t> codes = [] {
    std::vector<std::int32_t> out;
    for (const char* c : {"qnlt", "qcrw", "qngn", "qncm", "qnot", "qnfi", "qnla", "qnvf", "qspw", "qncp", "qngt",
                          "qntr", "qndl", "qndd", "qnrr", "qnts", "qn3b", "qnbc", "qnhs", "qnnf", "qntg", "qnds",
                          "qnph", "qnrs", "qncf", "qnst", "qnrv", "qnrm", "qnfs", "qnfl", "qnun", "qnqe", "qnha",
                          "qnre",
                          "qnch",
                          "qndt",
                          "qnpd",
                          "qnps",
                          "qnco",
                          "qnge",
                          "qndf",
                          "qteq"}) {
      std::int32_t id = 0;
      // The first character ends up in the top byte: "qnlt" becomes 0x716E6C74.
      for (int i = 0; i < 4; ++i) id = (id << 8) | static_cast<std::uint8_t>(c[i]);
      out.push_back(id);
    }
    return out;
  }();
  return codes;
}

bool isRegisteredEffect(std::int32_t id) {
  const PluginDescriptor d = getPluginDescriptor(id, HostVst2);
  // An unregistered code yields a descriptor with another id.
  return d.id == id && d.isEffect && !d.isEffectsHost;
}

// Keeps the candidates' order; a unit absent from that list is not found.
std::vector<std::int32_t> registeredEffectCodes() {
  std::vector<std::int32_t> codes;
  for (std::int32_t id : effectCodeCandidates())
    if (isRegisteredEffect(id)) codes.push_back(id);
  return codes;
}

}  // namespace corvessa::effects::testing
