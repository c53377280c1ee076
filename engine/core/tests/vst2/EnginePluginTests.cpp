// The engine's own plug-ins through the VST2 entry point and the knotlet lists, on the engine's
// controller and model synchroniser.
#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletGroup.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/state/UndoHandler.h>
#include <corvessa/vst2/Vst2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

using namespace corvessa;

namespace {

// Registration runs during static initialisation, before a test can open a plug-in. The && skips
// the second call if the first fails, and the tests assert this flag before they go on.
const bool enginePluginsRegistered = hostproxy::registerHostProxy() && knotletgroup::registerKnotletGroup();

VstIntPtr versionOnlyHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// Owns one effect from the entry point until effClose. The effect is null when the entry point
// refuses, so tests check it before calling chunk or using the record.
struct Opened {
  explicit Opened(std::int32_t id) : effect(vst2PluginMain(&versionOnlyHost, id)) {}
  ~Opened() {
    if (effect != nullptr) effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
  }
  std::string chunk() {
    void* data = nullptr;
    const auto n = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
    // The plug-in keeps the memory behind data, so the bytes are copied out at once and stay valid
    // after later chunk requests.
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  AEffect* effect;
};

}  // namespace

TEST(EnginePlugins, GroupThroughItsVst2EntryPoint) {
  ASSERT_TRUE(enginePluginsRegistered);
  Opened a(knotletgroup::kId);
  ASSERT_NE(a.effect, nullptr);
  EXPECT_EQ(a.effect->numParams, 1);
  EXPECT_EQ(a.effect->version, 0x40000000);

  a.effect->setParameter(a.effect, 0, 0.0f);  // "Enabled" off
  EXPECT_EQ(a.effect->getParameter(a.effect, 0), 0.0f);
  std::string saved = a.chunk();
  ASSERT_GE(saved.size(), 12u);

  Opened b(knotletgroup::kId);
  ASSERT_NE(b.effect, nullptr);
  // A new instance starts with Enabled on. The 0 read after the chunk is set can therefore only
  // have come from the chunk.
  EXPECT_EQ(b.effect->getParameter(b.effect, 0), 1.0f);
  EXPECT_EQ(b.effect->dispatcher(b.effect, effSetChunk, 0, static_cast<VstIntPtr>(saved.size()), saved.data(), 0.0f), 1);
  EXPECT_EQ(b.effect->getParameter(b.effect, 0), 0.0f);
  // Saving again must give the same bytes, which also covers state that the one parameter does not
  // show.
  EXPECT_EQ(b.chunk(), saved);

  b.effect->dispatcher(b.effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
  b.effect->dispatcher(b.effect, effMainsChanged, 0, 1, nullptr, 0.0f);
  std::vector<float> l(300, 0.25f), r(300, -0.25f), ol(300, 0.0f), orr(300, 0.0f);
  float* ins[] = {l.data(), r.data()};
  float* outs[] = {ol.data(), orr.data()};
  // Runs a part of the buffers first and then their whole length. The output values are not
  // compared; the blocks just have to complete.
  for (VstInt32 frames : {128, 300}) b.effect->processReplacing(b.effect, ins, outs, frames);
}

TEST(EnginePlugins, GroupInALaneRoundTrips) {
  ASSERT_TRUE(enginePluginsRegistered);
  RootContext root;
  MasterKnotletList lane;
  lane.setRootContext(&root);
  lane.setBaseName(u"L");
  // The name is the list's base name followed by one character, U+0002. That last character is the
  // suffix which must still be there after the round trip.
  lane.add(boost::make_shared<KnotletInstance>(knotletgroup::kId, u"L\x0002", &root));
  // The cast relies on the id: an instance made with this kId has this editor model type.
  auto& title = static_cast<knotletgroup::KnotletGroupEditorModel&>(*lane.at(0)->getEditorModel()).groupTitle;
  title.setValue(L"Drums", 0x2);
  std::ostringstream out(std::ios::binary);
  lane.write(out);

  MasterKnotletList copy;
  // The second list gets the same root context and base name before it reads, so the knotlet names
  // built on reading can match the originals.
  copy.setRootContext(&root);
  copy.setBaseName(u"L");
  std::istringstream in(out.str(), std::ios::binary);
  copy.read(in, true);
  ASSERT_EQ(copy.size(), 1);
  EXPECT_EQ(copy.at(0)->getNameSuffix(), u'\x0002');
  EXPECT_EQ(static_cast<knotletgroup::KnotletGroupEditorModel&>(*copy.at(0)->getEditorModel()).groupTitle.value(),
            L"Drums");
  std::ostringstream again(std::ios::binary);
  copy.write(again);
  // Comparing the bytes of a second save catches lost or reordered data beyond the suffix and
  // title checked above.
  EXPECT_EQ(again.str(), out.str());
}

TEST(EnginePlugins, HostProxyStateThroughItsController) {
  ASSERT_TRUE(enginePluginsRegistered);
  RootContext root;
  auto a = boost::make_shared<KnotletInstance>(hostproxy::kId, u"P\x0001", &root);
  auto& model = static_cast<hostproxy::HostProxyEditorModel&>(*a->getEditorModel());
  model.mix.setValue(0.25f, 0x2);
  // Index 7 sits away from the start of the macro array, so a reader that restored just the first
  // macro would fail.
  model.macros[7].value.setValue(0.75f, 0x2);
  std::ostringstream out(std::ios::binary);
  a->writeState(out);

  // The second instance has a different name, so the state must carry over without depending on
  // the name it was saved under.
  auto b = boost::make_shared<KnotletInstance>(hostproxy::kId, u"P\x0002", &root);
  std::istringstream in(out.str(), std::ios::binary);
  b->readState(in, true);
  auto& copy = static_cast<hostproxy::HostProxyEditorModel&>(*b->getEditorModel());
  // 0.25 and 0.75 have exact float representations, so no rounding enters the comparison.
  EXPECT_FLOAT_EQ(copy.mix.getValue(), 0.25f);
  EXPECT_FLOAT_EQ(copy.macros[7].value.getValue(), 0.75f);
  // The test never sets this source, so this is the selection that stands when nobody has chosen
  // another.
  EXPECT_EQ(copy.externalInput.selectedSourceId(), hostproxy::kOuterExternalInput);
}

TEST(EnginePlugins, InstanceKeepsAnUndoHistoryThatAChunkClears) {
  ASSERT_TRUE(enginePluginsRegistered);
  Opened a(knotletgroup::kId);
  ASSERT_NE(a.effect, nullptr);
  // Leads from the plain C record back to the adapter object behind it. The cast holds because the
  // VST2 entry point creates a Vst2.
  auto& plugin = static_cast<Vst2&>(*Vst2Effect::fromAeffect(a.effect));
  // The same handler is held across the whole test, so the last check sees this history emptied
  // and not a new one put in its place.
  const boost::shared_ptr<UndoHandler> undo = plugin.getRootContext().getUndoHandler();
  ASSERT_TRUE(undo);
  EXPECT_TRUE(undo->undoSteps().empty());

  char name[] = "x";
  // Renaming the program is an edit that can be undone and adds exactly one step. This gives the
  // chunk below something to clear.
  a.effect->dispatcher(a.effect, effSetProgramName, 0, 0, name, 0.0f);
  EXPECT_EQ(undo->undoSteps().size(), 1u);

  const std::string saved = a.chunk();
  EXPECT_EQ(a.effect->dispatcher(a.effect, effSetChunk, 0, static_cast<VstIntPtr>(saved.size()),
                                 const_cast<char*>(saved.data()), 0.0f),
            1);
  EXPECT_TRUE(undo->undoSteps().empty());
}
