#include <corvessa/knotlets/KnotletList.h>

#include <corvessa/dsp/Dsp.h>
#include <corvessa/knotlets/KnotletFactory.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/model/StandardDspModels.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/runtime/Text.h>

#include <sstream>

namespace corvessa {

namespace {

// Reaches every knotlet of a DSP model's lists around a sub-block; installed at library load.
class ListWalker final : public NestedKnotletWalker {
 public:
  void beginBlock(DspModel& model, ProcessContext& context) override {
    for (int l = 0; l < model.getKnotletListCount(); ++l) {
      KnotletList& list = model.getKnotletList(l);
      for (int i = 0; i < list.size(); ++i) {
        // The instance stays alive for the call even if its list lets go of it meanwhile.
        const boost::shared_ptr<KnotletInstance> instance = list.at(i);
        instance->beginBlock(context);
      }
    }
  }
  void endBlock(DspModel& model, ProcessContext& context) override {
    for (int l = 0; l < model.getKnotletListCount(); ++l) {
      KnotletList& list = model.getKnotletList(l);
      for (int i = 0; i < list.size(); ++i) {
        const boost::shared_ptr<KnotletInstance> instance = list.at(i);
        instance->endBlock(context);
      }
    }
  }
};

const bool walkerInstalled = [] {
  static ListWalker walker;
  setNestedKnotletWalker(&walker);
  return true;
}();

IntParameter& latencyOf(KnotletInstance& k) { return k.getEditorModel()->defaults().latency; }

}  // namespace

KnotletList::~KnotletList() = default;

void KnotletList::insert(boost::shared_ptr<KnotletInstance> instance, int index) {
  instances_.insert(instances_.begin() + index, std::move(instance));
}

void KnotletList::remove(int index) { instances_.erase(instances_.begin() + index); }

void KnotletList::adoptStorage(std::vector<boost::shared_ptr<KnotletInstance>>& storage) {
  if (storage.capacity() < instances_.size()) return;  // would allocate: keep the old storage
  storage.clear();
  for (auto& k : instances_) storage.push_back(std::move(k));
  instances_.swap(storage);
  storage.clear();  // moved-from entries; the buffer stays for its owner to free
}

void KnotletList::clear() {
  for (int i = size() - 1; i >= 0; --i) remove(i);
}

void KnotletList::removeInstance(const boost::shared_ptr<KnotletInstance>& instance) {
  for (int i = 0; i < size(); ++i)
    if (at(i) == instance) {
      remove(i);
      return;
    }
}

void KnotletList::write(std::ostream& out) const {
  const auto factory = KnotletFactory::instance();
  writeInt32(out, size());
  for (const auto& k : instances_) {
    factory->writeTypeRecord(out, k->getDescriptor().id);
    const char16_t suffix = k->getNameSuffix();
    out.put(static_cast<char>(suffix & 0xFF));
    out.put(static_cast<char>(suffix >> 8));
    k->writeState(out);
  }
}

int KnotletList::getDspLatency() const {
  int sum = 0;
  for (const auto& k : instances_)
    if (const auto& dsp = k->getDspModel()) sum += dsp->getDefaults().getParameter(DefaultsDspModel::Latency).value.asInt();
  return sum;
}

unsigned int KnotletList::updateTimeOffsets(int start) {
  unsigned int sum = 0;
  for (const auto& k : instances_) {
    k->setGlobalTimeOffset(start + static_cast<int>(sum));
    k->updateLatency();
    sum += static_cast<unsigned int>(latencyOf(*k).getValue());
  }
  return sum;
}

MasterKnotletList::~MasterKnotletList() {
  // The listeners on the knotlets' latency die with the token before the knotlets may.
  releaseEventToken();
}

void MasterKnotletList::insert(boost::shared_ptr<KnotletInstance> instance, int index) {
  {
    // One batch of the knotlet's own context: it starts at its host's rate and voice count.
    ChangeBatch::Scope batch(instance->getEditorModel()->changeBatch());
    instance->setSampleRate(sampleRate_);
    instance->setVoiceCount(voiceCount_);
  }
  KnotletList::insert(instance, index);
  latencyOf(*instance).changedEvent.thenPlain(getEventToken(), [this] { onLatencyChanged(); }, 0xFFFFFFFF);
  knotletAdded.fire(*this, instance, index);
  listChanged.fire();
}

void MasterKnotletList::remove(int index) {
  const boost::shared_ptr<KnotletInstance> instance = at(index);
  latencyOf(*instance).changedEvent.disconnect(getEventToken());
  KnotletList::remove(index);
  knotletRemoved.fire(*this, instance, index);
  listChanged.fire();
}

namespace {

// How many effects hosts' states this thread is reading inside one another (the plug-in at the top,
// itself a host, not counted).
thread_local int nestedHostReads = 0;

struct NestedHostRead {
  explicit NestedHostRead(bool host) : host_(host) { nestedHostReads += host_ ? 1 : 0; }
  ~NestedHostRead() { nestedHostReads -= host_ ? 1 : 0; }
  NestedHostRead(const NestedHostRead&) = delete;
  NestedHostRead& operator=(const NestedHostRead&) = delete;

 private:
  bool host_;
};

}  // namespace

void MasterKnotletList::read(std::istream& in, bool loadFlag) {
  clear();
  const std::int32_t count = readInt32(in);
  if (!in || count <= 0) return;
  const auto factory = KnotletFactory::instance();
  // The count is outside input: every entry takes bytes, so the end of the stream bounds it.
  for (std::int32_t n = 0; n < count && in; ++n) {
    const KnotletTypeRecord type = factory->readTypeRecord(in);
    const int lo = in.get(), hi = in.get();
    if (!in) return;
    const char16_t suffix = static_cast<char16_t>((lo & 0xFF) | ((hi & 0xFF) << 8));
    // Effects hosts nest through their lane lists, and a state is outside input: a host whose
    // lanes would hold more hosts than the nesting limit allows is not built, its state is skipped.
    if (nestedHostReads >= kMaxNestedHosts - 1 && getPluginDescriptor(type.id, HostKnotlet).isEffectsHost) {
      logWarningText("Knotlet state skipped: effects hosts nested too deep");
      readDataFromStream(in);
      continue;
    }
    boost::shared_ptr<KnotletInstance> instance;
    try {
      instance = factory->createInstance(type.id, baseName_ + suffix, rootContext_);
    } catch (const std::exception& e) {
      // A type this build cannot make: its state is skipped whole.
      logException(e);
      readDataFromStream(in);
      continue;
    }
    {
      const NestedHostRead nested(instance->isEffectsHost());
      instance->readState(in, loadFlag);
    }
    add(std::move(instance));
  }
}

void MasterKnotletList::setSampleRate(float rate) {
  // "Differs" is false for equal rates and for NaN on either side: a NaN rate changes nothing.
  if (!(rate < sampleRate_ || rate > sampleRate_)) return;
  sampleRate_ = rate;
  for (const auto& k : instances_) k->setSampleRate(rate);
}

void MasterKnotletList::setVoiceCount(std::int32_t count) {
  if (count == voiceCount_) return;
  voiceCount_ = count;
  for (const auto& k : instances_) k->setVoiceCount(count);
}

}  // namespace corvessa
