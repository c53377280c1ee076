#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// Events of the engine. An event holds listeners, each owned by a token: the event keeps only
// a weak reference to the token, so a listener dies with the object that registered it and
// needs no explicit disconnection. Listeners may connect, disconnect or fire while a fire is in
// progress: connections made during a fire are parked in `pending` and join at the end of the
// outermost fire; dead and disconnected records are dropped at that same point.
//
// Events are not thread-safe: one event is used by one thread at a time. Only the tokens'
// reference counts are atomic, so an owner may die on another thread.
namespace corvessa {

using EventToken = boost::shared_ptr<void const>;

// Base of engine objects that own listeners. The token exists from the first request on and
// dies with the object, and with it every listener it owns.
class EventTokenProvider {
 public:
  EventTokenProvider() = default;
  // A copy is a new owner: it must not share the original's listeners.
  EventTokenProvider(const EventTokenProvider&) {}
  EventTokenProvider& operator=(const EventTokenProvider&) { return *this; }
  virtual ~EventTokenProvider() = default;

  const boost::shared_ptr<int>& getEventToken() const {
    if (!token_) token_.reset(new int(0));
    return token_;
  }

 protected:
  // Drops the token: every listener owned so far dies; a later request makes a new token.
  void releaseEventToken() { token_.reset(); }

 private:
  mutable boost::shared_ptr<int> token_;
};

namespace detail {

// Shared machinery of EventSlot and MaskedEventSlot: Record has `owner` and `cleared`.
template <typename Record>
class EventSlotCore {
 public:
  EventSlotCore() = default;
  EventSlotCore(const EventSlotCore&) = delete;
  EventSlotCore& operator=(const EventSlotCore&) = delete;

  // Removes every listener owned by the token.
  void disconnect(const EventToken& token) {
    const void* key = token.get();
    std::erase_if(pending_, [&](const Record& r) { return r.key == key; });
    if (firing_ == 0) {
      std::erase_if(listeners_, [&](const Record& r) { return r.key == key; });
    } else {
      for (auto& r : listeners_)
        if (r.key == key) {
          r.owner.reset();
          r.key = nullptr;
          dirty_ = true;
        }
    }
  }

  // The clean-up that ends a fire: only when something is to be done and no fire runs.
  void applyPending() {
    if (!dirty_ || firing_ != 0) return;
    std::erase_if(listeners_, [](const Record& r) { return r.key == nullptr || r.owner.expired(); });
    for (auto& r : pending_) listeners_.push_back(std::move(r));
    pending_.clear();
    dirty_ = false;
  }

  std::size_t listenerCount() const { return listeners_.size() + pending_.size(); }
  bool isFiring() const { return firing_ != 0; }

 protected:
  void add(Record record) {
    if (firing_ == 0) {
      listeners_.push_back(std::move(record));
    } else {
      pending_.push_back(std::move(record));
      dirty_ = true;
    }
  }

  // Calls `call(record)` for every live record present when the fire began.
  template <typename Call>
  void fireRecords(Call&& call) {
    ++firing_;
    struct Guard {
      EventSlotCore* slot;
      ~Guard() { --slot->firing_; }
    };
    {
      Guard guard{this};
      // Connections during the fire go to pending, so the array is never reallocated here;
      // indices keep the walk valid all the same.
      const std::size_t n = listeners_.size();
      for (std::size_t i = 0; i < n; ++i) {
        Record& r = listeners_[i];
        if (r.key == nullptr) {
          dirty_ = true;
          continue;
        }
        auto lock = r.owner.lock();
        if (!lock) {
          dirty_ = true;
          continue;
        }
        call(r);
      }
    }
    applyPending();
  }

  std::vector<Record> listeners_;
  std::vector<Record> pending_;
  std::int32_t firing_ = 0;
  bool dirty_ = false;
};

template <typename F>
struct EventRecord {
  boost::weak_ptr<void const> owner;
  const void* key = nullptr;  // the token's address; null = cleared
  F function;
};

template <typename F>
struct MaskedEventRecord {
  boost::weak_ptr<void const> owner;
  const void* key = nullptr;
  F function;
  std::uint32_t mask = 0;
};

}  // namespace detail

template <typename... A>
class EventSlot : public detail::EventSlotCore<detail::EventRecord<std::function<void(A...)>>> {
 public:
  using Function = std::function<void(A...)>;
  using Record = detail::EventRecord<Function>;

  void then(const EventToken& token, Function function) {
    this->add(Record{token, token.get(), std::move(function)});
  }

  // A listener that ignores the event's arguments.
  void thenPlain(const EventToken& token, std::function<void()> function) {
    then(token, [f = std::move(function)](A...) { f(); });
  }

  // Calls a member function of `object`, with the event's arguments or without any.
  template <typename T, typename M>
  void then(const EventToken& token, T* object, void (M::*member)(A...)) {
    then(token, [object, member](A... a) { (object->*member)(std::forward<A>(a)...); });
  }
  template <typename T, typename M>
    requires(sizeof...(A) > 0)
  void then(const EventToken& token, T* object, void (M::*member)()) {
    then(token, [object, member](A...) { (object->*member)(); });
  }

  void fire(A... args) {
    this->fireRecords([&](Record& r) { r.function(args...); });
  }
};

// An event whose listeners carry a mask: a fire with flags reaches only the listeners whose
// mask shares a bit with the flags, and passes the flags on.
template <typename... A>
class MaskedEventSlot
    : public detail::EventSlotCore<detail::MaskedEventRecord<std::function<void(A..., std::uint32_t)>>> {
 public:
  using Function = std::function<void(A..., std::uint32_t)>;
  using Record = detail::MaskedEventRecord<Function>;

  void then(const EventToken& token, Function function, std::uint32_t mask) {
    this->add(Record{token, token.get(), std::move(function), mask});
  }
  // A listener that ignores the arguments and the flags.
  void thenPlain(const EventToken& token, std::function<void()> function, std::uint32_t mask) {
    then(token, [f = std::move(function)](A..., std::uint32_t) { f(); }, mask);
  }

  void fire(A... args, std::uint32_t flags) {
    this->fireRecords([&](Record& r) {
      if ((r.mask & flags) != 0) r.function(args..., flags);
    });
  }
};

}  // namespace corvessa
