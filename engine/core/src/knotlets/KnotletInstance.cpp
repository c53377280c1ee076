#include <corvessa/knotlets/KnotletInstance.h>

#include <corvessa/dsp/Dsp.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/state/Controller.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace corvessa {

namespace {

constexpr std::uint32_t kKnotletHostMode = 0x2;
constexpr std::uint32_t kKnotletPushedFlags = 0xFFFFFFEE;  // all but 0x01 (from the DSP) and 0x10 (modulation)
constexpr std::uint32_t kKnotletAllFlags = 0xFFFFFFFF;

Dsp* knotletVoiceDsp(const PluginComponents& c, std::int32_t voice) {
  MasterDsp* master = c.dspModel ? c.dspModel->getMasterDsp() : nullptr;
  if (master == nullptr || voice < 0 || voice >= master->count()) return nullptr;
  return master->dsp(voice);
}

MasterDsp* knotletMasterOf(const PluginComponents& c) { return c.dspModel ? c.dspModel->getMasterDsp() : nullptr; }

// Every side of a knotlet has both models, which the instance keeps in step through its own
// synchroniser. A Host Proxy and the host behind it also need their controllers: telling the two
// apart rests on them. A plain knotlet built without a controller (the stand-in effects of the
// lane tests) keeps no state: it writes an empty one and reads none.
void requireKnotletModels(const PluginComponents& c, bool needsController, const char* what) {
  if (!c.editorModel || !c.dspModel || (needsController && !c.controller)) throw std::runtime_error(what);
}

}  // namespace

KnotletInstance::KnotletInstance(std::int32_t typeId, const std::u16string& name, RootContext* rootContext)
    : rootContext_(rootContext) {
  descriptor_ = getPluginDescriptor(typeId, HostKnotlet);
  if (descriptor_.isEffectsHost) {
    front_ = createPlugin(kHostProxyId, HostContext{HostKnotlet, rootContext, nullptr});
    requireKnotletModels(front_, true, "no Host Proxy to put in front of a nested host");
    front_.editorModel->setInstanceName(name);
    hosted_ = createPlugin(typeId, HostContext{HostKnotlet, rootContext, &front_});
    requireKnotletModels(hosted_, true, "no plug-in registered for the knotlet's type");
    hosted_.editorModel->setInstanceName(name + kNestedNameUnit);
  } else {
    front_ = createPlugin(typeId, HostContext{HostKnotlet, rootContext, nullptr});
    requireKnotletModels(front_, false, "no plug-in registered for the knotlet's type");
    hosted_ = PluginComponents(front_);  // a copy: plain assignment would move
    front_.editorModel->setInstanceName(name);
  }

  frontSynchronizer_.init(front_.editorModel, front_.dspModel);
  if (hasHostProxy()) hostedSynchronizer_.init(hosted_.editorModel, hosted_.dspModel);

  EditorModel& front = *front_.editorModel;
  EditorModel& guest = *hosted_.editorModel;
  const EventToken token = getEventToken();
  connectParameters(front, frontSynchronizer_);
  if (hasHostProxy()) {
    connectParameters(guest, hostedSynchronizer_);
    front.globals().monoLegato.changedEvent.thenPlain(token, [this] { syncMonoLegato(); }, kKnotletAllFlags);
    syncMonoLegato();
  }
  for (int i = 0; i < front.inputSourceSlotCount(); ++i) {
    MasterInputSlot* slot = front.rawInputSourceSlot(i);
    slot->selectionChangedEvent.thenPlain(token, [this] { inputSourcesChanged.fire(loading_); });
    slot->selectionChangedEvent.thenPlain(token, [this] { rebuildUsedInputSources(); });
  }
  guest.defaults().enabled.changedEvent.thenPlain(token, [this] { enabledChanged.fire(isEnabled()); }, kKnotletAllFlags);
  for (int i = 0; i < front.modulationConfigParameterCount(); ++i) {
    ParameterBase& p = front.modulationConfigParameterRef(i);
    p.changedEvent.then(
        token, [this, i](const ParameterBase& q, ParameterRawData, ParameterRawData, std::uint32_t) {
          modulationConfigChanged.fire(i, q.getRawData());
        },
        kKnotletAllFlags);
  }
  guest.loadEnd.thenPlain(token, [this] { pollEditorModels(); });

  hostModulation_.assign(static_cast<std::size_t>(front.flatParameterCount()), 0.0f);
  hostModulationStart_.assign(hostModulation_.size(), 0.0f);
}

