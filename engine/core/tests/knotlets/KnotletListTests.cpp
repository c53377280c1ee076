#include "KnotletTestTypes.h"

#include <corvessa/knotlets/KnotletFactory.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/knotlets/KnotletRegistry.h>
#include <corvessa/runtime/MainThread.h>
#include <corvessa/state/ModelSynchronizer.h>

#include <gtest/gtest.h>

#include <limits>

#include <sstream>
#include <thread>

using namespace corvessa;
using corvessa::test::knotletLog;
using corvessa::test::modelOf;
using corvessa::test::TestEffectModel;

namespace {

const std::int32_t kLimiter = fourCharId("qnlt");
const std::int32_t kHost = fourCharId("qbrd");

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int b = 0; b < 4; ++b) s[static_cast<std::size_t>(b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
  return s;
}

std::string testChunk(float gain) {
  return le32(6) + le32(TestEffectModel::kVersion) + le32(1) + le32(std::bit_cast<std::uint32_t>(gain)) +
         le32(std::bit_cast<std::uint32_t>(0.5f)) + le32(2);
}

std::string entry(std::int32_t id, std::uint32_t version, const std::string& name, char16_t suffix,
                  const std::string& state) {
  return le32(static_cast<std::uint32_t>(id)) + le32(version) + le32(static_cast<std::uint32_t>(name.size())) + name +
         std::string{static_cast<char>(suffix & 0xFF), static_cast<char>(suffix >> 8)} +
         le32(static_cast<std::uint32_t>(state.size())) + state;
}

class KnotletListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::knotletTypesRegistered);
    knotletLog = {};
    list = boost::make_shared<MasterKnotletList>();
    list->setBaseName(u"Lane");
    list->setRootContext(&root);
  }
  boost::shared_ptr<KnotletInstance> make(std::int32_t id, char16_t suffix) {
    return boost::make_shared<KnotletInstance>(id, list->getBaseName() + suffix, &root);
  }

  RootContext root;
  boost::shared_ptr<MasterKnotletList> list;
};

TEST_F(KnotletListTest, WritesTheLaneStateBytes) {
  std::ostringstream empty;
  list->write(empty);
  EXPECT_EQ(empty.str(), std::string(4, '\0'));

  auto limiter = make(kLimiter, 1);
  modelOf(limiter->getFront()).gain.setValue(-6.0f, 0x2);
  list->add(limiter);
  std::ostringstream out;
  list->write(out);
  const std::string expected =
      std::string("\x01\0\0\0" "\x74\x6C\x6E\x71" "\x00\x01\x02\x00" "\x07\0\0\0" "Limiter" "\x01\x00", 25) +
      le32(24) + testChunk(-6.0f);
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(limiter->getCachedState(), testChunk(-6.0f));
}

TEST_F(KnotletListTest, ReadsKnotletsInStreamOrderAndSkipsUnknownTypes) {
  const std::string state = le32(3) + entry(kLimiter, 12345, "Whatever", 1, testChunk(3.0f)) +
                            entry(fourCharId("zzzz"), 0, "Gone", 2, testChunk(9.0f)) +
                            entry(kHost, 0x00020100, "Braidline", 7, le32(1) + le32(24) + testChunk(1.0f) + le32(24) + testChunk(2.0f));
  int added = 0;
  auto token = boost::make_shared<int>(0);
  list->knotletAdded.then(token, [&](KnotletList&, boost::shared_ptr<KnotletInstance> k, int index) {
    EXPECT_EQ(index, added++);
    EXPECT_FALSE(k->isLoading());  // loaded before it joins
  });
  std::istringstream in(state);
  list->read(in, true);
  ASSERT_EQ(list->size(), 2);
  EXPECT_EQ(list->at(0)->getName(), u"Lane\x0001");
  EXPECT_FLOAT_EQ(modelOf(list->at(0)->getFront()).gain.getValue(), 3.0f);
  // The nested host: guest first, then the Host Proxy in front of it.
  EXPECT_EQ(list->at(1)->getName(), u"Lane\x0007");
  EXPECT_TRUE(list->at(1)->hasHostProxy());
  EXPECT_EQ(list->at(1)->getHosted().editorModel->getInstanceName(), u"Lane\x0007\x0001");
  EXPECT_FLOAT_EQ(modelOf(list->at(1)->getHosted()).gain.getValue(), 1.0f);
  EXPECT_FLOAT_EQ(modelOf(list->at(1)->getFront()).gain.getValue(), 2.0f);
  EXPECT_EQ(knotletLog.loads, (std::vector<std::u16string>{u"Lane\x0001", u"Lane\x0007\x0001", u"Lane\x0007"}));
  EXPECT_EQ(added, 2);

  // A count of 0 empties the list, with one removal and one change event per entry.
  int removed = 0, changed = 0;
  list->knotletRemoved.thenPlain(token, [&] { ++removed; });
  list->listChanged.thenPlain(token, [&] { ++changed; });
  std::istringstream zero(le32(0));
  list->read(zero, true);
  EXPECT_EQ(list->size(), 0);
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(changed, 2);
}

