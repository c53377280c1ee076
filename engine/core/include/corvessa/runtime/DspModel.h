#pragma once

#include <corvessa/model/DataSlotDsp.h>
#include <corvessa/model/Mappers.h>
#include <corvessa/model/ParameterTypes.h>

#include <boost/shared_ptr.hpp>

#include <array>
#include <limits>
#include <cstdint>
#include <vector>

// The DSP-side model of a plug-in: the flat store of DSP parameter records that audio code
// reads, the queue of timed parameter changes applied sample-accurately inside a block, the
// per-parameter ramps, the automation links into other models, and the modulation routing that
// turns the 100-row modulation matrix into per-parameter offsets once per block.
//
// Everything here runs on the instance's audio thread (construction excepted) and takes no
// lock; after the concrete model's constructor nothing allocates in the steady state.
namespace corvessa {

class DspModel;
class GlobalsDspModel;
class DefaultsDspModel;
class MasterDsp;
class KnotletList;
class InputSourceDsp;
class MidiBindings;
class ModelSynchronizer;

// What the modulation pass needs of a hosted knotlet that a row targets (the knotlet instance
// implements it): its external modulation input and the delay of its parameters.
class KnotletModulationTarget {
 public:
  virtual ~KnotletModulationTarget() = default;
  virtual void setParameterModulation(int index, float delayed, float current) = 0;
  virtual std::int32_t getParameterDelay(int index) const = 0;
};

// One DSP parameter, laid out inline in its component.
struct DspParameter {
  std::int32_t index = -1;          // position in the model's flat list
  ParameterRawData value;           // plain value DSP code reads (modulated for modulatable ones)
  ParameterRawData baseValue;       // modulatable: plain value without modulation
  float normalizedBase = 0.0f;      // modulatable: normalised value without modulation
  float normalized = 0.0f;          // normalised value (base + modulation, clamped)
  float modulation = 0.0f;          // applied offset (delayed lane)
  float modulationNow = 0.0f;       // offset of the current lane
  bool normalizedOnly = false;      // the plain fields are not kept: readers use `normalized`
  const ParameterRawData* delay = &kNoDelay;  // value of the parameter giving the delay in samples
  const RawParameterMapper* mapper = nullptr;
  bool changesRouting = false;
  bool smoothed = false;
  bool modulatable = false;
  bool publishQueued = false;       // set while the index is in the model's publish list

  float valueAsFloat() const { return value.asFloat(); }
  std::int32_t valueAsInt() const { return value.asInt(); }

  static const ParameterRawData kNoDelay;
};

class DspModelComponent {
 public:
  DspModelComponent() = default;
  DspModelComponent(const DspModelComponent&) = delete;
  DspModelComponent& operator=(const DspModelComponent&) = delete;
  virtual ~DspModelComponent() = default;

  virtual DspParameter& getParameter(int index) = 0;
  virtual int getParameterCount() const = 0;
  virtual DspModelComponent& getComponent(int index) = 0;
  virtual int getComponentCount() const = 0;

  void setModel(DspModel* model) { model_ = model; }
  DspModel* getModel() const { return model_; }

 private:
  DspModel* model_ = nullptr;
};

// Routing entry: kinds and indices are the two 16-bit halves of the source and target ids.
struct ModulationRoutingEntry {
  std::uint16_t sourceKind = 0;
  std::uint16_t sourceIndex = 0;
  std::uint16_t targetKind = 0;  // 0 ends the routing
  std::uint16_t targetIndex = 0;
  std::int32_t row = -1;         // matrix row, -1 for entries that are not rows
  boost::shared_ptr<KnotletModulationTarget> knotlet;  // knotlet targets only
};

struct ParameterChange {
  std::uint64_t sequence = 0;
  std::uint64_t time = 0;
  std::uint32_t index = 0;
  std::uint32_t rampLength = 0;
  std::uint8_t isNormalized = 0;
  ParameterRawData value;  // raw when isNormalized is 0, a normalised float when 1
};

struct ParameterRamp {
  std::int32_t index = 0;
  float target = 0.0f;
  std::uint32_t remaining = 0;
};

// One bound automation slot in its DSP form: the value of `sourceParameter` of this model is
// forwarded to `targetParameter` of the DSP model behind `targetSynchronizer`. `targetModel` is
// that synchroniser's DSP model, resolved by whoever builds the binding so that the audio
// thread needs nothing of the synchroniser.
struct AutomationBinding {
  std::int32_t slot = 0;  // 0..63
  std::int32_t sourceParameter = 0;
  std::int32_t targetParameter = 0;
  ModelSynchronizer* targetSynchronizer = nullptr;
  DspModel* targetModel = nullptr;
};
using AutomationMapping = std::vector<AutomationBinding>;

// The output history of one modulator, written once per block by the model that runs it.
struct ModulatorOutputRing {
  struct Entry {
    float value = 0.0f;
    std::int64_t time = 0;
  };
  static constexpr int kSize = 128;
  // The time of an entry that holds no value yet (a ring just reset): earlier than any read.
  static constexpr std::int64_t kUnwritten = std::numeric_limits<std::int64_t>::min();
  std::int32_t head = 0;
  std::int64_t now = 0;
  std::array<Entry, kSize> entries{};

