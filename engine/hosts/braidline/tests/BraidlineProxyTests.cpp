/*
 * Builds a Braidline together with the Host Proxy in front of it and checks that the two stay
 * linked. Gain, mix and macro values set on one side must appear on the other, and edit gestures
 * and macro names are passed on as well. The controller must also find the Braidline parameter
 * that belongs to a given proxy parameter.
 */
#include "StateFixtures.h"

#include <corvessa/braidline/BraidlineController.h>
#include <corvessa/knotlets/HostProxy.h>

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::braidline;
using namespace corvessa::braidline::statefixtures;

namespace {

// A Braidline nested behind a Host Proxy in another host's lane.
struct Nested {
  // The declaration order is the build order: the proxy needs root, the model needs both, and the
  // controller needs the model as well.
  RootContext root;
  PluginComponents proxy = hostproxy::createHostProxy(HostContext{HostKnotlet, &root, nullptr});
  boost::shared_ptr<BraidlineEditorModel> model =
      makeEditorModel<BraidlineEditorModel>(descriptor(), HostContext{HostKnotlet, &root, &proxy});
  boost::shared_ptr<BraidlineController> controller =
      makeController<BraidlineController>(model, HostContext{HostKnotlet, &root, &proxy});
  hostproxy::HostProxyEditorModel& proxyModel() { return static_cast<hostproxy::HostProxyEditorModel&>(*proxy.editorModel); }
};

}  // namespace

TEST(BraidlineProxyLink, ValuesFollowBothWaysWithoutEcho) {
  Nested n;
  int proxyChanges = 0, ownChanges = 0;
  auto token = boost::make_shared<int>(0);
  n.proxyModel().gain.changedEvent.then(token, [&](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) {
    ++proxyChanges;
  }, ChangeFlags::All);
  n.model->master.mainGain.changedEvent.then(token, [&](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) {
    ++ownChanges;
  }, ChangeFlags::All);
  n.proxyModel().gain.setValue(0.5f, ChangeFlags::Interactive);
  EXPECT_EQ(n.model->master.mainGain.getValue(), 0.5f);
  // One change on each side is the proof that nothing echoes: if the copied value were sent back
  // as a further change, the proxy would count two.
  EXPECT_EQ(proxyChanges, 1);
  EXPECT_EQ(ownChanges, 1);
  n.model->master.mainMix.setValue(0.25f, ChangeFlags::Interactive);
  EXPECT_EQ(n.proxyModel().mix.getValue(), 0.25f);
  n.proxyModel().macros[2].value.setValue(0.75f, ChangeFlags::Interactive);
  EXPECT_EQ(n.model->macros[2].value.getValue(), 0.75f);
  // A modulation-only change is not copied.
  n.model->master.mainGain.setValue(0.8f, ChangeFlags::ModulationOnly);
  // The proxy still has the 0.5 set at the start, and the 0.8 has not reached it.
  EXPECT_EQ(n.proxyModel().gain.getValue(), 0.5f);
}

TEST(BraidlineProxyLink, GesturesNamesAndLinkedParameters) {
  Nested n;
  int begins = 0;
  auto token = boost::make_shared<int>(0);
  n.model->master.mainMix.editBeginEvent.then(token, [&](const ParameterBase&) { ++begins; });
  n.model->master.mainMix.beginEdit();
  n.proxyModel().mix.beginEdit();
  EXPECT_EQ(begins, 1);  // already in a gesture: nothing more
  // The gesture was begun on the Braidline's own parameter, yet ending it on the proxy closes it
  // there too.
  n.proxyModel().mix.endEdit();
  EXPECT_FALSE(n.model->master.mainMix.editing);
  n.model->macros[1].name.setValue(L"Drive", ChangeFlags::Interactive);
  EXPECT_EQ(n.proxyModel().macros[1].value.getName(), L"Drive");
  // The pointer shares ownership with the proxy's editor model but points to its gain member, so
  // the member is not deleted on its own.
  EXPECT_EQ(n.controller->getDspParameter(boost::shared_ptr<ParameterBase>(n.proxy.editorModel, &n.proxyModel().gain)).get(),
            &n.model->master.mainGain);
  EXPECT_EQ(n.controller->getDspParameter(boost::shared_ptr<ParameterBase>(n.proxy.editorModel, &n.proxyModel().macros[4].value)).get(),
            &n.model->macros[4].value);
  // The proxy's gto has no counterpart in the Braidline, so the lookup returns an empty pointer.
  EXPECT_FALSE(n.controller->getDspParameter(boost::shared_ptr<ParameterBase>(n.proxy.editorModel, &n.proxyModel().gto)));
  EXPECT_FALSE(n.controller->getAutomationController());
}