// The members go in reverse order: the proxies unbind first, then the guest's synchroniser, the
// front's, and the guest's components before the front's. The listeners lapsed with the self
// reference.
KnotletInstance::~KnotletInstance() = default;

void KnotletInstance::connectParameters(EditorModel& model, ModelSynchronizer& synchronizer) {
  const EventToken token = getEventToken();
  for (int i = 0; i < model.flatParameterCount(); ++i) {
    model.flatParameterRef(i).changedEvent.then(
        token, [&synchronizer](const ParameterBase& p, ParameterRawData, ParameterRawData now, std::uint32_t) {
          synchronizer.pushParameterToDsp(p.index, now.bits, PushMode::EditingThread);
        },
        kKnotletPushedFlags);
  }
}

void KnotletInstance::syncMonoLegato() {
  const bool on = front_.editorModel->globals().monoLegato.getValue() != 0;
  hosted_.editorModel->globals().monoLegato.setValue(on ? 1 : 0, kKnotletHostMode);
}

void KnotletInstance::rebuildUsedInputSources() {
  EditorModel& front = *front_.editorModel;
  usedInputSources_.clear();
  for (int i = 0; i < front.inputSourceSlotCount(); ++i)
    usedInputSources_.insert(static_cast<std::uint32_t>(front.rawInputSourceSlot(i)->selectedSourceId()));
  usedInputSourcesChanged.fire(usedInputSources_);
}

// --- state ------------------------------------------------------------------------------------------

void KnotletInstance::readState(std::istream& in, bool loadFlag) {
  const std::string bytes = readDataFromStream(in);
  struct LoadingMark {
    bool& flag;
    explicit LoadingMark(bool& f) : flag(f) { flag = true; }
    ~LoadingMark() { flag = false; }
  } mark(loading_);

  if (!hasHostProxy()) {
    std::istringstream chunk(bytes, std::ios::binary);
    if (hosted_.controller) hosted_.controller->loadState(chunk, loadFlag);
    return;
  }
  std::istringstream outer(bytes, std::ios::binary);
  readInt32(outer);
  const std::string guestState = readDataFromStream(outer);
  const std::string proxyState = readDataFromStream(outer);
  std::istringstream guestChunk(guestState, std::ios::binary);
  hosted_.controller->loadState(guestChunk, loadFlag);
  std::istringstream proxyChunk(proxyState, std::ios::binary);
  front_.controller->loadState(proxyChunk, loadFlag);
}

void KnotletInstance::writeState(std::ostream& out) {
  std::ostringstream state(std::ios::binary);
  if (!hasHostProxy()) {
    if (hosted_.controller) hosted_.controller->saveState(state);
  } else {
    std::ostringstream guest(std::ios::binary), proxy(std::ios::binary);
    hosted_.controller->saveState(guest);
    front_.controller->saveState(proxy);
    writeInt32(state, 1);
    writeDataToStream(std::move(guest).str(), state);
    writeDataToStream(std::move(proxy).str(), state);
  }
  cachedState_ = std::move(state).str();
  writeDataToStream(cachedState_, out);
}

// --- model side -------------------------------------------------------------------------------------

std::u16string KnotletInstance::getName() const { return front_.editorModel->getInstanceName(); }

char16_t KnotletInstance::getNameSuffix() const {
  const std::u16string& name = front_.editorModel->getInstanceName();
  return name.empty() ? char16_t(0) : name.back();
}

void KnotletInstance::setSampleRate(float rate) {
  ChangeBatch::Scope batch(front_.editorModel->changeBatch());
  front_.editorModel->defaults().sampleRate.setValue(rate, kKnotletHostMode);
  if (hasHostProxy()) hosted_.editorModel->defaults().sampleRate.setValue(rate, kKnotletHostMode);
}

