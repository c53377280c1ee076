#pragma once

#include <corvessa/dsp/ProcessContext.h>
#include <corvessa/knotlets/KnotletParameterProxy.h>
#include <corvessa/model/ParameterTypes.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/Events.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/state/ModelSynchronizer.h>

#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// One effect module inside a host lane: a complete engine plug-in running as the guest of a host
// plug-in, with a Host Proxy in front when the guest hosts knotlets itself. The instance keeps
// the guest's DSP side in step with its editor side, forwards the host's rate, voice count, time
// offset and modulation, runs the guest's DSP in the host's blocks and carries the guest's state
// inside the host's knotlet-list state.
//
// The instance can hand out shared pointers to itself already while it is being built (its self
// reference); the shared pointer that KnotletFactory::createInstance wraps it in takes that
// reference over. Its listeners are owned by the self reference and lapse when it dies.
namespace corvessa {

class EditorModel;
class DspModel;
class RootContext;
struct InputSourceOption;
using InputSourceOptions = std::vector<InputSourceOption>;

class KnotletInstance : public boost::enable_shared_from_raw, public KnotletModulationTarget {
 public:
  static constexpr std::int32_t kHostProxyId = 0x70726F78;  // 'prox'
  static constexpr char16_t kNestedNameUnit = 0x0001;

  // Builds the guest (and a Host Proxy in front of an effects host). Throws when the registry
  // makes no plug-in with both models for the id, or a Host Proxy or nested host without its
  // controller.
  KnotletInstance(std::int32_t typeId, const std::u16string& name, RootContext* rootContext);
  ~KnotletInstance() override;

  // The owner token of the instance's listeners: its own self reference.
  EventToken getEventToken() const { return boost::shared_from_raw(this); }
  KnotletInstance(const KnotletInstance&) = delete;
  KnotletInstance& operator=(const KnotletInstance&) = delete;

  EventSlot<bool> inputSourcesChanged;
  EventSlot<int, ParameterRawData> modulationConfigChanged;
  EventSlot<bool> enabledChanged;
  EventSlot<const std::set<std::uint32_t>&> usedInputSourcesChanged;

  // --- model side --------------------------------------------------------------------------------
  // int32 length and the state: the guest's whole-state chunk, or with a Host Proxy
  // {int32 1, length + guest chunk, length + Host Proxy chunk}. A state longer than the stream
  // holds is read as far as it goes.
  void readState(std::istream& in, bool loadFlag);
  void writeState(std::ostream& out);
  const std::string& getCachedState() const { return cachedState_; }

  boost::shared_ptr<EditorModel> getEditorModel() const { return front_.editorModel; }
  boost::shared_ptr<DspModel> getDspModel() const { return front_.dspModel; }
  const PluginComponents& getFront() const { return front_; }
  const PluginComponents& getHosted() const { return hosted_; }
  const PluginDescriptor& getDescriptor() const { return descriptor_; }
  std::u16string getName() const;
  char16_t getNameSuffix() const;
  bool isEffectsHost() const { return descriptor_.isEffectsHost; }
  // A Host Proxy stands in front exactly when the front and the guest have different controllers.
  bool hasHostProxy() const { return front_.controller != hosted_.controller; }
  bool isLoading() const { return loading_; }

  void setSampleRate(float rate);
  void setVoiceCount(std::int32_t count);
  void setGlobalTimeOffset(std::int32_t offset);
  void updateLatency();
  void setAvailableInputs(const boost::shared_ptr<const InputSourceOptions>& sources);
  const std::set<std::uint32_t>& getUsedInputSources() const { return usedInputSources_; }
  void setModulationConfigValue(int index, ParameterRawData value);
  void setParameterNameOverride(ModulationTargetId id, const std::wstring& text);
  void setModulationSourceName(ModulationSourceId id, const std::wstring& text);
  boost::shared_ptr<knotletwrapperdetail::KnotletParameterProxy> getParameterProxy(int index);
  bool isEnabled() const;
  void attachToRootContext(RootContext* context);
  void detachFromRootContext(RootContext* context);
  void loadDefaultPreset();
  // Takes the values the knotlet's DSP side published (meters, MIDI-controlled values) into its
  // editor models, and those of the knotlets nested in it (editing thread).
  void pollEditorModels();
  // Behind a Host Proxy: empties the guest's "Selected modulation source", and that of every
  // knotlet nested in the guest's lists.
  void clearSelectedModulationSource();

  // --- audio side (the host's audio thread) ---------------------------------------------------------
  void beginBlock(ProcessContext& context);
  void endBlock(ProcessContext& context);
  void processEvents(const DspEvent* events, std::int32_t count, const DspTiming* timing, std::int32_t voice);
  // 2 when the guest's DSP sleeps after the block, else 1.
  int process(ProcessContext& context, std::int32_t voice, bool publish);
  bool isSilent() const { return silent_; }
  void resetDsp(std::int32_t voice);
  void processQueues(std::int32_t frames);
  void setParameterModulation(int index, float modulation, float startModulation) override;
  std::int32_t getParameterDelay(int index) const override;
  std::uint32_t getDspParameter(int index) const;

 private:
  void connectParameters(EditorModel& model, ModelSynchronizer& synchronizer);
  void rebuildUsedInputSources();
  void syncMonoLegato();

  std::string cachedState_;
  PluginDescriptor descriptor_;
  PluginComponents front_;
  PluginComponents hosted_;
  RootContext* rootContext_;
  ModelSynchronizer frontSynchronizer_;
  ModelSynchronizer hostedSynchronizer_;  // used only with a Host Proxy in front
  bool loading_ = false;
  bool silent_ = false;
  std::set<std::uint32_t> usedInputSources_;
  std::vector<float> hostModulation_;
  std::vector<float> hostModulationStart_;
  std::vector<boost::shared_ptr<knotletwrapperdetail::KnotletParameterProxy>> parameterProxies_;
};

}  // namespace corvessa
