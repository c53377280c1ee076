#include "CairnboxFixtures.h"

#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/cairnbox/CairnboxFactory.h>
#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletInstance.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

using namespace corvessa;
using namespace corvessa::cairnbox;
using namespace corvessa::cairnbox::fixtures;

namespace {

constexpr std::int32_t kBraidline = fourCharId("qbrd");

// The effects host in the first knotlet of a host's first lane, if any.
boost::shared_ptr<braidline::BraidlineEditorModel> innerHost(EditorModel& host) {
  MasterKnotletList* lane = host.rawKnotletList(0);
  if (lane == nullptr || lane->size() == 0) return {};
  return boost::dynamic_pointer_cast<braidline::BraidlineEditorModel>(lane->at(0)->getHosted().editorModel);
}

int depth(EditorModel& top) {
  int n = 1;
  for (auto inner = innerHost(top); inner; inner = innerHost(*inner)) ++n;
  return n;
}

// Hangs a chain of `count` Braidlines, each in the first lane of the one before, below `top`;
// answers the innermost.
EditorModel* buildChain(EditorModel& top, RootContext& root, int count) {
  EditorModel* host = &top;
  for (int level = 0; level < count; ++level) {
    auto k = boost::make_shared<KnotletInstance>(kBraidline, u"Nest" + std::u16string(1, static_cast<char16_t>(u'a' + level)),
                                                 &root);
    host->rawKnotletList(0)->add(k);
    host = k->getHosted().editorModel.get();
  }
  return host;
}

// Registered before anything builds the knotlet factory, whose type list is fixed when it is made.
const bool hostsRegistered =
    hostproxy::registerHostProxy() && braidline::registerBraidline() && cairnbox::registerCairnbox();

bool registerHosts() { return hostsRegistered; }

}  // namespace

// A Cairnbox holding Braidlines in its lanes, each holding the next: the whole chain is written,
// and a read builds hosts down to the nesting limit and skips the state of the one below it.
TEST(CairnboxNesting, HostsNestedTooDeepAreSkipped) {
  ASSERT_TRUE(registerHosts());
  Instance a;
  EditorModel* host = buildChain(*a.model, a.root, MasterKnotletList::kMaxNestedHosts);
  static_cast<braidline::BraidlineEditorModel*>(host)->lanes[2].gain.setValue(0.5f, ChangeFlags::Interactive);
  innerHost(*a.model)->lanes[2].gain.setValue(0.25f, ChangeFlags::Interactive);
  ASSERT_EQ(depth(*a.model), MasterKnotletList::kMaxNestedHosts + 1);
  const std::string bytes = a.write(1);

  Instance b;
  b.read(bytes, 6, CairnboxEditorModel::kModelVersion, 1);
  EXPECT_EQ(depth(*b.model), MasterKnotletList::kMaxNestedHosts);
  // The hosts above the limit read their states.
  auto first = innerHost(*b.model);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->lanes[2].gain.getValue(), 0.25f);
}