TEST_F(KnotletListTest, HugeCountsStopAtTheEndOfTheStream) {
  std::istringstream in(le32(0x7FFFFFFF) + entry(kLimiter, 0, "Limiter", 1, testChunk(0.0f)));
  list->read(in, true);
  EXPECT_EQ(list->size(), 1);
}

TEST_F(KnotletListTest, NestedHostStateLeadsWithOne) {
  auto host = make(kHost, 3);
  ASSERT_TRUE(host->hasHostProxy());
  EXPECT_EQ(host->getName(), u"Lane\x0003");
  modelOf(host->getHosted()).gain.setValue(4.0f, 0x2);
  std::ostringstream out;
  host->writeState(out);
  EXPECT_EQ(out.str(), le32(4 + 4 + 24 + 4 + 24) + le32(1) + le32(24) + testChunk(4.0f) + le32(24) + testChunk(0.0f));

  // The Host Proxy's "Mono Legato" drives the guest's; a plain knotlet has no such rule.
  modelOf(host->getFront()).globalsModel.monoLegato.setValue(1, 0x2);
  EXPECT_EQ(modelOf(host->getHosted()).globalsModel.monoLegato.getValue(), 1);
}

// A nested host runs on two synchronisers: the Host Proxy's carries its values to its own DSP
// model, the guest's to the guest's; what either DSP side publishes reaches its editor model at
// the next poll. A plain knotlet has one.
TEST_F(KnotletListTest, EachModelOfANestedHostHasItsOwnSynchroniser) {
  auto plain = make(kLimiter, 1);
  auto host = make(kHost, 2);
  ModelSynchronizer* front = host->getFront().editorModel->getSynchronizer();
  ModelSynchronizer* guest = host->getHosted().editorModel->getSynchronizer();
  ASSERT_NE(front, nullptr);
  ASSERT_NE(guest, nullptr);
  EXPECT_NE(front, guest);
  EXPECT_NE(plain->getEditorModel()->getSynchronizer(), nullptr);

  TestEffectModel& proxy = modelOf(host->getFront());
  TestEffectModel& nested = modelOf(host->getHosted());
  DspModel& proxyDsp = *host->getFront().dspModel;
  DspModel& nestedDsp = *host->getHosted().dspModel;
  proxy.gain.setValue(5.0f, 0x2);
  nested.gain.setValue(-7.0f, 0x2);
  root.getChangeBatch().markProcessed();
  host->processQueues(64);
  EXPECT_EQ(proxyDsp.flatParameter(proxy.gain.index).value.asFloat(), 5.0f);
  EXPECT_EQ(nestedDsp.flatParameter(nested.gain.index).value.asFloat(), -7.0f);
  EXPECT_EQ(std::bit_cast<float>(host->getDspParameter(nested.gain.index)), -7.0f);

  // The DSP sides write values; a published block brings them back, each to its own model.
  proxyDsp.publishValue(proxy.mix.index, ParameterRawData::fromFloat(0.25f));
  nestedDsp.publishValue(nested.mix.index, ParameterRawData::fromFloat(0.75f));
  std::vector<float> l(8, 0.0f), r(8, 0.0f);
  ProcessContext c;
  c.main.set(l.data(), r.data());
  c.frames = 8;
  host->process(c, 0, true);
  EXPECT_EQ(proxy.mix.getValue(), 0.5f);  // not before the poll
  host->pollEditorModels();
  EXPECT_EQ(proxy.mix.getValue(), 0.25f);
  EXPECT_EQ(nested.mix.getValue(), 0.75f);
  // The values came from the DSP side: nothing goes back to it.
  proxyDsp.flatParameter(proxy.mix.index).value = ParameterRawData::fromFloat(0.0f);
  root.getChangeBatch().markProcessed();
  host->processQueues(64);
  EXPECT_EQ(proxyDsp.flatParameter(proxy.mix.index).value.asFloat(), 0.0f);
}

