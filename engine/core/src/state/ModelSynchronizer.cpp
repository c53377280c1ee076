#include <corvessa/state/ModelSynchronizer.h>

#include <corvessa/dsp/Dsp.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/MainThread.h>
#include <corvessa/runtime/Services.h>

#include <cmath>
#include <cstring>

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
  auto release = [](ModelChange& c) {
    if (c.kind == 6 && c.handoff != nullptr) dropHandoff(c.handoff);
    c = ModelChange{};
  };
  if (pending_.kind != 0) release(pending_);
  ModelChange c;
  while (editorQueue_.pop(c)) release(c);
  while (hostQueue_.pop(c)) {
  }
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

  auto grow = [n](std::vector<ValueExchangeEntry>& v) {
    if (v.size() >= static_cast<std::size_t>(n)) return;
    std::vector<ValueExchangeEntry> bigger(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < v.size(); ++i) {
      bigger[i].sequence.store(v[i].sequence.load());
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

  // Knotlet lists: effects hold none; knotlet hosts forward their list events through
  // KnotletInstance, which is not part of this synchroniser's editor model yet.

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
    pushParameterToDsp(i, raw, 0);
  }
}

void ModelSynchronizer::pushParameterToDsp(std::int32_t index, std::uint32_t raw, std::int32_t mode) {
  lastRawValues_[static_cast<std::size_t>(index)].store(raw, std::memory_order_relaxed);
  if (mode == 1) {
    dspModel_->setParameterValue(static_cast<std::uint32_t>(index), ParameterRawData{raw});
    return;
  }
  if (mode == 0) {
    editorModel_->beginChangeBatch();
    ModelChange c;
    c.kind = 1;
    c.index = index;
    c.value = raw;
    c.batchId = changeBatch_->nextId();
    editorQueue_.push(c);
    editorModel_->endChangeBatch();
    return;
  }
  ModelChange c;
  c.kind = 1;
  c.index = index;
  c.value = raw;
  hostQueue_.push(c);
}

void ModelSynchronizer::pushParameterToEditor(std::int32_t index, std::uint32_t raw, std::int32_t mode) {
  if (mode == 0 || (mode != 1 && isOwnerThread())) {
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
  ValueExchangeEntry& e = entries[static_cast<std::size_t>(index)];
  e.value.exchange(value);
  const std::uint64_t stamp = sequence.fetch_add(1) + 1;
  e.sequence.store(stamp);
}

void ModelSynchronizer::onDataSlotChanged(int index, DataSlotEditorBase& slot) {
  // Bracketed like an editor parameter change: a slot set outside any batch is a batch of its
  // own, instead of a record whose batch never completes and holds back every later change.
  ChangeBatch::Scope batch(*changeBatch_);
  ModelChange c;
  c.kind = 6;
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

void ModelSynchronizer::releaseHandoff(void* context) { dropHandoff(static_cast<DataSlotHandoff*>(context)); }

void ModelSynchronizer::apply(ModelChange& c) {
  switch (c.kind) {
    case 1:
      dspModel_->setParameterValue(static_cast<std::uint32_t>(c.index), ParameterRawData{c.value});
      break;
    case 6: {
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
    default:
      break;
  }
}

void ModelSynchronizer::processQueues(std::int32_t frames) {
  for (;;) {
    if (pending_.kind == 0 && !editorQueue_.pop(pending_)) break;
    if (!changeBatch_->isCompleted(pending_.batchId)) break;
    apply(pending_);
    pending_ = ModelChange{};
  }
  ModelChange c;
  while (hostQueue_.pop(c))
    dspModel_->queueParameterChange(static_cast<std::uint32_t>(c.index), ParameterRawData{c.value}, 0,
                                    static_cast<std::uint32_t>(frames));
  // Nested knotlets run their own synchronisers from their instances (none in effects).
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
  const std::uint64_t c = rawSequence_.load();
  if (c != rawCursor_) {
    for (std::size_t i = 0; i < rawExchange_.size(); ++i) {
      if (rawExchange_[i].sequence.load() <= rawCursor_) continue;
      const std::uint32_t raw = rawExchange_[i].value.load();
      open();
      ParameterBase& p = editorModel_->flatParameterRef(static_cast<int>(i));
      p.setRawData(ParameterRawData{raw}, ChangeFlags::FromDspOrHost);
      if (!p.editing) p.externalChangeEvent.fire(p);
    }
    rawCursor_ = c;
  }
  const std::uint64_t c2 = modulatedSequence_.load();
  if (c2 != modulatedCursor_) {
    for (std::size_t i = 0; i < modulatedExchange_.size(); ++i) {
      if (modulatedExchange_[i].sequence.load() <= modulatedCursor_) continue;
      const float f = bitsFloat(modulatedExchange_[i].value.load());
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
}

void ModelSynchronizer::purgeReleasedHandoffs() {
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
    pushParameterToEditor(p, raw.bits, 2);
  }
}

}  // namespace corvessa