void KnotletInstance::setVoiceCount(std::int32_t count) {
  ChangeBatch::Scope batch(front_.editorModel->changeBatch());
  front_.editorModel->defaults().voiceCount.setValue(count, kKnotletHostMode);
  if (hasHostProxy()) hosted_.editorModel->defaults().voiceCount.setValue(count, kKnotletHostMode);
}

void KnotletInstance::setGlobalTimeOffset(std::int32_t offset) {
  for (const PluginComponents* side : {&front_, &hosted_}) {
    if (ParameterBase* gto = side->editorModel->globalTimeOffset())
      gto->setRawData(ParameterRawData::fromInt(offset), kKnotletHostMode);
    if (!hasHostProxy()) break;
  }
}

void KnotletInstance::updateLatency() {
  if (hosted_.controller) hosted_.controller->updateLatency();
  if (hasHostProxy())
    front_.editorModel->defaults().latency.setValue(hosted_.editorModel->defaults().latency.getValue(), kKnotletHostMode);
}

void KnotletInstance::setAvailableInputs(const boost::shared_ptr<const InputSourceOptions>& sources) {
  EditorModel& front = *front_.editorModel;
  for (int i = 0; i < front.inputSourceSlotCount(); ++i) front.rawInputSourceSlot(i)->setAvailableSources(sources);
  rebuildUsedInputSources();
}

void KnotletInstance::setModulationConfigValue(int index, ParameterRawData value) {
  front_.editorModel->modulationConfigParameterRef(index).setRawData(value, 0x40);
}

void KnotletInstance::setParameterNameOverride(ModulationTargetId id, const std::wstring& text) {
  front_.editorModel->setParameterNameOverride(id, text);
}

void KnotletInstance::setModulationSourceName(ModulationSourceId id, const std::wstring& text) {
  front_.editorModel->setModulationSourceName(id, text);
}

boost::shared_ptr<knotletwrapperdetail::KnotletParameterProxy> KnotletInstance::getParameterProxy(int index) {
  if (index < 0 || index >= front_.editorModel->flatParameterCount()) return {};
  if (parameterProxies_.size() <= static_cast<std::size_t>(index)) parameterProxies_.resize(static_cast<std::size_t>(index) + 1);
  auto& proxy = parameterProxies_[static_cast<std::size_t>(index)];
  if (!proxy) {
    proxy = boost::make_shared<knotletwrapperdetail::KnotletParameterProxy>();
    proxy->setTarget(front_.editorModel->flatParameter(index));
    proxy->targetId = ModulationTargetId{static_cast<std::uint16_t>(getNameSuffix()), static_cast<std::uint16_t>(index)};
  }
  return proxy;
}

bool KnotletInstance::isEnabled() const {
  const BoolParameter& enabled = hosted_.editorModel->defaults().enabled;
  if (const RawParameterMapper* mapper = enabled.getRawMapper()) {
    ParameterRawData raw;
    mapper->normalizedToRaw(enabled.getNormalized() + enabled.getModulationOffset(), raw);  // clamped
    return raw.asInt() != 0;
  }
  return enabled.getValue() != 0;
}

void KnotletInstance::attachToRootContext(RootContext* context) {
  if (front_.controller) context->addController(front_.controller);
  if (hasHostProxy()) context->addController(hosted_.controller);
}

void KnotletInstance::detachFromRootContext(RootContext* context) {
  if (hasHostProxy()) context->removeController(hosted_.controller);
  if (front_.controller) context->removeController(front_.controller);
}

void KnotletInstance::clearSelectedModulationSource() {
  if (!hasHostProxy()) return;
  EditorModel& guest = *hosted_.editorModel;
  guest.globals().selectedModulationSource.setValue(ModulationSourceId{}, kKnotletHostMode);
  for (int l = 0; l < guest.knotletListCount(); ++l)
    if (MasterKnotletList* list = guest.rawKnotletList(l))
      for (int i = 0; i < list->size(); ++i) list->at(i)->clearSelectedModulationSource();
}

void KnotletInstance::pollEditorModels() {
  frontSynchronizer_.poll();
  if (hasHostProxy()) hostedSynchronizer_.poll();
}