// A knotlet goes in the reverse order of its parts: the nested host's before the Host Proxy's.
TEST_F(KnotletListTest, ANestedHostReleasesTheGuestBeforeTheHostProxy) {
  auto host = make(kHost, 2);
  const boost::weak_ptr<EditorModel> front = host->getFront().editorModel;
  const boost::weak_ptr<EditorModel> guest = host->getHosted().editorModel;
  knotletLog.released.clear();
  host.reset();
  EXPECT_EQ(knotletLog.released, (std::vector<std::u16string>{u"Lane\x0002\x0001", u"Lane\x0002"}));
  EXPECT_TRUE(front.expired());
  EXPECT_TRUE(guest.expired());
}

TEST_F(KnotletListTest, TimeOffsetsFollowTheChain) {
  const std::int32_t latencies[] = {64, 0, 128};
  for (int i = 0; i < 3; ++i) {
    auto k = make(kLimiter, static_cast<char16_t>(i + 1));
    modelOf(k->getFront()).defaultsModel.latency.setValue(latencies[i], 0x2);
    list->add(k);
  }
  EXPECT_EQ(list->updateTimeOffsets(0), 192u);
  const std::int32_t offsets[] = {0, 64, 64};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(modelOf(list->at(i)->getFront()).gto.getValue(), offsets[i]);
  EXPECT_EQ(list->updateTimeOffsets(10), 192u);
  EXPECT_EQ(modelOf(list->at(2)->getFront()).gto.getValue(), 74);

  int changed = 0;
  auto token = boost::make_shared<int>(0);
  list->listChanged.thenPlain(token, [&] { ++changed; });
  modelOf(list->at(1)->getFront()).defaultsModel.latency.setValue(32, 0x2);
  EXPECT_EQ(changed, 1);
}

