// Loading one Cairnbox state again and again in one process, as a host that switches presets for
// hours does: each load takes the previous effects and nested hosts out of the lanes, and the
// memory they held must go back, whether or not the process runs the engine's services (the
// bundle's entry point starts them; tools and tests often do not). Each model's knotlet registry
// keeps removed knotlets until a heartbeat; once a process without one grew by the whole previous
// state on every load, about 30 MB for the kept fuzz seed used here.
#include "LiveHeap.h"
#include "TestSupport.h"

#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/cairnbox/CairnboxController.h>
#include <corvessa/cairnbox/CairnboxFactory.h>
#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletGroup.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/runtime/Services.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>

namespace corvessa {
namespace {

bool registerAsTheBundleDoes() {
  static const bool registered = hostproxy::registerHostProxy() && knotletgroup::registerKnotletGroup() &&
                                 braidline::registerBraidline() && cairnbox::registerCairnbox();
  return registered;
}

PluginDescriptor cairnboxDescriptor() {
  PluginDescriptor d;
  d.displayName = L"Cairnbox";
  d.fullName = L"Cairnbox";
  d.id = fourCharId("qcrn");
  d.modelVersion = cairnbox::CairnboxEditorModel::kModelVersion;
  d.isEffect = true;
  d.isEffectsHost = true;
  return d;
}

int knotletCount(EditorModel& model) {
  int n = 0;
  for (int l = 0; l < model.knotletListCount(); ++l)
    if (MasterKnotletList* list = model.rawKnotletList(l)) n += list->size();
  return n;
}

// Bytes still held after `loads` loads, over what the first load held.
std::ptrdiff_t growthOverFirstLoad(const std::string& state, int loads) {
  RootContext root;
  const auto model = makeEditorModel<cairnbox::CairnboxEditorModel>(cairnboxDescriptor(), HostContext{HostVst2, &root, nullptr});
  const auto controller = makeController<cairnbox::CairnboxController>(model, HostContext{HostVst2, &root, nullptr});
  std::size_t first = 0;
  for (int i = 0; i < loads; ++i) {
    std::istringstream in(state);
    EXPECT_TRUE(controller->loadState(in, true)) << "load " << i;
    if (i == 0) {
      EXPECT_GT(knotletCount(*model), 0) << "the state puts effects in the lanes";
      first = vl::test::liveHeapBytes();
    }
  }
  return static_cast<std::ptrdiff_t>(vl::test::liveHeapBytes()) - static_cast<std::ptrdiff_t>(first);
}

TEST(CairnboxReload, TwoHundredLoadsOfOneStateHoldNoMoreThanTheFirst) {
  ASSERT_TRUE(registerAsTheBundleDoes());
  const std::string state = test::readAll(CAIRNBOX_NESTED_SEED);
  ASSERT_FALSE(state.empty());
  constexpr std::ptrdiff_t kSlack = 4 << 20;
  struct Case {
    const char* setUp;
    bool services;
  };
  for (const Case c : {Case{"with the engine's services, as under the bundle", true},
                       Case{"without services (no heartbeat)", false}}) {
    SCOPED_TRACE(c.setUp);
    if (c.services) retainLibrary();
    const std::ptrdiff_t growth = growthOverFirstLoad(state, 200);
    if (c.services) releaseLibrary();
    EXPECT_LT(growth, kSlack) << "bytes held after 200 loads beyond the first load's";
  }
}

}  // namespace
}  // namespace corvessa