void KnotletInstance::loadDefaultPreset() {
  if (hosted_.controller) hosted_.controller->loadDefaultPreset();
}

// --- audio side -------------------------------------------------------------------------------------

void KnotletInstance::beginBlock(ProcessContext& context) {
  if (MasterDsp* m = knotletMasterOf(front_)) m->beginBlock(context);
  if (hasHostProxy())
    if (MasterDsp* m = knotletMasterOf(hosted_)) m->beginBlock(context);
}

void KnotletInstance::endBlock(ProcessContext& context) {
  if (hasHostProxy())
    if (MasterDsp* m = knotletMasterOf(hosted_)) m->endBlock(context);
  if (MasterDsp* m = knotletMasterOf(front_)) m->endBlock(context);
}

void KnotletInstance::processEvents(const DspEvent* events, std::int32_t count, const DspTiming* timing,
                                    std::int32_t voice) {
  (hasHostProxy() ? hostedSynchronizer_ : frontSynchronizer_).applyDspEvents(events, count);
  const DspTiming none;
  const DspTiming& t = timing != nullptr ? *timing : none;
  if (Dsp* d = knotletVoiceDsp(front_, voice)) d->handleEvents(events, count, t);
  if (hasHostProxy())
    if (Dsp* d = knotletVoiceDsp(hosted_, voice)) d->handleEvents(events, count, t);
}

int KnotletInstance::process(ProcessContext& context, std::int32_t voice, bool publish) {
  ProcessContext copy = context;
  copy.hostModulation = hostModulation_.data();
  copy.hostModulationStart = hostModulationStart_.data();
  copy.publish = publish;

  // The Host Proxy brings its values up to date first; the nested host works on its result.
  if (Dsp* d = knotletVoiceDsp(front_, voice)) d->process(copy);
  if (hasHostProxy())
    if (Dsp* d = knotletVoiceDsp(hosted_, voice)) d->process(copy);
  if (publish) {
    frontSynchronizer_.publishDspChanges();
    if (hasHostProxy()) hostedSynchronizer_.publishDspChanges();
  }
  const Dsp* guest = knotletVoiceDsp(hosted_, voice);
  const int result = guest != nullptr && guest->isSleeping() ? 2 : 1;
  silent_ = result == 2;
  context.main.silent = copy.main.silent;
  return result;
}

void KnotletInstance::resetDsp(std::int32_t voice) {
  if (Dsp* d = knotletVoiceDsp(front_, voice)) d->reset();
  silent_ = false;
  frontSynchronizer_.publishDspChanges();
  if (hasHostProxy()) {
    if (Dsp* d = knotletVoiceDsp(hosted_, voice)) d->reset();
    hostedSynchronizer_.publishDspChanges();
  }
}

void KnotletInstance::processQueues(std::int32_t frames) {
  frontSynchronizer_.processQueues(frames);
  if (MasterDsp* m = knotletMasterOf(front_)) m->setDspModel(front_.dspModel.get());
  if (hasHostProxy()) {
    hostedSynchronizer_.processQueues(frames);
    if (MasterDsp* m = knotletMasterOf(hosted_)) m->setDspModel(hosted_.dspModel.get());
  }
}

void KnotletInstance::setParameterModulation(int index, float modulation, float startModulation) {
  if (index < 0 || static_cast<std::size_t>(index) >= hostModulation_.size()) return;
  hostModulation_[static_cast<std::size_t>(index)] = modulation;
  hostModulationStart_[static_cast<std::size_t>(index)] = startModulation;
}

std::int32_t KnotletInstance::getParameterDelay(int index) const {
  if (!front_.dspModel || index < 0 || index >= front_.dspModel->flatParameterCount()) return 0;
  return front_.dspModel->flatParameter(index).delay->asInt();
}

std::uint32_t KnotletInstance::getDspParameter(int index) const {
  if (!hosted_.dspModel || index < 0 || index >= hosted_.dspModel->flatParameterCount()) return 0;
  return hosted_.dspModel->flatParameter(index).value.bits;
}

}  // namespace corvessa