TEST_F(KnotletListTest, RateAndVoiceCountReachTheKnotlets) {
  list->setSampleRate(48000.0f);
  list->setVoiceCount(4);
  auto k = make(kLimiter, 1);
  list->add(k);  // joins at the host's rate and voice count
  EXPECT_FLOAT_EQ(modelOf(k->getFront()).defaultsModel.sampleRate.getValue(), 48000.0f);
  EXPECT_EQ(modelOf(k->getFront()).defaultsModel.voiceCount.getValue(), 4);

  int touched = 0;
  auto token = boost::make_shared<int>(0);
  modelOf(k->getFront()).defaultsModel.voiceCount.changedEvent.thenPlain(token, [&] { ++touched; }, 0xFFFFFFFF);
  list->setVoiceCount(4);
  EXPECT_EQ(touched, 0);
  list->setVoiceCount(2);
  EXPECT_EQ(modelOf(k->getFront()).defaultsModel.voiceCount.getValue(), 2);

  // A NaN rate is no change: the knotlets keep theirs, and a real rate still reaches them.
  int rateChanges = 0;
  modelOf(k->getFront()).defaultsModel.sampleRate.changedEvent.thenPlain(token, [&] { ++rateChanges; }, 0xFFFFFFFF);
  list->setSampleRate(std::numeric_limits<float>::quiet_NaN());
  list->setSampleRate(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(rateChanges, 0);
  EXPECT_FLOAT_EQ(modelOf(k->getFront()).defaultsModel.sampleRate.getValue(), 48000.0f);
  list->setSampleRate(44100.0f);
  EXPECT_FLOAT_EQ(modelOf(k->getFront()).defaultsModel.sampleRate.getValue(), 44100.0f);
}

TEST_F(KnotletListTest, EditorChangesArePushedToTheDspExceptDspAndModulationOnes) {
  auto k = make(kLimiter, 1);
  TestEffectModel& m = modelOf(k->getFront());
  // What the instance's synchroniser hands the DSP model in the next block.
  auto block = [&] {
    root.getChangeBatch().markProcessed();
    k->processQueues(64);
    return std::bit_cast<float>(k->getDspParameter(m.gain.index));
  };
  EXPECT_EQ(block(), 0.0f);
  m.gain.setValue(1.0f, 0x2);
  EXPECT_EQ(block(), 1.0f);
  m.gain.setValue(2.0f, 0x1);
  EXPECT_EQ(block(), 1.0f);
  const DspParameter& dspGain = k->getDspModel()->flatParameter(m.gain.index);
  m.gain.setModulationOffset(0.5f);
  EXPECT_EQ(block(), 1.0f);
  EXPECT_EQ(dspGain.modulation, 0.0f);
  // The same change with flags besides the two is pushed.
  m.gain.setValue(3.0f, 0x2 | 0x40);
  EXPECT_EQ(block(), 3.0f);

  EXPECT_TRUE(k->isEnabled());
  m.defaultsModel.enabled.setValue(0, 0x2);
  EXPECT_FALSE(k->isEnabled());

  auto proxy = k->getParameterProxy(m.gain.index);
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy, k->getParameterProxy(m.gain.index));
  EXPECT_EQ(proxy->targetId.owner, 1);
  EXPECT_EQ(proxy->targetId.index, m.gain.index);
}

TEST_F(KnotletListTest, RegistryTracksSuffixesAndReleasesOnTheMainThread) {
  KnotletRegistry registry;
  registry.attachList(list);
  EXPECT_EQ(registry.nextFreeSuffix(), 1);
  for (char16_t s : {u'\x0001', u'\x0002', u'\x0004'}) list->add(make(kLimiter, s));
  EXPECT_EQ(registry.nextFreeSuffix(), 3);
  EXPECT_EQ(registry.findKnotlet(2), list->at(1));

  // Removed and added back before a heartbeat: tracked again, nothing pending.
  auto second = list->at(1);
  list->remove(1);
  EXPECT_FALSE(registry.findKnotlet(2));
  list->add(second);
  EXPECT_EQ(registry.pendingReleaseCount(), 0u);
  EXPECT_EQ(registry.findKnotlet(2), second);
  second.reset();

  // The DSP side still holds the removed knotlet: it survives heartbeats until the audio thread
  // lets go, and is then destroyed by the next heartbeat, on the main thread.
  auto dspSide = boost::make_shared<KnotletList>();
  dspSide->add(list->at(0));
  const boost::weak_ptr<KnotletInstance> weak = list->at(0);
  list->remove(0);
  registry.releaseUnused();
  EXPECT_FALSE(weak.expired());
  knotletLog.destroyed.clear();
  std::thread audio([&] { dspSide->removeInstance(weak.lock()); });
  audio.join();
  EXPECT_FALSE(weak.expired());
  EXPECT_TRUE(knotletLog.destroyed.empty());
  registry.releaseUnused();
  EXPECT_TRUE(weak.expired());
  ASSERT_EQ(knotletLog.destroyed.size(), 1u);
  EXPECT_EQ(knotletLog.destroyed[0], std::this_thread::get_id());
}

