#include <corvessa/vst2/Vst2.h>

#include <corvessa/model/EditorModel.h>
#include <corvessa/model/PreCalculator.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/runtime/Text.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace corvessa {

namespace {

constexpr std::uint32_t kHostAppliedFlags = 0xFFFFFFEE;  // all but 0x01 (host values) and 0x10 (modulation)
constexpr std::uint32_t kSetByWrapper = 0x2;

std::int32_t readLittleInt32(std::istream& in) { return readInt32(in); }

// Under the beta marker every effect name takes " Beta" ("qRn Limiter" becomes "qRn Limiter Beta").
std::wstring withBetaSuffix(const std::wstring& name) { return Vst2::kBetaMarker ? name + L" Beta" : name; }

void writePin(VstPinProperties* p, VstInt32 index, bool output) {
  std::memset(p->label, 0, sizeof p->label);
  const char side = (index & 1) == 0 ? 'L' : 'R';
  if (index < 2) {
    std::snprintf(p->label, sizeof p->label, "%s %c", output ? "Out" : "In", side);
    std::snprintf(p->shortLabel, sizeof p->shortLabel, "%s %c", output ? "Out" : "In", side);
  } else {
    const char n = static_cast<char>('0' + index / 2);
    std::snprintf(p->label, sizeof p->label, "Aux %c %c", n, side);
    std::snprintf(p->shortLabel, sizeof p->shortLabel, "Aux %c%c", n, side);
  }
  p->flags = (index & 1) == 0 ? (kVstPinIsActive | kVstPinIsStereo | kVstPinUseSpeaker)
                              : (kVstPinIsActive | kVstPinUseSpeaker);
  p->arrangementType = kSpeakerArrStereo;
}

}  // namespace

Vst2Module::Vst2Module(audioMasterCallback host, VstInt32 numPrograms, VstInt32 numParams)
    : Vst2Effect(host, numPrograms, numParams) {
  retainLibrary();
}

Vst2Module::~Vst2Module() { releaseLibrary(); }

Vst2::Vst2(audioMasterCallback host, std::int32_t id, const Vst2LinkFactory& makeLink) : Vst2Module(host, 0, 0) {
  eventQueue_.reset();

  char product[256] = {};
  getHostProductString(product);
  ownWrapperHost_ = std::strcmp(product, "qRnA") == 0;

  descriptor_ = getPluginDescriptor(id, HostVst2);
  setUniqueID(kBetaMarker ? static_cast<std::int32_t>(static_cast<std::uint32_t>(id) + 0x01000000u) : id);
  components_ = createPlugin(id, HostContext{HostVst2, &rootContext_, nullptr});
  if (!components_.editorModel) throw std::runtime_error("no plug-in registered under this id");
  EditorModel& model = *components_.editorModel;

  fullName_ = descriptor_.fullName != nullptr ? descriptor_.fullName : L"";
  receivesMidi_ = descriptor_.receivesMidi;
  link_ = makeLink ? makeLink(components_) : makeControllerLink(components_);
  if (!link_) throw std::runtime_error("plug-in instance cannot be driven");

  setNumParams(model.automatableParameterCount());
  setNumPrograms(link_->getProgramCount());
  setVersion(static_cast<VstInt32>(0x40000000u | static_cast<std::uint32_t>(descriptor_.version)));
  isSynth(descriptor_.isInstrument);
  setNumInputs((descriptor_.isInstrument ? 0 : 2) + descriptor_.auxInputChannels);
  setNumOutputs(2 + descriptor_.auxOutputChannels);
  auxInputChannels_ = descriptor_.auxInputChannels;
  programsAreChunks(true);

  const EventToken& token = getEventToken();
  // From here on the adapter listens to the model and the root context. Should the rest of the
  // construction throw, no destructor runs, and the members' own teardown (the root context's
  // last change batch among them) would call into an adapter whose model is already gone: the
  // listeners go first.
  struct ListenerGuard {
    Vst2* self;
    bool constructed = false;
    ~ListenerGuard() {
      if (!constructed) self->detachListeners();
    }
  } guard{this};
  for (int i = 0; i < model.flatParameterCount(); ++i) {
    ParameterBase& p = model.flatParameterRef(i);
    p.editBeginEvent.then(token, [this](const ParameterBase& q) { onParameterBeginEdit(q); });
    p.editEndEvent.then(token, [this](const ParameterBase& q) { onParameterEndEdit(q); });
    p.changedEvent.then(
        token, [this](const ParameterBase& q, ParameterRawData, ParameterRawData now, std::uint32_t) {
          onParameterChanged(q, now.bits);
        },
        kHostAppliedFlags);
    p.nameChangedEvent.thenPlain(token, [this] { requestDisplayUpdate(); });
    p.formatterChangedEvent.thenPlain(token, [this] { requestDisplayUpdate(); });
  }
  model.stateEdited.thenPlain(token, [this] {
    if (ownWrapperHost_) hostVendorSpecific(vstFourCC('c', 'h', 'n', 'g'), 0, nullptr, 0.0f);
  });
  ioChangedCallback_.callback.thenPlain(token, [this] { ioChanged(); });
  model.loadEnd.thenPlain(token, [this] { onChangeBatchEnded(); });
  rootContext_.getChangeBatch().completed.thenPlain(token, [this] { onChangeBatchEnded(); });
  link_->presetInfoChanged.thenPlain(token, [this] { requestDisplayUpdate(); });

  // The engine's user interface is not part of this platform: the effect announces no editor.
  hasEditor(false);

  link_->loadDefaultPreset();
  link_->clearUndoHistory();  // the default preset is not a step to undo

  model.beginChangeBatch();
  model.defaults().voiceCount.setValue(1, kSetByWrapper);
  model.endChangeBatch();

  setInitialDelay(model.defaults().latency.getValue());
  model.defaults().latency.changedEvent.thenPlain(token, [this] { onLatencyChanged(); }, 0xFFFFFFFF);

  // Without an open editor nothing else would bring values from other threads into the model:
  // the main thread's heartbeat does, as the host's idle calls do.
  if (HeartBeat* beat = HeartBeat::getInstance()) beat->beatEvent.thenPlain(token, [this] { link_->pollEditorModel(); });

  if (const auto& pre = rootContext_.getPreCalculator()) {
    pre->busyChanged.thenPlain(token, [this] {
      const auto& p = rootContext_.getPreCalculator();
      hostVendorSpecific(vstFourCC('s', 'W', 'R', 'K'), p && p->isBusy() ? 1 : 0, nullptr, 0.0f);
    });
  }
  guard.constructed = true;
}

