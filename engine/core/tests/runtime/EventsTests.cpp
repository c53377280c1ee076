/*
 * Checks how EventSlot and MaskedEventSlot deliver a fired value to listeners whose lifetime hangs
 * on an owner's token. Tests register callbacks with then(), fire on the test's thread and read
 * back what the callbacks recorded in captured locals. Several cases change the list during a
 * fire, by adding, disconnecting or destroying an owner, and then check listenerCount() too,
 * because a dead record is skipped first and removed only once the outermost fire ends.
 */
#include <corvessa/runtime/Events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvessa {
namespace {

struct Owner : EventTokenProvider {};

TEST(EventSlot, CallsLiveListenersInOrder) {
  EventSlot<int> slot;
  Owner a, b;
  std::vector<std::string> calls;
  slot.then(a.getEventToken(), [&](int v) { calls.push_back("a" + std::to_string(v)); });
  slot.then(b.getEventToken(), [&](int v) { calls.push_back("b" + std::to_string(v)); });
  slot.fire(7);
  EXPECT_EQ(calls, (std::vector<std::string>{"a7", "b7"}));
}

TEST(EventSlot, EmptyEventFiresNothing) {
  EventSlot<> slot;
  slot.fire();
  EXPECT_EQ(slot.listenerCount(), 0u);
}

TEST(EventSlot, AnEventNobodyListenedToTakesDisconnectsAndLaterListeners) {
  EventSlot<int> slot;
  Owner o;
  slot.disconnect(o.getEventToken());
  slot.applyPending();
  EXPECT_EQ(slot.listenerCount(), 0u);
  EXPECT_FALSE(slot.isFiring());
  int seen = 0;
  slot.then(o.getEventToken(), [&](int v) { seen = v; });
  slot.fire(3);
  EXPECT_EQ(seen, 3);
  // Emptied again, it stays usable.
  slot.disconnect(o.getEventToken());
  slot.fire(4);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(slot.listenerCount(), 0u);
  slot.then(o.getEventToken(), [&](int v) { seen = v; });
  slot.fire(5);
  EXPECT_EQ(seen, 5);
}

// Owners may die on any thread (only the tokens' counts are shared): the event's own thread keeps
// firing meanwhile, skips the dead and drops them from its list.
TEST(EventSlot, OwnersDyingOnAnotherThreadWhileTheEventFires) {
  EventSlot<> slot;
  std::vector<std::unique_ptr<Owner>> owners;
  std::atomic<int> calls{0};
  for (int i = 0; i < 64; ++i) {
    owners.push_back(std::make_unique<Owner>());
    slot.then(owners.back()->getEventToken(), [&] { calls.fetch_add(1, std::memory_order_relaxed); });
  }
  Owner keep;
  int kept = 0;
  slot.then(keep.getEventToken(), [&] { ++kept; });

  std::atomic<bool> done{false};
  std::thread releaser([&] {
    for (auto& o : owners) o.reset();
    done.store(true);
  });
  int fires = 0;
  while (!done.load()) {
    slot.fire();
    ++fires;
  }
  releaser.join();
  // The loop may have run no fire after the last reset, or none at all, so one more is needed to
  // drop every dead record.
  slot.fire();
  ++fires;
  EXPECT_EQ(kept, fires);
  // A living owner gives at most one call per fire, and the final fire finds all 64 dead. With 10
  // fires in all the bound is 64 * 9 = 576.
  EXPECT_LE(calls.load(), 64 * (fires - 1));
  EXPECT_EQ(slot.listenerCount(), 1u);
  const int before = calls.load();
  slot.fire();
  EXPECT_EQ(calls.load(), before);
}

TEST(EventSlot, DeadOwnerIsSkippedAndDropped) {
  EventSlot<> slot;
  int calls = 0;
  auto owner = std::make_unique<Owner>();
  Owner keep;
  slot.then(owner->getEventToken(), [&] { calls += 100; });
  slot.then(keep.getEventToken(), [&] { calls += 1; });
  owner.reset();
  slot.fire();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(slot.listenerCount(), 1u);
}

TEST(EventSlot, OwnerDestroyedByEarlierListenerIsSkippedInThatFire) {
  EventSlot<> slot;
  Owner first;
  auto victim = std::make_unique<Owner>();
  int victimCalls = 0;
  // The fire is already under way when the second owner dies, so ownership has to be tested just
  // before each call, not once at the start.
  slot.then(first.getEventToken(), [&] { victim.reset(); });
  slot.then(victim->getEventToken(), [&] { ++victimCalls; });
  slot.fire();
  EXPECT_EQ(victimCalls, 0);
  EXPECT_EQ(slot.listenerCount(), 1u);
}

TEST(EventSlot, ListenerAddedWhileFiringJoinsFromNextFire) {
  EventSlot<> slot;
  Owner o;
  std::vector<int> calls;
  bool added = false;
  slot.then(o.getEventToken(), [&] {
    calls.push_back(1);
    // The flag limits the addition to one. The new record goes to the end of the list, behind the
    // listener that records 3, hence 1, 3, 2 on the second fire.
    if (!added) {
      added = true;
      slot.then(o.getEventToken(), [&] { calls.push_back(2); });
    }
  });
  Owner later;
  slot.then(later.getEventToken(), [&] { calls.push_back(3); });
  slot.fire();
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
  calls.clear();
  slot.fire();
  EXPECT_EQ(calls, (std::vector<int>{1, 3, 2}));
}

TEST(EventSlot, DisconnectingALaterListenerDuringFireSkipsIt) {
  EventSlot<> slot;
  Owner a, b;
  int bCalls = 0;
  slot.then(a.getEventToken(), [&] { slot.disconnect(b.getEventToken()); });
  slot.then(b.getEventToken(), [&] { ++bCalls; });
  slot.fire();
  EXPECT_EQ(bCalls, 0);
  EXPECT_EQ(slot.listenerCount(), 1u);
}

TEST(EventSlot, NestedFireCallsAllAndCleansUpOnceAfterOuter) {
  EventSlot<int> slot;
  Owner a;
  auto dead = std::make_unique<Owner>();
  std::vector<int> calls;
  slot.then(a.getEventToken(), [&](int depth) {
    calls.push_back(depth);
    if (depth == 0) {
      dead.reset();
      // fire(0) records 0, kills the second owner and fires again; the inner fire records 1 and
      // skips the dead one. Removing records here would change the list the outer fire is still
      // walking.
      slot.fire(1);
      // The inner fire met the dead record but left the clean-up to us.
      EXPECT_EQ(slot.listenerCount(), 2u);
    }
  });
  slot.then(dead->getEventToken(), [&](int) { calls.push_back(99); });
  slot.fire(0);
  EXPECT_EQ(calls, (std::vector<int>{0, 1}));
  EXPECT_EQ(slot.listenerCount(), 1u);
}

TEST(EventSlot, ThrowingListenerRestoresDepthAndLaterFiresWork) {
  EventSlot<> slot;
  Owner o;
  int calls = 0;
  bool doThrow = true;
  slot.then(o.getEventToken(), [&] {
    if (doThrow) throw std::runtime_error("x");
  });
  slot.then(o.getEventToken(), [&] { ++calls; });
  // The exception leaves fire() itself, so the second listener is not reached this time. If the
  // depth stayed raised, the slot would go on believing it is firing.
  EXPECT_THROW(slot.fire(), std::runtime_error);
  EXPECT_FALSE(slot.isFiring());
  EXPECT_EQ(calls, 0);
  doThrow = false;
  slot.fire();
  EXPECT_EQ(calls, 1);
}

TEST(EventSlot, EmptyFunctionRaisesBadFunctionCall) {
  EventSlot<> slot;
  Owner o;
  slot.then(o.getEventToken(), EventSlot<>::Function{});
  EXPECT_THROW(slot.fire(), std::bad_function_call);
}

TEST(EventSlot, MemberFunctionForms) {
  struct Listener : EventTokenProvider {
    int sum = 0, bare = 0;
    void onValue(int v) { sum += v; }
    void onAny() { ++bare; }
  } l;
  EventSlot<int> slot;
  slot.then(l.getEventToken(), &l, &Listener::onValue);
  // A member function without parameters may listen to an event that carries one; the value is
  // dropped.
  slot.then(l.getEventToken(), &l, &Listener::onAny);
  slot.fire(5);
  EXPECT_EQ(l.sum, 5);
  EXPECT_EQ(l.bare, 1);
}

struct MaskCase {
  std::uint32_t mask, flags;
  bool called;
};
class MaskedEventSlotMasks : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskedEventSlotMasks, CallsOnlyWhenMaskSharesABit) {
  MaskedEventSlot<int> slot;
  Owner o;
  std::uint32_t seen = 0;
  bool called = false;
  slot.then(o.getEventToken(), [&](int, std::uint32_t f) { called = true, seen = f; }, GetParam().mask);
  slot.fire(1, GetParam().flags);
  EXPECT_EQ(called, GetParam().called);
  if (called) {
    // The listener gets the flags as fired, not the bits shared with its mask: mask 2 with flags 3
    // reports 3.
    EXPECT_EQ(seen, GetParam().flags);
  }
}

