#pragma once

#include <corvessa/model/ParameterTypes.h>
#include <corvessa/runtime/ChangeBatch.h>
#include <corvessa/runtime/DspEvent.h>
#include <corvessa/runtime/Events.h>
#include <corvessa/state/PushMode.h>

#include <boost/lockfree/queue.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <set>
#include <vector>

// The only bridge between a plug-in's editor model (editing thread) and its DSP model (audio
// thread). Editor changes travel through a lock-free queue stamped with their change batch, so
// every change of one batch takes effect in the same block; host values travel through a second
// queue from any thread; values the DSP side writes come back through per-parameter exchange
// entries that newer values overwrite. Data-slot values are handed over with a release function
// so that the audio thread never destroys them.
//
// Knotlets added to or removed from the editor model's lists reach the DSP model's lists through
// the same editor queue, in the block their batch completes in. The editing thread hands a
// larger storage along with an insertion whenever the DSP-side list could outgrow its own, and
// every knotlet record goes back to the main thread after use, holding the removed knotlet, so
// no knotlet is destroyed on the audio thread.
//
// The audio thread (applyDspEvents, processQueues, publishDspChanges) takes no lock and
// allocates nothing: queue pops return nodes to the queue's own free list.
namespace corvessa {

class EditorModel;
class DspModel;
class MidiBindings;
class DataSlotEditorBase;
class KnotletInstance;

struct DataSlotHandoff {
  boost::weak_ptr<void const> weakValue;
  boost::shared_ptr<void const> strongValue;
  std::atomic<std::int32_t> useCount{2};
};

// What a queued record carries; the numbers are those the records have always had.
enum class ModelChangeKind : std::int32_t {
  Empty = 0,
  Parameter = 1,
  KnotletInserted = 2,
  KnotletRemoved = 3,
  DataSlot = 6,
};

struct ModelChange {
  ModelChangeKind kind = ModelChangeKind::Empty;
  std::int32_t index = 0;
  std::uint32_t value = 0;
  std::uint64_t batchId = 0;
  void* knotlet = nullptr;
  DataSlotHandoff* handoff = nullptr;
};

// One parameter's latest value from the DSP side. `dirty` is set after the value is stored and
// cleared by the reader before it loads the value, so no update can slip between them. The entry
// carries this flag in place of a copy of the shared counter: a copy is stored after the counter
// has moved, so a poll that read the counter in between would skip the entry and then take the
// counter as seen, and the value would wait for some later, unrelated update to arrive.
struct ValueExchangeEntry {
  std::atomic<bool> dirty{false};
  std::atomic<std::uint32_t> value{0};
};

class ModelSynchronizer {
 public:
  // An adapter may take MIDI-controlled parameters itself; answers whether it did.
  class ControllerHook {
   public:
    virtual ~ControllerHook() = default;
    virtual bool handle(std::int32_t parameter, float normalized) = 0;
  };

  ModelSynchronizer();
  ~ModelSynchronizer();
  ModelSynchronizer(const ModelSynchronizer&) = delete;
  ModelSynchronizer& operator=(const ModelSynchronizer&) = delete;

  void init(boost::shared_ptr<EditorModel> editorModel, boost::shared_ptr<DspModel> dspModel);

  void pushParameterToDsp(std::int32_t index, std::uint32_t raw, PushMode mode);
  void pushParameterToEditor(std::int32_t index, std::uint32_t raw, PushMode mode);
  // The mode by its number, for the plug-in interfaces that carry it as one.
  void pushParameterToDsp(std::int32_t index, std::uint32_t raw, std::int32_t mode) {
    pushParameterToDsp(index, raw, static_cast<PushMode>(mode));
  }

  // Audio thread, around every block.
  void applyDspEvents(const DspEvent* events, std::int32_t count);
  void processQueues(std::int32_t frames);
  void publishDspChanges();

  // Editing thread.
  void poll();
  void pollIfOwnerThread() {
    if (isOwnerThread()) poll();
  }
  void purgeReleasedHandoffs();

  ChangeBatch* getChangeBatch() const { return changeBatch_; }
  DspModel* getDspParameterStore() const { return dspModel_.get(); }
  std::uint32_t getRawValue(std::int32_t index) const {
    return lastRawValues_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
  }
  void setControllerHook(ControllerHook* hook) { controllerHook_ = hook; }
  // The DSP model's MIDI controller bindings (none: controller events are ignored).
  void setMidiBindings(MidiBindings* bindings) { midiBindings_ = bindings; }
  MidiBindings* getMidiBindings() const { return midiBindings_; }
  bool isOwnerThread() const { return pthread_equal(pthread_self(), ownerThread_) != 0; }
  std::size_t liveHandoffCount() const { return handoffs_.size(); }
  // Knotlet records queued or waiting for the main thread to free them.
  std::size_t liveKnotletRecordCount() const { return knotletRecords_; }

 private:
  void pushAllParameters();
  void onDataSlotChanged(int index, DataSlotEditorBase& slot);
  void followKnotletLists();
  void queueKnotletChange(ModelChangeKind kind, int list, int position, const boost::shared_ptr<KnotletInstance>& knotlet);
  void applyKnotletChange(ModelChange& change);
  void retireKnotletRecord(void* record);
  void purgeRetiredKnotletRecords();
  void releaseKeptValues() { keptValues_.clear(); }
  void apply(ModelChange& change);
  static void releaseHandoff(void* context);
  void drainEditorQueue();
  void exchange(std::vector<ValueExchangeEntry>& entries, std::atomic<std::uint64_t>& sequence, std::int32_t index,
                std::uint32_t value);

  boost::lockfree::queue<ModelChange> editorQueue_{0};
  boost::lockfree::queue<ModelChange> hostQueue_{0};
  // Knotlet records the audio thread has finished with, freed on the main thread. One free node
  // is kept per live record, so the audio thread's push never allocates.
  boost::lockfree::queue<void*> retiredKnotletRecords_{0};
  std::size_t knotletRecords_ = 0;
  std::size_t retiredNodes_ = 0;
  // Per knotlet list: the capacity the DSP-side list has once every queued record is applied.
  std::vector<std::size_t> plannedCapacity_;
  std::vector<std::size_t> initialDspSize_;
  ModelChange pending_;
  boost::shared_ptr<EditorModel> editorModel_;
  boost::shared_ptr<DspModel> dspModel_;
  ChangeBatch* changeBatch_ = nullptr;
  std::uint64_t rawCursor_ = 1;
  std::vector<ValueExchangeEntry> rawExchange_;
  std::atomic<std::uint64_t> rawSequence_{1};
  std::uint64_t modulatedCursor_ = 1;
  std::vector<ValueExchangeEntry> modulatedExchange_;
  std::atomic<std::uint64_t> modulatedSequence_{1};
  std::vector<std::atomic<std::uint32_t>> lastRawValues_;
  std::int32_t lastRoutingGeneration_ = -1;
  EventToken token_;
  pthread_t ownerThread_;
  std::set<DataSlotHandoff*> handoffs_;
  std::vector<boost::shared_ptr<void const>> keptValues_;
  ControllerHook* controllerHook_ = nullptr;
  MidiBindings* midiBindings_ = nullptr;
};

}  // namespace corvessa