Vst2::~Vst2() {
  // Every listener goes before any member does.
  detachListeners();
}

void Vst2::detachListeners() {
  if (components_.editorModel) {
    const EventToken token = getEventToken();
    EditorModel& model = *components_.editorModel;
    for (int i = 0; i < model.flatParameterCount(); ++i) {
      ParameterBase& p = model.flatParameterRef(i);
      p.editBeginEvent.disconnect(token);
      p.editEndEvent.disconnect(token);
      p.changedEvent.disconnect(token);
      p.nameChangedEvent.disconnect(token);
      p.formatterChangedEvent.disconnect(token);
    }
  }
  releaseEventToken();
}

ParameterBase* Vst2::hostParameter(VstInt32 index) {
  if (index < 0 || index >= getNumParams()) return nullptr;
  return components_.editorModel->automatableParameter(index).get();
}

// --- processing ----------------------------------------------------------------------------------

void Vst2::resume() {
  Vst2Effect::resume();
  link_->resetDsp();
  eventQueue_.clear();
  midiInput_.reset();
}

void Vst2::setSampleRate(float rate) {
  Vst2Effect::setSampleRate(rate);
  EditorModel& model = *components_.editorModel;
  model.beginChangeBatch();
  model.setSampleRate(rate);
  model.endChangeBatch();
}

void Vst2::processReplacing(float** inputs, float** outputs, VstInt32 frames) {
  // Fixed lists on the stack: the audio path allocates nothing.
  const float* in[16] = {};
  float* out[16] = {};
  if (inputs != nullptr) {
    if (!descriptor_.isInstrument) {
      in[0] = inputs[0];
      if (!monoOutput_ && getNumInputs() > 1) in[1] = inputs[1];
    }
    for (VstInt32 i = 2; i < getNumInputs() && i < 16; ++i) in[i] = inputs[i];
  }
  if (outputs != nullptr) {
    out[0] = outputs[0];
    if (!monoOutput_) out[1] = outputs[1];
    for (VstInt32 i = 2; i < getNumOutputs() && i < 16; ++i) out[i] = outputs[i];
  }

  DspTiming timing{0.0, 0.0, 0.0};
  if (const VstTimeInfo* t = getTimeInfo(kVstPpqPosValid | kVstTempoValid)) {
    timing.seconds = t->samplePos / getSampleRate();
    timing.beats = t->ppqPos;
    timing.beatsPerSecond = t->tempo * (1.0 / 60.0);
  }

  const BlockChannelLayout layout{descriptor_.auxInputChannels, descriptor_.auxOutputChannels};
  // Nothing is read past the declared inputs, whoever the host claims to be: diagnostic traces go
  // only into a typed record its owner hands the DSP, never into memory a host points at.
  processBlock(eventQueue_, layout, *link_, timing, in, getSampleRate(), out, frames, false, nullptr);

  const std::int32_t latency = link_->getDspLatency();
  if (latency != getInitialDelay()) {
    setInitialDelay(latency);
    ioChangedCallback_.trigger();  // the host hears of it on the main thread
  }
}

