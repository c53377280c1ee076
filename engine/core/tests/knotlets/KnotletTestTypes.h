#pragma once

#include "DspFrameFixtures.h"
#include "TestEffectDspModel.h"
#include "TestEffectModel.h"

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/state/Controller.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

// The plug-in types of the knotlet tests, registered at load time as the engine's own are (the
// offered-type table is built once per process). Every type is the small test model; "qbrd" is
// an effects host, so a Host Proxy ("prox", also the test model) stands in front of it. Each has a
// TestKnotletController, whose state is the chunk header {6, model version, 1} and the raw values
// of the model's three sound parameters; its DSP model is the test model's twin, so the knotlet's
// own synchronisers carry every value to the parameter of the same index.
namespace corvessa::test {

struct TypeInfo {
  std::int32_t id;
  const wchar_t* code;
  const wchar_t* name;
  std::int32_t version;
  bool knotlet;
  bool host;
};

inline const TypeInfo kTypes[] = {
    {fourCharId("qnlt"), L"qnlt", L"Limiter", 0x00020100, true, false},
    {fourCharId("prox"), L"prox", L"Host Proxy", 0, true, false},
    {fourCharId("qins"), L"qins", L"Instrument", 0x00020100, false, false},
    {fourCharId("grup"), L"grup", L"Group", 0, true, false},
    {fourCharId("bnd2"), L"bnd2", L"Band 2", 0x00020100, true, false},
    {fourCharId("bnda"), L"bnda", L"Band 10", 0x00020100, true, false},
    {fourCharId("twnb"), L"twnb", L"Twin", 0x00020100, true, false},
    {fourCharId("twna"), L"twna", L"Twin", 0x00020100, true, false},
    {fourCharId("qbrd"), L"qbrd", L"Braidline", 0x00020100, true, true},
};
inline constexpr int kTypeCount = 9;

template <int I>
void typeInfo(PluginDescriptor& d, std::int32_t) {
  const TypeInfo& t = kTypes[I];
  d.displayName = t.name;
  d.fullName = t.name;
  d.id = t.id;
  d.version = t.version;
  d.modelVersion = TestEffectModel::kVersion;
  d.isEffect = true;
  d.isEffectsHost = t.host;
  d.productInfo.codeText = t.code;
  d.productInfo.nameText = t.name;
  d.productInfo.knotlet = t.knotlet;
}

// One voice that records whether each block it ran was marked bypassed.
struct RecordingDsp : Dsp {
  std::vector<bool> bypassed;
  bool sleeping = false;
  int resets = 0;
  const float* modulation = nullptr;
  bool isSleeping() const override { return sleeping; }
  void reset() override { ++resets; }
  void setSampleRate(float) override {}
  void process(ProcessContext& c) override {
    bypassed.push_back(c.bypassed);
    modulation = c.hostModulation;
    c.main.silent = true;
  }
};

struct RecordingMaster : MasterDsp {
  RecordingDsp voice;
  std::function<void(char)> onBlockCall;  // 'b' at a block's begin, 'e' at its end
  std::int32_t count() const override { return 1; }
  Dsp* dsp(std::int32_t) override { return &voice; }
  void beginBlock(ProcessContext&) override {
    if (onBlockCall) onBlockCall('b');
  }
  void endBlock(ProcessContext& c) override {
    if (onBlockCall) onBlockCall('e');
    MasterDsp::endBlock(c);
  }
};

// The test model's DSP twin, with a recording master DSP in its Defaults slot.
struct TestKnotletDspModel : TestEffectDspModel {
  TestKnotletDspModel() {
    DataSlotTransfer t{&master, nullptr, nullptr};
    getDefaults().masterDspSlot().takeOver(t);
  }
  RecordingMaster master;
};

// What the tests observe of the knotlets' controllers and synchronisers.
struct KnotletLog {
  std::vector<std::u16string> loads;       // model names in load order
  std::vector<std::thread::id> destroyed;  // threads that destroyed controllers
  std::vector<std::u16string> released;    // model names of destroyed controllers, in order
};
inline KnotletLog knotletLog;

// A controller of the test types whose state is the chunk header and the three sound values.
class TestKnotletController : public Controller {
 public:
  using Controller::Controller;
  ~TestKnotletController() override {
    knotletLog.destroyed.push_back(std::this_thread::get_id());
    knotletLog.released.push_back(getModel()->getInstanceName());
  }

  void readState(const StateReadContext& context, bool) override {
    TestEffectModel& m = static_cast<TestEffectModel&>(*getModel());
    knotletLog.loads.push_back(m.getInstanceName());
    std::istream& in = *context.in;
    m.gain.setValue(readFloat(in), 0x4);
    m.mix.setValue(readFloat(in), 0x4);
    m.mode.setRawData(ParameterRawData{readUInt32(in)}, 0x4);
  }
  void writeState(const StateReadContext& context) override {
    TestEffectModel& m = static_cast<TestEffectModel&>(*getModel());
    std::ostream& out = *context.out;
    writeUInt32(out, m.gain.getRawData().bits);
    writeUInt32(out, m.mix.getRawData().bits);
    writeUInt32(out, m.mode.getRawData().bits);
  }
  // The DSP model keeps the recording master it was built with.
  boost::shared_ptr<MasterDsp> createMasterDsp(float) override { return {}; }

 private:
  static float readFloat(std::istream& in) { return ParameterRawData{readUInt32(in)}.asFloat(); }
};

template <int I>
PluginComponents createType(HostContext context) {
  PluginDescriptor d;
  typeInfo<I>(d, context.kind);
  PluginComponents c;
  c.editorModel = makeEditorModel<TestEffectModel>(d, context);
  c.dspModel = boost::make_shared<TestKnotletDspModel>();
  c.controller = makeController<TestKnotletController>(c.editorModel, context);
  return c;
}

template <int... I>
bool registerTypes(std::integer_sequence<int, I...>) {
  return (registerPlugin(kTypes[I].id, &typeInfo<I>, &createType<I>) && ...);
}
inline const bool knotletTypesRegistered = registerTypes(std::make_integer_sequence<int, kTypeCount>{});

inline TestEffectModel& modelOf(const PluginComponents& c) { return static_cast<TestEffectModel&>(*c.editorModel); }

}  // namespace corvessa::test
