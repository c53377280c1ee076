#pragma once

#include <corvessa/model/ParameterTypes.h>
#include <corvessa/runtime/Events.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

// The ordered knotlets of one host lane. The editor side (MasterKnotletList) owns them, follows
// their latencies and reads and writes the lane's part of the host's state; the DSP side keeps
// a plain KnotletList that the model synchroniser changes at block starts, so the audio thread
// never touches the editor side.
//
// Lane state, little-endian: int32 count (0 or less: none), then per entry the type record
// (KnotletFactory), uint16 name suffix, int32 length and the knotlet's state.
namespace corvessa {

class KnotletInstance;
class RootContext;

class KnotletList {
 public:
  KnotletList() = default;
  KnotletList(const KnotletList&) = delete;
  KnotletList& operator=(const KnotletList&) = delete;
  virtual ~KnotletList();

  // Inserts before position index (index = size appends).
  virtual void insert(boost::shared_ptr<KnotletInstance> instance, int index);
  // Erases the entry; later entries move down.
  virtual void remove(int index);

  int size() const { return static_cast<int>(instances_.size()); }
  std::size_t capacity() const { return instances_.capacity(); }
  // Moves the entries into `storage` (empty, with room for them) and takes it as the list's
  // storage; `storage` is left with the old one, to be freed elsewhere. Allocates nothing.
  void adoptStorage(std::vector<boost::shared_ptr<KnotletInstance>>& storage);
  const boost::shared_ptr<KnotletInstance>& at(int index) const { return instances_[static_cast<std::size_t>(index)]; }
  void add(boost::shared_ptr<KnotletInstance> instance) { insert(std::move(instance), size()); }
  // Removes every entry through remove, last first.
  void clear();
  // Removes the first entry holding the instance, if any.
  void removeInstance(const boost::shared_ptr<KnotletInstance>& instance);
  void write(std::ostream& out) const;
  // Sum of the latencies the knotlets' DSP models hold.
  int getDspLatency() const;
  // Gives each knotlet start plus the latencies before it as its time offset; returns the
  // chain's latency.
  unsigned int updateTimeOffsets(int start);

 protected:
  std::vector<boost::shared_ptr<KnotletInstance>> instances_;
};

class MasterKnotletList : public KnotletList, public EventTokenProvider {
 public:
  // The most effects hosts a chain of nested hosts may hold, the outermost included.
  static constexpr int kMaxNestedHosts = 8;

  MasterKnotletList() = default;
  ~MasterKnotletList() override;

  EventSlot<KnotletList&, boost::shared_ptr<KnotletInstance>, int> knotletAdded;
  EventSlot<KnotletList&, boost::shared_ptr<KnotletInstance>, int> knotletRemoved;
  EventSlot<> listChanged;

  void insert(boost::shared_ptr<KnotletInstance> instance, int index) override;
  void remove(int index) override;

  // Replaces the content by the lane state in the stream. Entries whose type cannot be built
  // are skipped (their state is length-prefixed, so the stream stays in step), and so are
  // effects hosts that would nest deeper than kMaxNestedHosts; reading stops where the stream
  // ends.
  void read(std::istream& in, bool loadFlag);

  void setBaseName(const std::u16string& name) { baseName_ = name; }
  const std::u16string& getBaseName() const { return baseName_; }
  void setRootContext(RootContext* context) { rootContext_ = context; }
  RootContext* getRootContext() const { return rootContext_; }
  void setSampleRate(float rate);
  void setVoiceCount(std::int32_t count);
  float getSampleRate() const { return sampleRate_; }
  std::int32_t getVoiceCount() const { return voiceCount_; }
  void setPersistenceLevel(PersistenceLevel level) { persistenceLevel_ = level; }
  PersistenceLevel getPersistenceLevel() const { return persistenceLevel_; }
  void setVersionRanges(VersionRanges ranges) { versionRanges_ = std::move(ranges); }
  const VersionRanges& getVersionRanges() const { return versionRanges_; }
  void setDspPeer(boost::shared_ptr<KnotletList> peer) { dspPeer_ = std::move(peer); }
  const boost::shared_ptr<KnotletList>& getDspPeer() const { return dspPeer_; }

  void onLatencyChanged() { listChanged.fire(); }

 private:
  boost::shared_ptr<KnotletList> dspPeer_;
  PersistenceLevel persistenceLevel_ = 0;
  VersionRanges versionRanges_;
  std::u16string baseName_;
  RootContext* rootContext_ = nullptr;
  float sampleRate_ = 0.0f;
  std::int32_t voiceCount_ = 0;
};

}  // namespace corvessa