VstInt32 Vst2::processEvents(VstEvents* events) {
  for (VstInt32 i = 0; i < events->numEvents; ++i) {
    const VstEvent* e = events->events[i];
    if (e == nullptr || e->type != kVstMidiType) continue;
    const auto* midi = reinterpret_cast<const VstMidiEvent*>(e);
    midiInput_.addMidi(static_cast<std::uint8_t>(midi->midiData[0]), static_cast<std::uint8_t>(midi->midiData[1]),
                       static_cast<std::uint8_t>(midi->midiData[2]), midi->deltaFrames);
    while (!midiInput_.isEmpty()) eventQueue_.add(midiInput_.pop());
  }
  return 0;
}

// --- parameters ----------------------------------------------------------------------------------

void Vst2::setParameter(VstInt32 index, float value) {
  ParameterBase* p = hostParameter(index);
  if (p == nullptr || !p->hasMapper()) return;
  // A value that is no number changes nothing; any other goes into 0..1 first (a host may send
  // 1e30 or an infinity; the mappers clamp as well).
  if (std::isnan(value)) return;
  value = std::clamp(value, 0.0f, 1.0f);
  ParameterRawData raw;
  p->getRawMapper()->normalizedToRaw(value, raw);
  link_->pushParameterToDsp(p->index, raw.bits, PushMode::Host);
  link_->pushParameterToEditor(p->index, raw.bits, PushMode::Host);
}

float Vst2::getParameter(VstInt32 index) {
  // A value the host set from another thread is the one it reads back.
  link_->pollEditorModel();
  const ParameterBase* p = hostParameter(index);
  return p != nullptr ? p->getNormalized() : 0.0f;
}

void Vst2::getParameterDisplay(VstInt32 index, char* text) {
  link_->pollEditorModel();
  const ParameterBase* p = hostParameter(index);
  copyVst2String(text, p != nullptr ? toAsciiText(p->getDisplayText()).c_str() : "", 31);
}

void Vst2::getParameterName(VstInt32 index, char* text) {
  const ParameterBase* p = hostParameter(index);
  copyVst2String(text, p != nullptr ? toAsciiText(p->getName()).c_str() : "", 31);
}

// --- state and programs --------------------------------------------------------------------------

VstInt32 Vst2::getChunk(void** data, bool isPreset) {
  // The saved state holds every value the host set, whichever thread it set it from.
  link_->pollEditorModel();
  std::ostringstream out(std::ios::binary);
  if (isPreset)
    link_->savePreset(out);
  else
    link_->saveState(out);
  chunkBuffer_ = std::move(out).str();
  *data = chunkBuffer_.data();
  return static_cast<VstInt32>(chunkBuffer_.size());
}

VstInt32 Vst2::setChunk(void* data, VstInt32 byteSize, bool isPreset) {
  const std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(byteSize));
  std::int32_t kind = 2;
  {
    std::istringstream header(bytes, std::ios::binary);
    const std::int32_t format = readLittleInt32(header);
    readLittleInt32(header);  // model version
    if (format >= 2 && format <= 999) kind = readLittleInt32(header);
  }
  std::istringstream in(bytes, std::ios::binary);
  if (kind == 2 && isPreset) {
    link_->loadPreset(in);
  } else {
    beginSetProgram();
    link_->loadState(in);
    endSetProgram();
  }
  link_->clearUndoHistory();
  // The controller judges the content (and puts the instance back after a bad chunk); the host
  // hears that the chunk was taken.
  return 1;
}

VstInt32 Vst2::getProgram() { return link_->getProgram(); }
void Vst2::setProgram(VstInt32 program) { link_->setProgram(program); }

void Vst2::setProgramName(const char* name) { link_->setPresetName(fromUtf8(name)); }

void Vst2::getProgramName(char* name) {
  copyVst2String(name, toUtf8(link_->getPresetName()).c_str(), kVstMaxProgNameLen - 1);
}

bool Vst2::beginSetProgram() {
  settingProgram_ = true;
  return true;
}

