/*
 * Checks that a successful registration makes the plug-in reachable by id and that creating it
 * yields an editor model and a DSP model joined to each other. The first test reads the registry's
 * description; the others build a fresh pair through createPlugin and compare object addresses
 * across it.
 */
#include "CairnboxFixtures.h"
#include "TestKnotlets.h"

#include <corvessa/cairnbox/CairnboxDspModel.h>
#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/cairnbox/CairnboxFactory.h>
#include <corvessa/knotlets/KnotletInstance.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace corvessa;
using namespace corvessa::cairnbox;

namespace {

// Runs while globals are initialized, before a test body starts. The && stops at a failed first
// registration, so one flag stands for both.
const bool registered = registerCairnbox() && braidline::registerBraidline();

// root must stay declared ahead of parts: members are initialized in order and destroyed in
// reverse, and createPlugin receives root's address. The accessors return null for a part of
// another type.
struct Made {
  RootContext root;
  PluginComponents parts = createPlugin(fourCharId("qcrn"), HostContext{HostVst2, &root, nullptr});
  boost::shared_ptr<CairnboxEditorModel> editor() const { return boost::dynamic_pointer_cast<CairnboxEditorModel>(parts.editorModel); }
  boost::shared_ptr<CairnboxDspModel> dsp() const { return boost::dynamic_pointer_cast<CairnboxDspModel>(parts.dspModel); }
};

}  // namespace

TEST(CairnboxFactory, TheRegistryDescribesCairnbox) {
  ASSERT_TRUE(registered);
  const PluginDescriptor d = getPluginDescriptor(fourCharId("qcrn"), HostVst2);
  ASSERT_NE(d.displayName, nullptr);
  EXPECT_EQ(std::wstring(d.displayName), L"Cairnbox");
  EXPECT_EQ(std::wstring(d.fullName), L"Cairnbox");
  EXPECT_EQ(d.id, fourCharId("qcrn"));
  EXPECT_EQ(d.modelVersion, 1051);
  EXPECT_EQ(d.version, 0x00020100);
  EXPECT_FALSE(d.isInstrument);
  EXPECT_TRUE(d.isEffect);
  EXPECT_TRUE(d.isEffectsHost);
  EXPECT_TRUE(d.receivesMidi);
  EXPECT_EQ(d.auxInputChannels, 2);
  EXPECT_EQ(d.auxOutputChannels, 0);
  EXPECT_EQ(d.category, 6);
  EXPECT_EQ(d.productInfo.codeText, L"qcrn");
  EXPECT_EQ(d.productInfo.presetTypeText, L"cairnbox");
  EXPECT_EQ(d.productInfo.fullNameText, L"Cairnbox");
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFF8080FFu);
  EXPECT_TRUE(d.productInfo.knotlet);
  const PluginDescriptor braidline = getPluginDescriptor(fourCharId("qbrd"), HostVst2);
  // All four words must differ from the other plug-in's; one shared word fails.
  for (int i = 0; i < 4; ++i) EXPECT_NE(d.classId[i], braidline.classId[i]) << i;
}

TEST(CairnboxFactory, BothSidesShareEveryDisplayStream) {
  Made m;
  auto e = m.editor();
  auto d = m.dsp();
  ASSERT_TRUE(registered);
  ASSERT_TRUE(e && d && m.parts.controller);
  EXPECT_FALSE(m.parts.editor);
  std::set<const void*> streams;
  auto same = [&](const auto& a, const auto& b) {
    // A failed ASSERT leaves only the lambda, so the test goes on but that stream is not counted
    // in the total below.
    ASSERT_TRUE(a);
    ASSERT_EQ(a.get(), b.get());
    streams.insert(a.get());
  };
  same(e->graphStream(), d->graphStream);
  for (std::size_t i = 0; i < 2; ++i) {
    same(e->lfos[i].valueStream, d->lfos[i].valueStream);
    same(e->envelopes[i].valueStream, d->envelopes[i].valueStream);
  }
  same(e->pitch.valueStream, d->pitch.valueStream);
  same(e->midi.first, d->midi.first);
  same(e->midi.second, d->midi.second);
  for (std::size_t v = 0; v < 64; ++v)
    for (std::size_t k = 0; k < 32; ++k) same(e->voiceInfo[v].positions[k].history, d->voiceInfo[v].historyStreams[k]);
  for (std::size_t k = 0; k < 32; ++k) same(e->histories[k].history, d->historyStreams[k]);
  // One graph, four LFO and envelope, one pitch and two MIDI streams make 8; 64 voices times 32
  // add 2048 and the histories 32. A stream used in two places would shrink the set.
  EXPECT_EQ(streams.size(), 2088u);  // all distinct
  ASSERT_TRUE(e->midiBindings);
}

// Each editor lane list acts on the DSP model's list of the same lane, and holding a peer keeps
// the DSP model alive.
TEST(CairnboxFactory, EditorLanesAreWiredToTheirDspLanes) {
  ASSERT_TRUE(registered);
  boost::shared_ptr<KnotletList> peer;
  boost::weak_ptr<CairnboxDspModel> dsp;
  {
    Made m;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(m.editor()->rawKnotletList(i)->getDspPeer().get(), &m.dsp()->getKnotletList(i)) << i;
    // After the block ends, peer is the test's only strong reference; dsp is weak and cannot keep
    // the model alive.
    peer = m.editor()->rawKnotletList(6)->getDspPeer();
    dsp = m.dsp();
  }
  EXPECT_FALSE(dsp.expired());
  peer.reset();
  EXPECT_TRUE(dsp.expired());
}