// 0xFFFFFFEE has bits 0 and 4 clear, so flags 0x1 and 0x10 miss it while 0x2 hits. Mask 0 shares
// no bit with anything and is not called even when all flags are set.
INSTANTIATE_TEST_SUITE_P(Cases, MaskedEventSlotMasks,
                         ::testing::Values(MaskCase{2, 1, false}, MaskCase{2, 3, true}, MaskCase{0, 0xFFFFFFFF, false},
                                           MaskCase{0xFFFFFFEE, 0x1, false}, MaskCase{0xFFFFFFEE, 0x10, false},
                                           MaskCase{0xFFFFFFEE, 0x2, true}));

TEST(MaskedEventSlot, ListenerMayRewriteArgumentForLaterListeners) {
  // With int& as the argument type, the listeners and the caller work on one variable, so listener
  // order decides what is seen.
  MaskedEventSlot<int&> slot;
  Owner o;
  int seen = 0;
  slot.then(o.getEventToken(), [](int& v, std::uint32_t) { v = 42; }, 1);
  slot.then(o.getEventToken(), [&](int& v, std::uint32_t) { seen = v; }, 1);
  int value = 1;
  slot.fire(value, 1);
  EXPECT_EQ(seen, 42);
  EXPECT_EQ(value, 42);
}

}  // namespace
}  // namespace corvessa
