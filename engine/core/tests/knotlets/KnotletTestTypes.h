#pragma once

#include "DspFrameFixtures.h"
#include "TestEffectModel.h"

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/Text.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

// The plug-in types of the knotlet tests, registered at load time as the engine's own are (the
// offered-type table is built once per process). Every type is the small test model; "qbrd" is
// an effects host, so a Host Proxy ("prox", also the test model) stands in front of it. Their
// controllers are stood in for by TestGuestLink: a state is {6, model version, 1} and the raw
// values of the model's three sound parameters.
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

// The standard sub-models only, with a recording master DSP in its Defaults slot.
struct TestKnotletDspModel : corvessa::testing::PlainKnotletModel {
  TestKnotletDspModel() {
    DataSlotTransfer t{&master, nullptr, nullptr};
    getDefaults().masterDspSlot().takeOver(t);
  }
  RecordingMaster master;
};

template <int I>
PluginComponents createType(HostContext context) {
  PluginDescriptor d;
  typeInfo<I>(d, context.kind);
  PluginComponents c;
  c.editorModel = makeEditorModel<TestEffectModel>(d, context);
  c.dspModel = boost::make_shared<TestKnotletDspModel>();
  return c;
}

template <int... I>
bool registerTypes(std::integer_sequence<int, I...>) {
  return (registerPlugin(kTypes[I].id, &typeInfo<I>, &createType<I>) && ...);
}
inline const bool knotletTypesRegistered = registerTypes(std::make_integer_sequence<int, kTypeCount>{});

// What the tests observe of the links.
struct LinkLog {
  std::vector<std::u16string> loads;      // model names in load order
  std::vector<std::thread::id> destroyed;  // threads that destroyed links
  std::vector<std::pair<std::int32_t, std::uint32_t>> pushes;
};
inline LinkLog linkLog;

class TestGuestLink : public KnotletGuestLink {
 public:
  explicit TestGuestLink(const PluginComponents& c) : model_(boost::static_pointer_cast<TestEffectModel>(c.editorModel)) {}
  ~TestGuestLink() override { linkLog.destroyed.push_back(std::this_thread::get_id()); }

  bool loadState(std::istream& in, bool) override {
    linkLog.loads.push_back(model_->getInstanceName());
    for (int i = 0; i < 3; ++i) readInt32(in);
    model_->gain.setValue(readFloat(in), 0x4);
    model_->mix.setValue(readFloat(in), 0x4);
    model_->mode.setRawData(ParameterRawData{readUInt32(in)}, 0x4);
    return static_cast<bool>(in);
  }
  void saveState(std::ostream& out) override {
    writeInt32(out, 6);
    writeInt32(out, TestEffectModel::kVersion);
    writeInt32(out, 1);
    writeUInt32(out, model_->gain.getRawData().bits);
    writeUInt32(out, model_->mix.getRawData().bits);
    writeUInt32(out, model_->mode.getRawData().bits);
  }
  void updateLatency() override {}
  void loadDefaultPreset() override {}
  boost::shared_ptr<RootContextController> rootContextController() override { return {}; }
  void pushParameterToDsp(std::int32_t index, std::uint32_t raw, std::int32_t) override {
    linkLog.pushes.emplace_back(index, raw);
  }
  void poll() override {}
  void applyDspEvents(const DspEvent*, std::int32_t) override {}
  void processQueues(std::int32_t) override {}
  void publishDspChanges() override {}

 private:
  static float readFloat(std::istream& in) { return ParameterRawData{readUInt32(in)}.asFloat(); }
  boost::shared_ptr<TestEffectModel> model_;
};

inline void useTestGuestLinks() {
  setKnotletGuestLinkFactory([](const PluginComponents& c) { return std::make_unique<TestGuestLink>(c); });
}

inline TestEffectModel& modelOf(const PluginComponents& c) { return static_cast<TestEffectModel&>(*c.editorModel); }

}  // namespace corvessa::test