bool Vst2::endSetProgram() {
  settingProgram_ = false;
  return true;
}

// --- pins and names ----------------------------------------------------------------------------

bool Vst2::getInputProperties(VstInt32 index, VstPinProperties* properties) {
  if (index < 0 || index >= getNumInputs()) return false;
  writePin(properties, index, false);
  return true;
}

bool Vst2::getOutputProperties(VstInt32 index, VstPinProperties* properties) {
  if (index < 0 || index >= getNumOutputs()) return false;
  writePin(properties, index, true);
  return true;
}

bool Vst2::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) {
  monoOutput_ = output->type == kSpeakerArrMono;
  return input->numChannels == 2 && output->numChannels == 2;
}

bool Vst2::getEffectName(char* text) {
  if (text == nullptr) return false;
  copyVst2String(text, toAsciiText(withBetaSuffix(fullName_)).c_str(), 31);
  return true;
}

bool Vst2::getProductString(char* text) {
  if (text == nullptr) return false;
  copyVst2String(text, toAsciiText(withBetaSuffix(fullName_)).c_str(), 63);
  return true;
}

bool Vst2::getVendorString(char* text) {
  if (text == nullptr) return false;
  copyVst2String(text, "Quarrion", 63);
  return true;
}

VstInt32 Vst2::canDo(const char* text) {
  const std::string_view what(text);
  if (what == "supportsViewResize") return 1;
  if (receivesMidi_ && (what == "receiveVstMidiEvent" || what == "MPE")) return 1;
  return 0;  // "supportsViewDpiScaling" included: there is no editor
}

void Vst2::idle() { link_->pollEditorModel(); }

VstInt32 Vst2::getPlugCategory() { return isSynthFlagSet() ? kPlugCategSynth : kPlugCategEffect; }

// --- host notifications ------------------------------------------------------------------------

bool Vst2::isModelBusy() const {
  EditorModel& model = *components_.editorModel;
  return settingProgram_ || model.isLoading() || model.isInChangeBatch();
}

void Vst2::onParameterBeginEdit(const ParameterBase& p) {
  if (p.automationIndex == -1) return;
  beginEditSet_.insert(&p);
  flushHostNotifications(false);
}

void Vst2::onParameterEndEdit(const ParameterBase& p) {
  if (p.automationIndex == -1) return;
  endEditSet_.insert(&p);
  flushHostNotifications(false);
}

void Vst2::onParameterChanged(const ParameterBase& p, std::uint32_t newRaw) {
  link_->pushParameterToDsp(p.index, newRaw, PushMode::EditingThread);
  if (p.automationIndex == -1) return;
  changedSet_.insert(&p);
  flushHostNotifications(false);
}

void Vst2::flushHostNotifications(bool force) {
  if (!force && isModelBusy()) return;
  const auto begins = std::exchange(beginEditSet_, {});
  const auto changes = std::exchange(changedSet_, {});
  const auto ends = std::exchange(endEditSet_, {});
  for (const ParameterBase* p : begins) beginEdit(p->automationIndex);
  if (hasHost())
    for (const ParameterBase* p : changes) setParameterAutomated(p->automationIndex, p->getNormalized());
  for (const ParameterBase* p : ends) endEdit(p->automationIndex);
}

void Vst2::requestDisplayUpdate() {
  displayUpdatePending_ = true;
  if (isModelBusy()) return;
  updateDisplay();
  displayUpdatePending_ = false;
}

void Vst2::onChangeBatchEnded() {
  if (components_.editorModel->isInChangeBatch()) return;
  flushHostNotifications(true);
  if (displayUpdatePending_) {
    updateDisplay();
    displayUpdatePending_ = false;
  }
}

void Vst2::onLatencyChanged() {
  const std::int32_t latency = components_.editorModel->defaults().latency.getValue();
  if (latency == getInitialDelay()) return;
  setInitialDelay(latency);
  ioChanged();
}

// --- creation ------------------------------------------------------------------------------------

Vst2* createVst2Plugin(audioMasterCallback host, std::int32_t id, const Vst2LinkFactory& makeLink) {
  return new Vst2(host, id, makeLink);
}

AEffect* vst2PluginMain(audioMasterCallback host, std::int32_t id, const Vst2LinkFactory& makeLink) {
  if (host == nullptr) return nullptr;
  try {
    // The version request is a call into the host too: what it throws stays on this side.
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    return createVst2Plugin(host, id, makeLink)->getAeffect();
  } catch (const std::exception& e) {
    logException(e);
  } catch (...) {
    logUnknownException();
  }
  return nullptr;
}

}  // namespace corvessa