// A Cairnbox in a lane of another Cairnbox keeps its own lanes, routing and modulation
// configuration through a write and a read of the outer state.
TEST(CairnboxNesting, ANestedCairnboxRoundTrips) {
  ASSERT_TRUE(registerHosts());
  auto innerOf = [](EditorModel& host) -> boost::shared_ptr<CairnboxEditorModel> {
    MasterKnotletList* lane = host.rawKnotletList(3);
    if (lane == nullptr || lane->size() == 0) return {};
    return boost::dynamic_pointer_cast<CairnboxEditorModel>(lane->at(0)->getHosted().editorModel);
  };
  Instance a;
  auto k = boost::make_shared<KnotletInstance>(fourCharId("qcrn"), u"Innerq", &a.root);
  a.model->rawKnotletList(3)->add(k);
  auto inner = innerOf(*a.model);
  ASSERT_TRUE(inner);
  inner->routing[4].setValue(1, ChangeFlags::Interactive);
  inner->lanes[6].gain.setValue(0.5f, ChangeFlags::Interactive);
  inner->macros[2].name.setValue(L"Width", ChangeFlags::Interactive);
  inner->flatParameterRef(kSlotSource).setRawData(ParameterRawData::fromInt(0x0008FFFF), ChangeFlags::Interactive);
  const std::string bytes = a.write(1);

  Instance b;
  b.read(bytes, 6, CairnboxEditorModel::kModelVersion, 1);
  auto back = innerOf(*b.model);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->routing[4].getValue(), 1);
  EXPECT_EQ(back->routing[3].getValue(), 0);
  EXPECT_EQ(back->lanes[6].gain.getValue(), 0.5f);
  EXPECT_EQ(back->macros[2].name.value(), L"Width");
  EXPECT_EQ(back->flatParameterRef(kSlotSource).getRawData().asInt(), 0x0008FFFF);
}

// An automation mapping that names a Host Proxy's parameter is stored as the mapping of the nested
// host's parameter it stands for (it was stored as given, and the host's own mapping was not found).
TEST(CairnboxNesting, AMappingOfAHostProxysParameterIsStoredAsTheNestedHostsParameter) {
  ASSERT_TRUE(registerHosts());
  Instance a;
  auto k = boost::make_shared<KnotletInstance>(kBraidline, u"Nesta", &a.root);
  a.model->rawKnotletList(0)->add(k);
  k->attachToRootContext(&a.root);  // as the host's controller does for every knotlet it holds
  ASSERT_TRUE(k->hasHostProxy());
  auto proxy = boost::dynamic_pointer_cast<hostproxy::HostProxyEditorModel>(k->getFront().editorModel);
  auto host = boost::dynamic_pointer_cast<braidline::BraidlineEditorModel>(k->getHosted().editorModel);
  ASSERT_TRUE(proxy && host);
  const auto flatIndex = [](EditorModel& model, const ParameterBase& p) {
    for (int i = 0; i < model.flatParameterCount(); ++i)
      if (&model.flatParameterRef(i) == &p) return i;
    return -1;
  };
  const std::u16string proxyName = proxy->getInstanceName();
  const std::u16string hostName = host->getInstanceName();
  ASSERT_EQ(hostName, proxyName + u'\x0001');
  ASSERT_TRUE(a.root.findController(proxyName)) << "the proxy's controller is known";
  ASSERT_TRUE(a.root.findController(hostName)) << "the nested host's controller is known";
  ASSERT_EQ(a.root.findController(proxyName)->getPluginId(), RootContext::kHostProxyId);
  const struct {
    const ParameterBase& proxied;
    const ParameterBase& target;
  } cases[] = {{proxy->gain, host->master.mainGain}, {proxy->mix, host->master.mainMix},
               {proxy->macros[3].value, host->macros[3].value}};
  std::int32_t slot = 0;
  for (const auto& c : cases) {
    const int from = flatIndex(*proxy, c.proxied), to = flatIndex(*host, c.target);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    a.root.setAutomationSlot(slot, ParameterPath(proxyName, from));
    EXPECT_EQ(a.root.getAutomationSlots()[std::size_t(slot)], ParameterPath(hostName, to)) << slot;
    EXPECT_EQ(a.root.findAutomationSlot(ParameterPath(hostName, to)), slot);
    EXPECT_EQ(a.root.findAutomationSlot(ParameterPath(proxyName, from)), slot) << "the proxy's name finds it too";
    ++slot;
  }
}

