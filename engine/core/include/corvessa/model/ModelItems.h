#pragma once

#include <corvessa/model/ParameterTypes.h>
#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/Events.h>

#include <boost/shared_ptr.hpp>

#include <atomic>

#include <cstdint>
#include <string>
#include <vector>

// Small persisted items of editor models: text slots, modulation-source descriptors and the
// side-input selectors with their DSP-side peers.
namespace corvessa {

// A persisted text of a model.
class ModelString {
 public:
  MaskedEventSlot<ModelString&, const std::wstring&, const std::wstring&> changedEvent;

  const std::wstring& value() const { return value_; }
  void setValue(const std::wstring& text, std::uint32_t flags);
  // Reads an int32 byte length and the UTF-8 bytes; the length is bounded by what the stream
  // holds. Applied with flags 4.
  void readState(StateReadContext& context);
  void writeState(StateReadContext& context) const;
  void setPersistenceLevel(PersistenceLevel level) { level_ = level; }
  PersistenceLevel persistenceLevel() const { return level_; }
  void setVersionRanges(VersionRanges ranges) { ranges_ = std::move(ranges); }
  const VersionRanges& versionRanges() const { return ranges_; }
  void setIndex(std::int32_t index) { index_ = index; }
  std::int32_t index() const { return index_; }

 private:
  std::int32_t index_ = -1;
  std::wstring value_;
  PersistenceLevel level_ = 0;
  VersionRanges ranges_;
};

// A slot of a model that holds a sample. The editor model needs two things of it: the
// persistence level, and a change event that the slot fires with the change flags of whatever
// changed it (a new sample, a sample let go). The plug-ins that hold samples give the slot its
// content; the model only relays the change as an edit of its state.
class SampleSlot {
 public:
  MaskedEventSlot<SampleSlot&> changedEvent;

  void setPersistenceLevel(PersistenceLevel level) { level_ = level; }
  PersistenceLevel getPersistenceLevel() const { return level_; }
  // Announces a change of the slot's content with the given flags.
  void notifyChanged(std::uint32_t flags) { changedEvent.fire(*this, flags); }

 private:
  PersistenceLevel level_ = 0;
};

// One modulation source a model offers.
class ModulationSourceEditorModel {
 public:
  // The limit number of a source nobody gave one: the most modulations it may feed.
  static constexpr std::int32_t kDefaultCategory = 14;

  EventSlot<ModulationSourceEditorModel&> changedEvent;
  const std::wstring& name() const { return name_; }
  // Always fires, also when the text is unchanged.
  void setName(const std::wstring& name) {
    name_ = name;
    changedEvent.fire(*this);
  }
  std::int32_t id() const { return id_; }
  void setId(std::int32_t id) { id_ = id; }
  std::int32_t category() const { return category_; }
  void setCategory(std::int32_t category) { category_ = category; }

 private:
  std::wstring name_;
  std::int32_t id_ = -1;
  std::int32_t category_ = kDefaultCategory;
};

// --- input sources -------------------------------------------------------------------------------

struct InputSourceOption {
  std::wstring name;
  std::int32_t sourceId = 0;
  std::int32_t dspSource = -1;  // the value the DSP side receives; -1 none
  bool flag = false;
  friend bool operator==(const InputSourceOption&, const InputSourceOption&) = default;
};
using InputSourceOptions = std::vector<InputSourceOption>;

// The DSP side of a side-input selector: the editor side writes `requested`, the audio thread
// picks it up once per block.
class InputSourceDsp {
 public:
  void init() {
    current.store(-1, std::memory_order_relaxed);
    requested.store(-1, std::memory_order_relaxed);
  }
  // True once after each change of `requested`.
  bool takeChange() {
    const std::int32_t r = requested.load(std::memory_order_relaxed);
    if (r == current.load(std::memory_order_relaxed)) return false;
    current.store(r, std::memory_order_relaxed);
    return true;
  }
  std::atomic<std::int32_t> current{-1};
  std::atomic<std::int32_t> requested{-1};
};

class MasterInputSlot {
 public:
  EventSlot<MasterInputSlot&> selectionChangedEvent;
  EventSlot<MasterInputSlot&> optionsChangedEvent;

  void setup(const std::wstring& name, const InputSourceOptions& fixedOptions, PersistenceLevel level);
  void setAvailableSources(const boost::shared_ptr<const InputSourceOptions>& hostSources);
  void select(std::int32_t sourceId);
  void setDspPeer(boost::shared_ptr<InputSourceDsp> peer);
  void readState(StateReadContext& context);
  void writeState(StateReadContext& context) const;

  PersistenceLevel getPersistenceLevel() const { return level_; }
  void setVersionRanges(VersionRanges ranges) { ranges_ = std::move(ranges); }
  const VersionRanges& getVersionRanges() const { return ranges_; }
  const std::wstring& selectedName() const { return selected_.name; }
  std::int32_t selectedSourceId() const { return selected_.sourceId; }
  std::int32_t selectedDspSource() const { return selected_.dspSource; }
  bool selectedFlag() const { return selected_.flag; }
  const boost::shared_ptr<const InputSourceOptions>& options() const { return options_; }
  const std::wstring& name() const { return name_; }

 private:
  InputSourceOption selected_{L"Unknown", 0, -1, false};
  boost::shared_ptr<const InputSourceOptions> options_;
  boost::shared_ptr<const InputSourceOptions> fixedOptions_;
  std::wstring name_;
  boost::shared_ptr<InputSourceDsp> dspPeer_;
  PersistenceLevel level_ = 0;
  VersionRanges ranges_;
};

}  // namespace corvessa