TEST_F(KnotletListTest, RemovingAnAbsentInstanceChangesNothing) {
  auto dspSide = boost::make_shared<KnotletList>();
  auto a = make(kLimiter, 1), b = make(kLimiter, 2);
  dspSide->add(a);
  dspSide->removeInstance(b);
  EXPECT_EQ(dspSide->size(), 1);
  dspSide->clear();
  EXPECT_EQ(dspSide->size(), 0);
}

TEST_F(KnotletListTest, ProcessReportsASleepingGuest) {
  auto k = make(kLimiter, 1);
  auto& voice = static_cast<test::TestKnotletDspModel&>(*k->getDspModel()).master.voice;
  k->setParameterModulation(0, 0.25f, 0.125f);
  std::vector<float> l(8, 0.0f), r(8, 0.0f);
  ProcessContext c;
  c.main.set(l.data(), r.data());
  c.frames = 8;
  EXPECT_EQ(k->process(c, 0, true), 1);
  EXPECT_FALSE(k->isSilent());
  EXPECT_TRUE(c.main.silent);  // the silent mark comes back to the caller
  ASSERT_NE(voice.modulation, nullptr);
  EXPECT_EQ(voice.modulation[0], 0.25f);  // the instance's own modulation array
  EXPECT_EQ(c.hostModulation, nullptr);   // nothing else of the copy comes back

  voice.sleeping = true;
  EXPECT_EQ(k->process(c, 0, true), 2);
  EXPECT_TRUE(k->isSilent());
  const int resets = voice.resets;  // the synchroniser bound the master to its model (a reset)
  k->resetDsp(0);
  EXPECT_FALSE(k->isSilent());
  EXPECT_EQ(voice.resets, resets + 1);
  // A voice the master does not have is no crash.
  EXPECT_EQ(k->process(c, 5, false), 1);
}

TEST_F(KnotletListTest, HeartbeatsReleaseRemovedKnotlets) {
  startHeartBeat();
  {
    KnotletRegistry registry;
    registry.attachList(list);
    list->add(make(kLimiter, 1));
    const boost::weak_ptr<KnotletInstance> weak = list->at(0);
    list->remove(0);
    EXPECT_FALSE(weak.expired());
    HeartBeat::getInstance()->beat();
    EXPECT_TRUE(weak.expired());
  }
  stopHeartBeat();
}

// A process that never started the engine's services has no heartbeat; once, every knotlet a
// state load took out stayed for good there.
TEST_F(KnotletListTest, WithoutAHeartbeatTheNextListChangeReleasesRemovedKnotlets) {
  ASSERT_EQ(HeartBeat::getInstance(), nullptr);
  KnotletRegistry registry;
  registry.attachList(list);
  list->add(make(kLimiter, 1));
  list->add(make(kLimiter, 2));
  const boost::weak_ptr<KnotletInstance> first = list->at(0);
  list->remove(0);
  EXPECT_FALSE(first.expired());  // kept until the next change of the list
  list->remove(0);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(registry.pendingReleaseCount(), 1u);
  list->add(make(kLimiter, 3));
  EXPECT_EQ(registry.pendingReleaseCount(), 0u);
}

TEST_F(KnotletListTest, ClearingTheSelectedSourceReachesOnlyNestedHosts) {
  auto host = make(kHost, 1);
  auto plain = make(kLimiter, 2);
  const ModulationSourceId some = ModulationSourceId::fromPacked(0x00030001);
  for (auto* k : {host.get(), plain.get()}) modelOf(k->getHosted()).globalsModel.selectedModulationSource.setValue(some, 0x2);
  host->clearSelectedModulationSource();
  plain->clearSelectedModulationSource();
  EXPECT_EQ(modelOf(host->getHosted()).globalsModel.selectedModulationSource.getValue().packed(), ModulationSourceId{}.packed());
  EXPECT_EQ(modelOf(plain->getHosted()).globalsModel.selectedModulationSource.getValue().packed(), some.packed());
  host->attachToRootContext(&root);  // links without a controller add nothing
  host->detachFromRootContext(&root);
}

}  // namespace