// Effects taken out of a lane while no audio runs never reached the DSP side, so nothing but the
// host's knotlet registry holds them: they go at the registry's next heartbeat, and with the
// host when it goes first. A nested host's own lanes (a second synchroniser between its models,
// whose queue records only point weakly at what they add) go with it.
TEST(CairnboxNesting, EffectsRemovedWithNoAudioAreReleasedAtTheNextBeatOrWithTheHost) {
  ASSERT_TRUE(registerHosts());
  auto chainOf = [](EditorModel& top) {
    std::vector<boost::weak_ptr<KnotletInstance>> out;
    for (EditorModel* host = &top; host != nullptr && host->rawKnotletList(0)->size() > 0;) {
      out.push_back(host->rawKnotletList(0)->at(0));
      host = host->rawKnotletList(0)->at(0)->getHosted().editorModel.get();
    }
    return out;
  };
  auto expired = [](const std::vector<boost::weak_ptr<KnotletInstance>>& chain) {
    return std::all_of(chain.begin(), chain.end(), [](const auto& w) { return w.expired(); });
  };
  {
    Controlled c;
    buildChain(*c.model, c.root, 3);
    const auto chain = chainOf(*c.model);
    ASSERT_EQ(chain.size(), 3u);
    c.model->rawKnotletList(0)->remove(0);
    // No heartbeat yet: the registry keeps the removed effect, so no thread runs its destructor
    // but the main thread's.
    EXPECT_FALSE(chain.front().expired());
    EXPECT_EQ(c.model->getKnotletRegistry().pendingReleaseCount(), 1u);
    c.model->getKnotletRegistry().releaseUnused();  // what each heartbeat does
    EXPECT_TRUE(expired(chain));
    EXPECT_EQ(c.model->getKnotletRegistry().pendingReleaseCount(), 0u);
  }
  std::vector<boost::weak_ptr<KnotletInstance>> chain;
  {
    Controlled c;
    buildChain(*c.model, c.root, 3);
    chain = chainOf(*c.model);
    // A state load takes the effects out the way a host's reset does.
    std::ostringstream empty;
    Controlled fresh;
    fresh.controller->saveState(empty);
    std::istringstream in(empty.str());
    ASSERT_TRUE(c.controller->loadState(in, true));
    EXPECT_EQ(c.model->rawKnotletList(0)->size(), 0);
    EXPECT_FALSE(chain.front().expired());
  }
  EXPECT_TRUE(expired(chain));
}

// Writes the seed corpus of the state fuzz target (run on purpose only).
TEST(CairnboxFuzzCorpus, DISABLED_Write) {
  ASSERT_TRUE(registerHosts());
  const std::string dir = CAIRNBOX_FUZZ_CORPUS;
  auto save = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  };
  Controlled c;
  c.model->routing[1].setValue(1, ChangeFlags::Interactive);
  c.model->lanes[4].gain.setValue(0.5f, ChangeFlags::Interactive);
  c.model->macros[0].name.setValue(L"Air", ChangeFlags::Interactive);
  std::ostringstream whole, preset;
  c.controller->saveState(whole);
  c.controller->savePreset(preset);
  save("whole-state", whole.str());
  save("preset", preset.str());
  save("truncated", whole.str().substr(0, whole.str().size() / 2));
  std::string names;
  for (int i = 0; i < 8; ++i) {
    std::ostringstream s;
    writeStringToStream(L"Macro", s);
    names += s.str();
  }
  save("old-macro-names", chunk(6, 1036, 2, names + craft(1036, 2, 6, true, {{kSlotSource, 0x0008FFFFu}, {kActive, 1u}})));
  std::string record;
  put(record, 0);
  save("format-1-preset-record", [&] {
    std::string out;
    put(out, 1);
    put(out, 1030);
    out += record;  // the preset path, empty
    std::ostringstream meta;
    writeStringToStream(L"", meta);
    return out + meta.str() + names + '\x01' + craft(1030, 1, 1, true, {});
  }());
  Controlled nested;
  buildChain(*nested.model, nested.root, MasterKnotletList::kMaxNestedHosts);
  std::ostringstream deep;
  nested.controller->saveState(deep);
  save("hosts-nested-too-deep", deep.str());
}
