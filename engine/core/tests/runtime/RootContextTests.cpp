/*
 * Checks RootContext and the parts it ties together: batches of changes, latency updates,
 * automation slots, the list of controllers, and the stream form of ParameterPath. A
 * FakeController stands in for a plugin and notes the calls it receives, while listeners tied to
 * an EventTokenProvider record the events. Most checks are about order and number: what fires
 * once, what waits for the end of a batch, and what must not fire at all.
 */
#include <corvessa/runtime/RootContext.h>
#include <corvessa/state/UndoHandler.h>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <sstream>

#include <vector>

namespace corvessa {
namespace {

// Records what the context asks of a controller. The log pointer is optional and not owned, so the
// vector it points to must live as long as calls can arrive.
struct FakeController : RootContextController {
  std::u16string name;
  std::int32_t id = 0x71626E64;
  bool attached = false;
  int latencyUpdates = 0;
  std::vector<std::string>* log = nullptr;
  // A negative value means that no mapping is set, and parameter indices then pass through
  // unchanged.
  std::int32_t proxied = -1;

  std::u16string getInstanceName() const override { return name; }
  boost::shared_ptr<EditorModel> getEditorModel() const override { return {}; }
  std::int32_t getPluginId() const override { return id; }
  void setModelAttached(bool a) override {
    attached = a;
    if (log) log->push_back(a ? "attached" : "detached");
  }
  void attachKnotlets(RootContext&) override {
    if (log) log->push_back("knotlets attached");
  }
  void detachKnotlets(RootContext&) override {
    if (log) log->push_back("knotlets detached");
  }
  void updateLatency() override { ++latencyUpdates; }
  std::int32_t getProxiedParameterIndex(std::int32_t index) override { return proxied >= 0 ? proxied : index; }
};

// Only the outermost begin and end fire events. The ending event comes while the depth is still 1,
// so its listeners run inside the batch; completed follows once the batch is closed.
TEST(ChangeBatch, NestedBatchFiresOnceAndCountsOne) {
  ChangeBatch batch;
  EventTokenProvider owner;
  std::vector<std::string> events;
  batch.begin.then(owner.getEventToken(), [&](std::uint64_t id) { events.push_back("begin " + std::to_string(id)); });
  batch.ending.then(owner.getEventToken(), [&] { events.push_back("ending " + std::to_string(batch.depth())); });
  batch.completed.then(owner.getEventToken(), [&] { events.push_back("completed"); });
  batch.beginBatch();
  batch.beginBatch();
  EXPECT_EQ(batch.nextId(), 1u);
  batch.endBatch();
  batch.endBatch();
  EXPECT_EQ(events, (std::vector<std::string>{"begin 1", "ending 1", "completed"}));
  EXPECT_EQ(batch.completedCount(), 1u);
  EXPECT_FALSE(batch.isActive());
  // A finished batch does not count as completed until markProcessed is called, and then only for
  // ids up to the finished count: 1 is completed, 2 is not.
  EXPECT_FALSE(batch.isCompleted(1));
  batch.markProcessed();
  EXPECT_TRUE(batch.isCompleted(1));
  EXPECT_FALSE(batch.isCompleted(2));
}

TEST(ChangeBatch, EndingListenerMayOpenNestedBatches) {
  ChangeBatch batch;
  EventTokenProvider owner;
  int completed = 0;
  // The listener takes the depth from 1 to 2 and back to 1. If that inner end counted as the end
  // of the outer batch, ending would fire again from within itself.
  batch.ending.then(owner.getEventToken(), [&] { ChangeBatch::Scope inner(batch); });
  batch.completed.then(owner.getEventToken(), [&] { ++completed; });
  { ChangeBatch::Scope scope(batch); }
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(batch.completedCount(), 1u);
}

TEST(RootContext, LatencyInsideABatchIsHandledOnceAtTheEnd) {
  RootContext context;
  auto c = boost::make_shared<FakeController>();
  c->name = u"main";
  context.setMainController(c);
  {
    ChangeBatch::Scope a(context.getChangeBatch());
    ChangeBatch::Scope b(context.getChangeBatch());
    // Inside a batch a change is only noted. Two changes and two nested scopes still lead to one
    // update, made when the outer scope closes; outside a batch the update happens at once.
    context.getLatencyUpdateHandler().onChange();
    context.getLatencyUpdateHandler().onChange();
    EXPECT_EQ(c->latencyUpdates, 0);
  }
  EXPECT_EQ(c->latencyUpdates, 1);
  context.getLatencyUpdateHandler().onChange();
  EXPECT_EQ(c->latencyUpdates, 2);
}

TEST(RootContext, AutomationSlots) {
  RootContext context;
  EventTokenProvider owner;
  int fired = 0;
  context.automationSlotChanged.then(owner.getEventToken(),
                                     [&](std::int32_t slot, const ParameterPath& o, const ParameterPath& n) {
                                       ++fired;
                                       // The first event is for slot 3 and the second for slot 7.
                                       // Setting slot 3 to the path it already holds fires
                                       // nothing, so it does not disturb this count.
                                       EXPECT_EQ(slot, fired == 1 ? 3 : 7);
                                       EXPECT_TRUE(o.isEmpty());
                                       EXPECT_EQ(n.getIndex(), 5);
                                     });
  const ParameterPath p(u"Lane 1", 5);
  context.setAutomationSlot(3, p);
  context.setAutomationSlot(3, p);
  EXPECT_EQ(fired, 1);
  context.setAutomationSlot(7, p);
  EXPECT_EQ(fired, 2);
  // The path now sits in slots 3 and 7, and the search returns the lower one. A path with the same
  // name but another index is a different path and gives -1.
  EXPECT_EQ(context.findAutomationSlot(p), 3);
  EXPECT_EQ(context.findAutomationSlot(ParameterPath(u"Lane 1", 6)), -1);
  EXPECT_TRUE(context.getAutomationSlots()[0].isEmpty());
}

TEST(RootContext, HostProxyPathIsStoredAsTheNestedHostsParameter) {
  RootContext context;
  auto proxy = boost::make_shared<FakeController>();
  proxy->name = u"prox1";
  // This id marks the controller as a host proxy, which makes the context translate its paths
  // instead of storing them as given.
  proxy->id = RootContext::kHostProxyId;
  proxy->proxied = 42;
  context.addController(proxy);
  context.setAutomationSlot(0, ParameterPath(u"prox1", 3));
  const ParameterPath& stored = context.getAutomationSlots()[0];
  // The stored name has the character U+0001 appended, and index 3 has become 42 through
  // getProxiedParameterIndex.
  EXPECT_EQ(stored.getName(), std::u16string(u"prox1\x0001"));
  EXPECT_EQ(stored.getIndex(), 42);
  // The search translates its argument in the same way, so a caller can go on using the
  // untranslated path.
  EXPECT_EQ(context.findAutomationSlot(ParameterPath(u"prox1", 3)), 0);
}

TEST(RootContext, ControllersAddFindAndRemove) {
  RootContext context;
  std::vector<std::string> log;
  auto c = boost::make_shared<FakeController>();
  c->name = u"knot";
  c->log = &log;
  EventTokenProvider owner;
  int added = 0, removed = 0;
  context.controllerAdded.then(owner.getEventToken(), [&](const auto&) { ++added; });
  context.controllerRemoved.then(owner.getEventToken(), [&](const auto&) { ++removed; });
  context.addController(c);
  EXPECT_EQ(context.findController(u"knot"), c);
  // The model is marked attached before the knotlets are attached; removal ends with the model
  // marked detached.
  EXPECT_EQ(log, (std::vector<std::string>{"attached", "knotlets attached"}));
  context.removeController(c);
  EXPECT_EQ(log.back(), "detached");
  EXPECT_EQ(added, 1);
  EXPECT_EQ(removed, 1);
  EXPECT_FALSE(context.findController(u"knot"));

  // Never added: knotlets detached and the model marked detached, but nothing fires.
  auto stranger = boost::make_shared<FakeController>();
  stranger->name = u"other";
  std::vector<std::string> strangerLog;
  stranger->log = &strangerLog;
  // Set by hand to resemble a controller attached elsewhere, since this context has not attached
  // it.
  stranger->attached = true;
  context.removeController(stranger);
  EXPECT_EQ(strangerLog, (std::vector<std::string>{"knotlets detached", "detached"}));
  EXPECT_EQ(removed, 1);
}

TEST(RootContext, MakesItsPreCalculatorAndUndoHistoryUnlessGiven) {
  RootContext context;
  EXPECT_TRUE(context.getPreCalculator());
  EXPECT_TRUE(context.getUndoHandler());
  EXPECT_TRUE(context.getUndoHandler()->undoSteps().empty());
  auto own = boost::make_shared<UndoHandler>();
  RootContext given(own);
  EXPECT_EQ(given.getUndoHandler(), own);
}

// The context does not keep a controller alive: once the last outside pointer is gone, the search
// comes back empty.
TEST(RootContext, ControllerThatDiedIsReportedGone) {
  RootContext context;
  {
    auto c = boost::make_shared<FakeController>();
    c->name = u"gone";
    context.addController(c);
  }
  EXPECT_FALSE(context.findController(u"gone"));
}

TEST(ParameterPath, StreamFormAndSizes) {
  std::ostringstream a;
  ParameterPath::write(a, ParameterPath(u"Limiter", 12));
  // 4 bytes holding 1, 4 for the length, 7 characters of 2 bytes each and 4 for the index make 26.
  EXPECT_EQ(a.str().size(), 26u);
  std::istringstream in(a.str());
  EXPECT_EQ(*ParameterPath::read(in), ParameterPath(u"Limiter", 12));
  std::ostringstream b;
  ParameterPath::write(b, ParameterPath());
  // The empty path has length 0 and index -1. The explicit size of 12 is needed because the text
  // contains zero bytes, at which a plain string would end.
  EXPECT_EQ(b.str(), std::string("\x01\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF", 12));
}

TEST(ParameterPath, ForgedLengthIsBoundedByTheBlock) {
  // The length claims 0x7FFFFFFF characters, but only 4 bytes, or 2 characters, follow. The
  // literal is split because the escape \x7F would otherwise take the letter a as another hex
  // digit.
  std::string bytes("\x01\0\0\0\xFF\xFF\xFF\x7F" "a\0b\0", 12);
  std::istringstream in(bytes);
  // The block size lets read limit the name to what can be there. The stream is left failed and
  // the index stays at -1.
  const auto p = ParameterPath::read(in, bytes.size());
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(p->getIndex(), -1);
  EXPECT_LE(p->getName().size(), 2u);
}

}  // namespace
}  // namespace corvessa
