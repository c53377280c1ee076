/*
 * Provides the fixture pieces for the controller state tests: an Instance wires a root context, a
 * test model and a controller together. Its save and load helpers pass whole states and presets
 * through strings. Each load wraps the given bytes in a new stream, so it starts at the first
 * byte.
 */
#pragma once

#include "TestEffectModel.h"

#include <corvessa/runtime/Text.h>
#include <corvessa/state/Controller.h>

#include <boost/make_shared.hpp>

#include <sstream>
#include <string>

// A controller over the small test model, counting master-DSP builds.
namespace corvessa::test {

class TestController : public Controller {
 public:
  using Controller::Controller;
  boost::shared_ptr<MasterDsp> createMasterDsp(float rate) override {
    ++builds;
    lastRate = rate;
    // Hands back a null master DSP: a test sees that a build was asked for, and at which rate, but
    // gets nothing to process with.
    return {};
  }
  void holdEditedSuppression(int d) { suppressEditedDepth_ += d; }
  int builds = 0;
  float lastRate = 0;
};

struct Instance {
  explicit Instance(std::int32_t kind = HostVst2) {
    model = makeEditorModel<TestEffectModel>(testDescriptor(), HostContext{kind, &root, nullptr});
    controller = makeController<TestController>(model, HostContext{kind, &root, nullptr});
  }
  ~Instance() {
    controller.reset();
  }
  std::string save() {
    std::ostringstream out;
    controller->saveState(out);
    return out.str();
  }
  std::string savePreset() {
    std::ostringstream out;
    controller->savePreset(out);
    return out.str();
  }
  bool load(const std::string& bytes) {
    std::istringstream in(bytes);
    return controller->loadState(in, false);
  }
  bool loadPreset(const std::string& bytes) {
    std::istringstream in(bytes);
    return controller->loadPreset(in, false);
  }

  // The root context is built from undo, so undo has to stay declared before it.
  boost::shared_ptr<UndoHandler> undo = boost::make_shared<UndoHandler>();
  RootContext root{undo};
  boost::shared_ptr<TestEffectModel> model;
  boost::shared_ptr<TestController> controller;
};

inline std::string int32Bytes(std::int32_t v) {
  std::ostringstream out;
  writeInt32(out, v);
  return out.str();
}

}  // namespace corvessa::test
