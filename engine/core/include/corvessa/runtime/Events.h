#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <functional>
#include <memory>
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
//
// Most events of a model never get a listener (a parameter has eight, and few of them are
// followed), so the lists live in a block of their own that the first connection creates: an
// event nobody listens to is one pointer. The block is never freed before the event, so a fire
// in progress always walks a live list.
template <typename Record>
class EventSlotCore {
 public:
  EventSlotCore() = default;
  EventSlotCore(const EventSlotCore&) = delete;
  EventSlotCore& operator=(const EventSlotCore&) = delete;

  // Removes every listener owned by the token.
  void disconnect(const EventToken& token) {
    if (!lists_) return;
    Lists& l = *lists_;
    const void* key = token.get();
    std::erase_if(l.pending, [&](const Record& r) { return r.key == key; });
    if (l.firing == 0) {
      std::erase_if(l.listeners, [&](const Record& r) { return r.key == key; });
    } else {
      for (auto& r : l.listeners)
        if (r.key == key) {
          r.owner.reset();
          r.key = nullptr;
          l.dirty = true;
        }
    }
  }

  // The clean-up that ends a fire: only when something is to be done and no fire runs.
  void applyPending() {
    if (!lists_) return;
    Lists& l = *lists_;
    if (!l.dirty || l.firing != 0) return;
    std::erase_if(l.listeners, [](const Record& r) { return r.key == nullptr || r.owner.expired(); });
    for (auto& r : l.pending) l.listeners.push_back(std::move(r));
    l.pending.clear();
    l.dirty = false;
  }

  std::size_t listenerCount() const { return lists_ ? lists_->listeners.size() + lists_->pending.size() : 0; }
  bool isFiring() const { return lists_ && lists_->firing != 0; }

 protected:
  void add(Record record) {
    if (!lists_) lists_ = std::make_unique<Lists>();
    Lists& l = *lists_;
    if (l.firing == 0) {
      l.listeners.push_back(std::move(record));
    } else {
      l.pending.push_back(std::move(record));
      l.dirty = true;
    }
  }

  // Calls `call(record)` for every live record present when the fire began.
  template <typename Call>
  void fireRecords(Call&& call) {
    if (!lists_) return;  // nobody ever listened
    Lists& l = *lists_;
    ++l.firing;
    struct Guard {
      Lists* lists;
      ~Guard() { --lists->firing; }
    };
    {
      Guard guard{&l};
      // Connections during the fire go to pending, so the array is never reallocated here;
      // indices keep the walk valid all the same.
      const std::size_t n = l.listeners.size();
      for (std::size_t i = 0; i < n; ++i) {
        Record& r = l.listeners[i];
        if (r.key == nullptr) {
          l.dirty = true;
          continue;
        }
        auto lock = r.owner.lock();
        if (!lock) {
          l.dirty = true;
          continue;
        }
        call(r);
      }
    }
    applyPending();
  }

 private:
  struct Lists {
    std::vector<Record> listeners;
    std::vector<Record> pending;
    std::int32_t firing = 0;
    bool dirty = false;
  };
  std::unique_ptr<Lists> lists_;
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
