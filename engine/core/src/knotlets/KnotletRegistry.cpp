#include <corvessa/knotlets/KnotletRegistry.h>

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/runtime/MainThread.h>

#include <algorithm>

namespace corvessa {

KnotletRegistry::KnotletRegistry() : heartBeat_(HeartBeat::getInstance()) {
  if (heartBeat_ != nullptr) heartBeat_->beatEvent.thenPlain(getEventToken(), [this] { releaseUnused(); });
}

KnotletRegistry::~KnotletRegistry() {
  for (const auto& weak : attachedLists_)
    if (const auto list = weak.lock()) {
      list->knotletAdded.disconnect(getEventToken());
      list->knotletRemoved.disconnect(getEventToken());
    }
  releaseEventToken();
}

void KnotletRegistry::attachList(const boost::shared_ptr<MasterKnotletList>& list) {
  attachedLists_.push_back(list);
  list->knotletAdded.then(getEventToken(), this, &KnotletRegistry::onKnotletAdded);
  list->knotletRemoved.then(getEventToken(), this, &KnotletRegistry::onKnotletRemoved);
}

boost::shared_ptr<KnotletInstance> KnotletRegistry::findKnotlet(std::uint16_t suffix) const {
  const auto it = knotletsBySuffix_.find(suffix);
  return it != knotletsBySuffix_.end() ? it->second.lock() : nullptr;
}

std::uint16_t KnotletRegistry::nextFreeSuffix() const {
  // Bounded: with every suffix in use there is none to give, and the caller must not add.
  for (std::uint32_t i = kFirstSuffix; i <= kLastSuffix; ++i)
    if (knotletsBySuffix_.count(static_cast<std::uint16_t>(i)) == 0) return static_cast<std::uint16_t>(i);
  return 0;
}

void KnotletRegistry::releaseUnused() {
  std::erase_if(releasedKnotlets_, [](const boost::shared_ptr<KnotletInstance>& k) { return k.use_count() == 1; });
}

void KnotletRegistry::releaseWithoutHeartBeat() {
  // Without the heartbeat this registry follows (a process that never started the engine's
  // services, or stopped them), the list events release the removed knotlets nobody holds any
  // more, on the model's thread as a heartbeat would; otherwise each state load would keep the
  // whole previous one alive.
  if (heartBeat_ == nullptr || HeartBeat::getInstance() != heartBeat_) releaseUnused();
}

void KnotletRegistry::onKnotletAdded(KnotletList&, boost::shared_ptr<KnotletInstance> knotlet, int) {
  releaseWithoutHeartBeat();
  if (const auto it = std::find(releasedKnotlets_.begin(), releasedKnotlets_.end(), knotlet);
      it != releasedKnotlets_.end())
    releasedKnotlets_.erase(it);
  knotletsBySuffix_.emplace(static_cast<std::uint16_t>(knotlet->getNameSuffix()), knotlet);
}

void KnotletRegistry::onKnotletRemoved(KnotletList&, boost::shared_ptr<KnotletInstance> knotlet, int) {
  releaseWithoutHeartBeat();
  releasedKnotlets_.push_back(knotlet);
  knotletsBySuffix_.erase(static_cast<std::uint16_t>(knotlet->getNameSuffix()));
}

}  // namespace corvessa
