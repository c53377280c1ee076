#pragma once

#include <corvessa/runtime/Events.h>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <map>
#include <vector>

// Every editor model's index of its knotlets by name suffix. It follows the add and remove
// events of the model's lane lists, hands out the suffix for a new knotlet, and keeps each
// removed knotlet alive until nobody else holds it, then releases it on the main thread at a
// heartbeat, so that the audio thread never runs a knotlet's destructor when the DSP side drops
// its reference. Where no heartbeat runs, the lists' next add or remove releases them instead.
namespace corvessa {

class HeartBeat;
class KnotletInstance;
class KnotletList;
class MasterKnotletList;

class KnotletRegistry : public EventTokenProvider {
 public:
  static constexpr std::uint16_t kFirstSuffix = 1;
  static constexpr std::uint16_t kLastSuffix = 0xFFF0;

  KnotletRegistry();
  ~KnotletRegistry() override;
  KnotletRegistry(const KnotletRegistry&) = delete;
  KnotletRegistry& operator=(const KnotletRegistry&) = delete;

  // `list` shares its owning model's count; the registry keeps only a weak reference.
  void attachList(const boost::shared_ptr<MasterKnotletList>& list);
  boost::shared_ptr<KnotletInstance> findKnotlet(std::uint16_t suffix) const;
  // The smallest suffix from 1 up that no tracked knotlet uses; 0 when all 65520 are taken.
  std::uint16_t nextFreeSuffix() const;
  // Releases the removed knotlets that only the registry still holds (each heartbeat).
  void releaseUnused();
  std::size_t pendingReleaseCount() const { return releasedKnotlets_.size(); }

 private:
  void onKnotletAdded(KnotletList& list, boost::shared_ptr<KnotletInstance> knotlet, int index);
  void onKnotletRemoved(KnotletList& list, boost::shared_ptr<KnotletInstance> knotlet, int index);
  void releaseWithoutHeartBeat();

  std::map<std::uint16_t, boost::weak_ptr<KnotletInstance>> knotletsBySuffix_;
  std::vector<boost::weak_ptr<MasterKnotletList>> attachedLists_;
  std::vector<boost::shared_ptr<KnotletInstance>> releasedKnotlets_;
  HeartBeat* heartBeat_ = nullptr;  // the one followed since construction; none in a process without services
};

}  // namespace corvessa
