#include <corvessa/state/ModelSynchronizer.h>

#include <corvessa/dsp/Dsp.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/MainThread.h>
#include <corvessa/runtime/Services.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace corvessa {

namespace {

std::uint32_t floatBits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

float bitsFloat(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// What a knotlet record points at. The weak reference lets a record for a knotlet that is gone
// change nothing; `held` keeps a removed knotlet alive until the main thread frees the record;
// `storage`, when not empty, is the larger storage the DSP-side list moves into first.
struct KnotletRecord {
  boost::weak_ptr<KnotletInstance> knotlet;
  boost::shared_ptr<KnotletInstance> held;
  std::vector<boost::shared_ptr<KnotletInstance>> storage;
};

// Drops one count of a handoff; the last count frees it with its references.
void dropHandoff(DataSlotHandoff* h) {
  if (h->useCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete h;
}

}  // namespace

ModelSynchronizer::ModelSynchronizer() : ownerThread_(pthread_self()) {}

ModelSynchronizer::~ModelSynchronizer() {
  if (editorModel_ && editorModel_->getSynchronizer() == this) editorModel_->setSynchronizer(nullptr);
  drainEditorQueue();
  for (DataSlotHandoff* h : handoffs_) dropHandoff(h);
  handoffs_.clear();
  keptValues_.clear();
  token_.reset();
}

void ModelSynchronizer::drainEditorQueue() {
  auto release = [this](ModelChange& c) {
    if (c.kind == ModelChangeKind::DataSlot && c.handoff != nullptr) dropHandoff(c.handoff);
    if ((c.kind == ModelChangeKind::KnotletInserted || c.kind == ModelChangeKind::KnotletRemoved) && c.knotlet != nullptr) {
      delete static_cast<KnotletRecord*>(c.knotlet);
      --knotletRecords_;
    }
    c = ModelChange{};
  };
  if (pending_.kind != ModelChangeKind::Empty) release(pending_);
  ModelChange c;
  while (editorQueue_.pop(c)) release(c);
  while (hostQueue_.pop(c)) {
  }
  purgeRetiredKnotletRecords();
}

void ModelSynchronizer::init(boost::shared_ptr<EditorModel> editorModel, boost::shared_ptr<DspModel> dspModel) {
  token_ = boost::shared_ptr<int>(new int(0));
  editorModel_ = std::move(editorModel);
  dspModel_ = std::move(dspModel);
  changeBatch_ = &editorModel_->getRootContext()->getChangeBatch();
  const int n = editorModel_->flatParameterCount();
  const auto nodes = static_cast<std::size_t>(n + n / 2);
  editorQueue_.reserve(nodes);
  hostQueue_.reserve(nodes);
  editorModel_->setSynchronizer(this);
  // Bindings the plug-in type gave the DSP model; bindings handed over directly stay otherwise.
  if (dspModel_->midiBindings) midiBindings_ = dspModel_->midiBindings.get();

  auto grow = [n](std::vector<ValueExchangeEntry>& v) {
    if (v.size() >= static_cast<std::size_t>(n)) return;
    std::vector<ValueExchangeEntry> bigger(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < v.size(); ++i) {
      bigger[i].dirty.store(v[i].dirty.load());
      bigger[i].value.store(v[i].value.load());
    }
    v.swap(bigger);
  };
  grow(rawExchange_);
  rawCursor_ = rawSequence_.load();
  grow(modulatedExchange_);
  modulatedCursor_ = modulatedSequence_.load();
  if (lastRawValues_.size() < static_cast<std::size_t>(n)) {
    std::vector<std::atomic<std::uint32_t>> bigger(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < lastRawValues_.size(); ++i) bigger[i].store(lastRawValues_[i].load());
    lastRawValues_.swap(bigger);
  }

  pushAllParameters();
  followKnotletLists();

  for (int i = 0; i < editorModel_->flatDataSlotCount(); ++i) {
    DataSlotEditorBase* slot = editorModel_->rawFlatDataSlot(i);
    if (slot == nullptr) continue;
    slot->changedEvent.then(
        token_,
        [this, i](DataSlotEditorBase& s, boost::shared_ptr<const void> old, boost::shared_ptr<const void>,
                  std::uint32_t) {
          keptValues_.push_back(std::move(old));
          onDataSlotChanged(i, s);
        },
        0xFFFFFFFF);
  }
  changeBatch_->completed.thenPlain(token_, [this] { releaseKeptValues(); });
  if (HeartBeat* beat = HeartBeat::getInstance()) beat->beatEvent.thenPlain(token_, [this] { purgeReleasedHandoffs(); });
  processQueues(0);
  lastRoutingGeneration_ = -1;
}

void ModelSynchronizer::pushAllParameters() {
  ChangeBatch::Scope batch(*changeBatch_);
  for (int i = 0; i < editorModel_->flatParameterCount(); ++i) {
    const std::uint32_t raw = editorModel_->flatParameterRef(i).getRawData().bits;
    lastRawValues_[static_cast<std::size_t>(i)].store(raw, std::memory_order_relaxed);
    pushParameterToDsp(i, raw, PushMode::EditingThread);
  }
}

void ModelSynchronizer::pushParameterToDsp(std::int32_t index, std::uint32_t raw, PushMode mode) {
  lastRawValues_[static_cast<std::size_t>(index)].store(raw, std::memory_order_relaxed);
  if (mode == PushMode::AudioThread) {
    dspModel_->setParameterValue(static_cast<std::uint32_t>(index), ParameterRawData{raw});
    return;
  }
  if (mode == PushMode::EditingThread) {
    editorModel_->beginChangeBatch();
    ModelChange c;
    c.kind = ModelChangeKind::Parameter;
    c.index = index;
    c.value = raw;
    c.batchId = changeBatch_->nextId();
    editorQueue_.push(c);
    editorModel_->endChangeBatch();
    return;
  }
  ModelChange c;
  c.kind = ModelChangeKind::Parameter;
  c.index = index;
  c.value = raw;
  hostQueue_.push(c);
}

void ModelSynchronizer::pushParameterToEditor(std::int32_t index, std::uint32_t raw, PushMode mode) {
  if (mode == PushMode::EditingThread || (mode != PushMode::AudioThread && isOwnerThread())) {
    editorModel_->beginChangeBatch();
    ParameterBase& p = editorModel_->flatParameterRef(index);
    p.setRawData(ParameterRawData{raw}, ChangeFlags::FromDspOrHost);
    if (!p.editing) p.externalChangeEvent.fire(p);
    editorModel_->endChangeBatch();
    return;
  }
  exchange(rawExchange_, rawSequence_, index, raw);
}

void ModelSynchronizer::exchange(std::vector<ValueExchangeEntry>& entries, std::atomic<std::uint64_t>& sequence,
                                 std::int32_t index, std::uint32_t value) {
  // Value, then the entry's flag, then the shared counter: a reader that sees the counter move
  // and scans finds the flag, and one that scanned too early sees the counter move again.
  ValueExchangeEntry& e = entries[static_cast<std::size_t>(index)];
  e.value.store(value, std::memory_order_relaxed);
  e.dirty.store(true, std::memory_order_release);
  sequence.fetch_add(1, std::memory_order_release);
}

void ModelSynchronizer::onDataSlotChanged(int index, DataSlotEditorBase& slot) {
  // Bracketed like an editor parameter change: a slot set outside any batch is a batch of its
  // own, instead of a record whose batch never completes and holds back every later change.
  ChangeBatch::Scope batch(*changeBatch_);
  ModelChange c;
  c.kind = ModelChangeKind::DataSlot;
  c.index = index;
  c.batchId = changeBatch_->nextId();
  boost::shared_ptr<const void> value = slot.getShared();
  if (value) {
    auto* h = new DataSlotHandoff;
    h->weakValue = value;
    handoffs_.insert(h);
    c.handoff = h;
  }
  editorQueue_.push(c);
}

void ModelSynchronizer::followKnotletLists() {
  // Only lists with a DSP-side peer are followed: the two models number their lists alike.
  const int lists = std::min(editorModel_->knotletListCount(), dspModel_->getKnotletListCount());
  plannedCapacity_.assign(static_cast<std::size_t>(std::max(lists, 0)), 0);
  initialDspSize_.assign(plannedCapacity_.size(), 0);
  for (int l = 0; l < lists; ++l) {
    MasterKnotletList* list = editorModel_->rawKnotletList(l);
    if (list == nullptr) continue;
    // The audio thread does not run yet: the DSP-side list may be read here.
    const KnotletList& peer = dspModel_->getKnotletList(l);
    plannedCapacity_[static_cast<std::size_t>(l)] = peer.capacity();
    initialDspSize_[static_cast<std::size_t>(l)] = static_cast<std::size_t>(peer.size());
    list->knotletAdded.then(token_, [this, l](KnotletList&, boost::shared_ptr<KnotletInstance> k, int index) {
      queueKnotletChange(ModelChangeKind::KnotletInserted, l, index, k);
    });
    list->knotletRemoved.then(token_, [this, l](KnotletList&, boost::shared_ptr<KnotletInstance> k, int index) {
      queueKnotletChange(ModelChangeKind::KnotletRemoved, l, index, k);
    });
    for (int i = 0; i < list->size(); ++i) queueKnotletChange(ModelChangeKind::KnotletInserted, l, i, list->at(i));
  }
}

void ModelSynchronizer::queueKnotletChange(ModelChangeKind kind, int list, int position,
                                           const boost::shared_ptr<KnotletInstance>& knotlet) {
  // Bracketed like a parameter change: a knotlet added outside any batch is a batch of its own,
  // instead of a record whose batch never completes and holds back every later change.
  ChangeBatch::Scope batch(*changeBatch_);
  auto record = std::make_unique<KnotletRecord>();
  record->knotlet = knotlet;
  if (kind == ModelChangeKind::KnotletInserted) {
    // After the records queued so far, the DSP-side list holds at most what the editor-side
    // list holds now (plus what it held before it was followed).
    const auto l = static_cast<std::size_t>(list);
    const std::size_t needed =
        static_cast<std::size_t>(editorModel_->rawKnotletList(list)->size()) + initialDspSize_[l];
    if (needed > plannedCapacity_[l]) {
      const std::size_t capacity = std::max({needed, 2 * plannedCapacity_[l], std::size_t{8}});
      record->storage.reserve(capacity);
      plannedCapacity_[l] = capacity;
    }
  }
  // One free node per live record: the audio thread hands every record back without allocating.
  if (++knotletRecords_ > retiredNodes_) {
    retiredKnotletRecords_.reserve(1);
    ++retiredNodes_;
  }
  ModelChange c;
  c.kind = kind;
  c.index = position;
  c.value = static_cast<std::uint32_t>(list);
  c.batchId = changeBatch_->nextId();
  c.knotlet = record.release();
  editorQueue_.push(c);
}

void ModelSynchronizer::applyKnotletChange(ModelChange& c) {
  auto* record = static_cast<KnotletRecord*>(c.knotlet);
  c.knotlet = nullptr;
  if (record == nullptr) return;
  const auto l = static_cast<int>(c.value);
  if (l < dspModel_->getKnotletListCount()) {
    KnotletList& list = dspModel_->getKnotletList(l);
    if (record->storage.capacity() > 0) list.adoptStorage(record->storage);
    if (boost::shared_ptr<KnotletInstance> k = record->knotlet.lock()) {
      if (c.kind == ModelChangeKind::KnotletInserted) {
        // Positions count knotlets that may have gone before their record was applied.
        list.insert(k, std::clamp(c.index, 0, list.size()));
      } else {
        list.removeInstance(k);
        record->held = std::move(k);  // released with the record, on the main thread
      }
    }
  }
  dspModel_->markRoutingDirty();
  retireKnotletRecord(record);
}

void ModelSynchronizer::retireKnotletRecord(void* record) {
  // A node was kept free for every live record; should one be missing, freeing here is the
  // lesser evil than leaking the record.
  if (!retiredKnotletRecords_.bounded_push(record)) {
    delete static_cast<KnotletRecord*>(record);
  }
}

void ModelSynchronizer::purgeRetiredKnotletRecords() {
  void* record = nullptr;
  while (retiredKnotletRecords_.pop(record)) {
    delete static_cast<KnotletRecord*>(record);
    --knotletRecords_;
  }
}

void ModelSynchronizer::releaseHandoff(void* context) { dropHandoff(static_cast<DataSlotHandoff*>(context)); }

void ModelSynchronizer::apply(ModelChange& c) {
  switch (c.kind) {
    case ModelChangeKind::Parameter:
      dspModel_->setParameterValue(static_cast<std::uint32_t>(c.index), ParameterRawData{c.value});
      break;
    case ModelChangeKind::KnotletInserted:
    case ModelChangeKind::KnotletRemoved:
      applyKnotletChange(c);
      break;
    case ModelChangeKind::DataSlot: {
      DataSlotDspBase& slot = dspModel_->getDataSlot(c.index);
      DataSlotTransfer transfer;
      if (DataSlotHandoff* h = c.handoff) {
        // The value object is only referenced here, never destroyed: the editor side still
        // holds it (kept until its batch completed), and the last release runs on the main
        // thread in purgeReleasedHandoffs.
        h->strongValue = h->weakValue.lock();
        if (h->strongValue) {
          transfer = DataSlotTransfer{h->strongValue.get(), &ModelSynchronizer::releaseHandoff, h};
          slot.takeOver(transfer);
          if (transfer.releaseFunction != nullptr) transfer.releaseFunction(transfer.releaseContext);
        } else {
          h->useCount.fetch_sub(1, std::memory_order_acq_rel);
          slot.takeOver(transfer);
        }
      } else {
        slot.takeOver(transfer);
      }
      break;
    }
    case ModelChangeKind::Empty:
      break;
  }
}

void ModelSynchronizer::processQueues(std::int32_t frames) {
  for (;;) {
    if (pending_.kind == ModelChangeKind::Empty && !editorQueue_.pop(pending_)) break;
    if (!changeBatch_->isCompleted(pending_.batchId)) break;
    apply(pending_);
    pending_ = ModelChange{};
  }
  ModelChange c;
  while (hostQueue_.pop(c))
    dspModel_->queueParameterChange(static_cast<std::uint32_t>(c.index), ParameterRawData{c.value}, 0,
                                    static_cast<std::uint32_t>(frames));
  for (int l = 0; l < dspModel_->getKnotletListCount(); ++l) {
    KnotletList& list = dspModel_->getKnotletList(l);
    for (int i = 0; i < list.size(); ++i) list.at(i)->processQueues(frames);
  }
  // A master DSP that arrived through the data slot is bound in the block it arrived in.
  if (MasterDsp* master = dspModel_->getMasterDsp()) master->setDspModel(dspModel_.get());
}

void ModelSynchronizer::publishDspChanges() {
  auto& list = dspModel_->publishList();
  for (std::int32_t i : list) {
    DspParameter& p = dspModel_->flatParameter(i);
    exchange(rawExchange_, rawSequence_, i, p.value.bits);
    p.publishQueued = false;
  }
  list.clear();
  const std::int32_t g = dspModel_->routingVersion();
  if (g == lastRoutingGeneration_) {
    for (std::int32_t i : dspModel_->routedTargets())
      exchange(modulatedExchange_, modulatedSequence_, i, floatBits(dspModel_->flatParameter(i).modulation));
  } else {
    lastRoutingGeneration_ = g;
    const int n = std::min(editorModel_->flatParameterCount(), dspModel_->flatParameterCount());
    for (int i = 0; i < n; ++i) {
      const DspParameter& p = dspModel_->flatParameter(i);
      if (p.modulatable) exchange(modulatedExchange_, modulatedSequence_, i, floatBits(p.modulation));
    }
  }
}

void ModelSynchronizer::poll() {
  bool opened = false;
  auto open = [&] {
    if (!opened && !editorModel_->isInChangeBatch()) {
      editorModel_->beginChangeBatch();
      opened = true;
    }
  };
  const std::uint64_t c = rawSequence_.load(std::memory_order_acquire);
  if (c != rawCursor_) {
    for (std::size_t i = 0; i < rawExchange_.size(); ++i) {
      if (!rawExchange_[i].dirty.exchange(false, std::memory_order_acquire)) continue;
      const std::uint32_t raw = rawExchange_[i].value.load(std::memory_order_relaxed);
      open();
      ParameterBase& p = editorModel_->flatParameterRef(static_cast<int>(i));
      p.setRawData(ParameterRawData{raw}, ChangeFlags::FromDspOrHost);
      if (!p.editing) p.externalChangeEvent.fire(p);
    }
    rawCursor_ = c;
  }
  const std::uint64_t c2 = modulatedSequence_.load(std::memory_order_acquire);
  if (c2 != modulatedCursor_) {
    for (std::size_t i = 0; i < modulatedExchange_.size(); ++i) {
      if (!modulatedExchange_[i].dirty.exchange(false, std::memory_order_acquire)) continue;
      const float f = bitsFloat(modulatedExchange_[i].value.load(std::memory_order_relaxed));
      open();
      ParameterBase& p = editorModel_->flatParameterRef(static_cast<int>(i));
      const float old = p.getModulationOffset();
      if (std::isnan(f) || std::isnan(old) || f == old) continue;
      p.setModulationOffset(f);  // fires the change event with old = new and flags 0x10
    }
    modulatedCursor_ = c2;
  }
  if (opened) editorModel_->endChangeBatch();
  purgeReleasedHandoffs();
  // A knotlet's own synchroniser has no poller of its own: without this, values its DSP side
  // took from MIDI controllers or published would never reach its editor model, nor a state
  // saved from it. A listener may change a list, so each step looks the list up again.
  for (int l = 0; l < editorModel_->knotletListCount(); ++l)
    for (int k = 0;; ++k) {
      MasterKnotletList* list = editorModel_->rawKnotletList(l);
      if (list == nullptr || k >= list->size()) break;
      const boost::shared_ptr<KnotletInstance> knotlet = list->at(k);
      if (knotlet) knotlet->pollEditorModels();
    }
}

void ModelSynchronizer::purgeReleasedHandoffs() {
  purgeRetiredKnotletRecords();
  for (auto it = handoffs_.begin(); it != handoffs_.end();) {
    if ((*it)->useCount.load(std::memory_order_acquire) == 1) {
      dropHandoff(*it);
      it = handoffs_.erase(it);
    } else {
      ++it;
    }
  }
}

void ModelSynchronizer::applyDspEvents(const DspEvent* events, std::int32_t count) {
  if (midiBindings_ == nullptr) return;
  for (std::int32_t k = 0; k < count; ++k) {
    const DspEvent& e = events[k];
    if (e.type != DspEventType::Controller) continue;
    midiBindings_->setLastController(e.controller.number);
    const std::int32_t p = midiBindings_->getParameterForController(e.controller.number);
    if (p < 0 || p >= static_cast<std::int32_t>(lastRawValues_.size())) continue;
    if (controllerHook_ != nullptr && controllerHook_->handle(p, e.controller.value)) continue;
    const RawParameterMapper* mapper = editorModel_->flatParameterRef(p).getRawMapper();
    if (mapper == nullptr) continue;
    ParameterRawData raw;
    mapper->normalizedToRaw(e.controller.value, raw);
    lastRawValues_[static_cast<std::size_t>(p)].store(raw.bits, std::memory_order_relaxed);
    dspModel_->setParameterValue(static_cast<std::uint32_t>(p), raw);
    pushParameterToEditor(p, raw.bits, PushMode::Host);
  }
}

}  // namespace corvessa
