// A stand-in host for one effect unit, created by code through the registry: sample rate and
// voices, host blocks of any length through the engine's block driver (with auxiliary inputs),
// parameters by host index or name, meters, and state chunks. Tests, the render tool and the
// benchmarks drive every effect through it.
#pragma once

#include <corvessa/dsp/BlockDriver.h>
#include <corvessa/dsp/Dsp.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/state/Controller.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvessa::effects::testing {

class EffectHarness : private BlockHost {
 public:
  // Throws std::invalid_argument for a code nobody registered.
  explicit EffectHarness(std::int32_t code, float sampleRate = 44100.0f, std::int32_t voices = 1,
                         std::int32_t hostKind = HostVst2);
  // The unit in a root context that holds `undo`, as a host's instance with an undo history.
  EffectHarness(std::int32_t code, boost::shared_ptr<UndoHandler> undo, float sampleRate = 44100.0f);
  ~EffectHarness() override;

  EditorModel& model() { return *components_.editorModel; }
  // The editor model as the effect's own class.
  template <class Model>
  Model& modelAs() { return dynamic_cast<Model&>(model()); }
  Controller& controller() { return *components_.controller; }
  DspModel& dspModel() { return *components_.dspModel; }
  MasterDsp* master() { return master_.get(); }
  PluginDescriptor descriptor() const { return descriptor_; }

  // Rebuilds the voices for a new rate or voice count, as a host's set-up does.
  void configure(float sampleRate, std::int32_t voices);
  float sampleRate() const { return sampleRate_; }
  std::int32_t latency();

  // Host parameters: a normalised value by index, as the VST2 adapter sets it.
  void setHostParameter(int index, float normalized);
  float getHostParameter(int index);
  // Any flattened parameter by its name (the first with that name): a plain value.
  void setParameter(const std::wstring& name, float plain);
  boost::shared_ptr<ParameterBase> parameterNamed(const std::wstring& name);
  // An own parameter's DSP-side value (meters included).
  float ownValue(int index) { return dspModel().getParameter(index).value.asFloat(); }

  // One host block in place: `frames` samples of each channel; `aux` holds pairs of pointers
  // of the auxiliary inputs (left, right, ...); `bypassed` is the host's suspend flag.
  void process(float* left, float* right, std::int32_t frames, const std::vector<float*>& aux = {},
               bool bypassed = false);
  // A whole signal in host blocks of `block` frames.
  void processAll(std::vector<float>& left, std::vector<float>& right, std::int32_t block = 512);
  void resetDsps();

  // State chunks as the controller writes and reads them.
  std::string saveState();
  std::string savePreset();
  bool loadState(const std::string& chunk);

 private:
  void beginBlock(const DspEvent*, std::int32_t, std::int32_t) override;
  MasterDsp* masterDsp() override { return master_.get(); }
  void endBlock() override;
  void syncValues();
  void watchParameters();
  void create(std::int32_t code, float sampleRate, std::int32_t voices, std::int32_t hostKind);

  std::unique_ptr<RootContext> root_;  // outlives the components
  PluginComponents components_;
  PluginDescriptor descriptor_;
  boost::shared_ptr<MasterDsp> master_;
  std::vector<std::uint32_t> sent_;
  std::vector<std::uint8_t> sentOnce_;
  boost::shared_ptr<int> changeToken_;  // keeps the listeners that mark the editor values stale
  // Set by the model's change events (the owner thread), taken by the block that sends the values
  // (possibly a playback thread of its own).
  std::atomic<bool> stale_{true};
  std::vector<float> auxOut_;  // scratch for auxiliary outputs, grown when needed
  DspEventQueue queue_;
  float sampleRate_ = 44100.0f;
};

// The flat layout of one unit, for checks every effect shares: the flattened count, positions
// holding a Defaults placeholder, and the bytes a preset (level 2) and a whole state (level 1)
// take for its parameters.
struct UnitLayout {
  int flatCount = 0;
  std::vector<int> placeholders;
  int presetBytes = 0;
  int stateBytes = 0;
};
UnitLayout describeLayout(EditorModel& model);

// The codes of the engine's effect units, built or not, in a fixed order.
const std::vector<std::int32_t>& effectCodeCandidates();
bool isRegisteredEffect(std::int32_t id);
// Every registered code whose descriptor marks an effect unit of this engine (not a host).
std::vector<std::int32_t> registeredEffectCodes();

}  // namespace corvessa::effects::testing