  // Advances by a block of `frames` samples and stores the value at its end; a block of 0
  // frames overwrites the newest entry.
  void push(float value, std::uint32_t frames) {
    if (frames != 0) head = (head + 1) % kSize;
    now += frames;
    entries[static_cast<std::size_t>(head)] = {value, now};
  }
  // The value at time t, interpolated between the entries around it.
  float valueAt(std::int64_t t) const;
};

// Per flat parameter index: the modulation sums an enclosing host computed for this model.
struct ExternalModulation {
  const float* delayed = nullptr;
  const float* current = nullptr;
};

class DspModel : public DspModelComponent {
 public:
  static constexpr int kRoutingSize = 201;
  static constexpr int kLinkCacheSize = 68;
  static constexpr std::uint16_t kOwnParameter = 0xFFFF;
  static constexpr std::uint16_t kHostSource = 0xFFFE;
  static constexpr std::uint16_t kModulationAmount = 0xFFFD;

  DspModel();
  ~DspModel() override;

  // Hosted knotlets (hosts have one list per lane; effects none and throw std::out_of_range).
  virtual KnotletList& getKnotletList(int index);
  virtual int getKnotletListCount() const { return 0; }
  virtual boost::shared_ptr<KnotletModulationTarget> findKnotlet(int id);
  virtual DataSlotDspBase& getDataSlot(int index) = 0;
  virtual int getDataSlotCount() const = 0;
  // The DSP peers of the model's input-source slots (none by default: throws std::out_of_range).
  virtual InputSourceDsp& getInputSource(int index);
  virtual int getInputSourceCount() const { return 0; }
  virtual GlobalsDspModel& getGlobals() = 0;
  virtual DefaultsDspModel& getDefaults() = 0;

  // --- flat parameter list -----------------------------------------------------------------
  DspParameter& flatParameter(int i) { return *parameters_[static_cast<std::size_t>(i)]; }
  const DspParameter& flatParameter(int i) const { return *parameters_[static_cast<std::size_t>(i)]; }
  int flatParameterCount() const { return static_cast<int>(parameters_.size()); }

  // --- values ------------------------------------------------------------------------------
  void setParameterValue(std::uint32_t index, ParameterRawData raw);
  // The normalised set used by ramps and links.
  void setNormalizedValue(std::uint32_t index, float normalized);
  void queueParameterChange(std::uint32_t index, ParameterRawData raw, std::uint32_t offset, std::uint32_t rampLength);
  void queueNormalizedParameterChange(std::uint32_t index, std::uint32_t offset, std::uint32_t rampLength, float n);
  void processParameterChanges(std::uint32_t frames);
  void startParameterRamp(std::uint32_t index, std::uint32_t length, float target);
  void flushParameterChanges();

  std::uint64_t getModelTime() const { return modelTime_; }
  std::size_t pendingChangeCount() const { return changes_.size(); }
  const std::vector<ParameterRamp>& ramps() const { return ramps_; }

  // --- modulation --------------------------------------------------------------------------
  void addUpdatedParameter(std::int32_t index);
  void clearUpdatedParameters();
  void updateModulationRouting();
  void applyModulation(const ExternalModulation* input, const ModulatorOutputRing* rings,
                       const ModulationRoutingEntry* first, const ModulationRoutingEntry* end);
  // The modulation pass: rebuilds the routing when dirty, then applies every target group.
  void applyAllModulation(const ExternalModulation* input, const ModulatorOutputRing* rings);
  const std::array<ModulationRoutingEntry, kRoutingSize>& routingEntries() const { return routing_; }
  const std::vector<std::int32_t>& routedTargets() const { return routedTargets_; }
  std::int32_t routingVersion() const { return routingVersion_; }
  bool isRoutingDirty() const { return routingDirty_; }
  void markRoutingDirty() { routingDirty_ = true; }

  // --- DSP → editor publishing ---------------------------------------------------------------
  // DSP code stores the value, then queues the index once: only while publishQueued is clear.
  void queueParameterPublish(std::int32_t index) { publishList_.push_back(index); }
  // Stores a read-out value and queues it for publishing unless it is queued already.
  void publishValue(std::int32_t index, ParameterRawData raw) {
    DspParameter& p = flatParameter(index);
    p.value = raw;
    if (!p.publishQueued) {
      p.publishQueued = true;
      queueParameterPublish(index);
    }
  }
  std::vector<std::int32_t>& publishList() { return publishList_; }

  // The master DSP held in the defaults' second data slot, or null.
  MasterDsp* getMasterDsp();

  bool changePending = false;  // kept for the synchroniser's queue records; nothing reads it

  // The MIDI controller bindings of the plug-in type, shared with the editor model (the factory
  // sets them). Every synchroniser of this model applies a block's controller events through
  // them; without bindings controller events are ignored.
  boost::shared_ptr<MidiBindings> midiBindings;

 protected:
  // Concrete models build the flat list in their table's order, then call
  // finishParameters, which reserves the working vectors and makes the records consistent.
  // Every record learns its flat position here: routings name their targets by it (a row's
  // amount among them), so a record left at -1 could never be modulated.
  void addFlatParameter(DspParameter& p) {
    p.index = static_cast<std::int32_t>(parameters_.size());
    parameters_.push_back(&p);
  }
  void finishParameters();

 private:
  std::vector<DspParameter*> parameters_;
  std::uint64_t modelTime_ = 0;
  std::vector<std::int32_t> publishList_;
  std::vector<std::int32_t> routedTargets_;
  std::vector<std::int32_t> updatedParameters_;
  bool routingDirty_ = true;
  std::int32_t routingVersion_ = 0;
  std::array<ModulationRoutingEntry, kRoutingSize> routing_{};
  std::vector<ParameterRamp> ramps_;
  std::vector<ParameterChange> changes_;  // a heap: smallest (time, sequence) on top
  std::array<std::uint32_t, kLinkCacheSize> linkCache_{};
  std::vector<std::uint8_t> routedMark_, externalMark_;
};

}  // namespace corvessa
