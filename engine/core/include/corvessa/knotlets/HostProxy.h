#pragma once

#include <corvessa/dsp/KnotletDsp.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/model/ModelItems.h>
#include <corvessa/model/StandardDspModels.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/state/VoiceController.h>

#include <array>
#include <cstdint>

// The Host Proxy ("prox"): the front model of a knotlet that is itself an effects host. The
// outer host sees, automates, modulates and saves its parameters ("Mix", "Gain", eight macros,
// the external-input choice and the standard sub-models); the nested host behind it reads them.
// Its own DSP changes no audio.
namespace corvessa::hostproxy {

inline constexpr std::int32_t kId = 0x70726F78;  // 'prox'
inline constexpr std::int32_t kModelVersion = 1009;
inline constexpr int kMacros = 8;
inline constexpr int kFlatParameterCount = 630;
inline constexpr std::int32_t kOuterExternalInput = 0x00657874;  // the outer host's external input

void hostProxyInfo(PluginDescriptor& out, std::int32_t hostKind);

class ProxyMacroModulationSourceEditorModel : public EditorModelComponent {
 public:
  ProxyMacroModulationSourceEditorModel();
  int parameterCount() const override { return 1; }
  ParameterBase* rawParameter(int i) override { return i == 0 ? &value : nullptr; }

  FloatParameter value;  // "Value"
};

class HostProxyEditorModel : public EditorModel {
 public:
  HostProxyEditorModel(const PluginDescriptor& descriptor, HostContext context);

  int parameterCount() const override { return 3; }
  ParameterBase* rawParameter(int i) override;
  int componentCount() const override { return 2 + kMacros; }
  EditorModelComponent* rawComponent(int i) override;
  boost::shared_ptr<ParameterBase> globalTimeOffsetParameter() override { return parameter(2); }
  MasterInputSlot* rawInputSourceSlot(int i) override { return i == 0 ? &externalInput : nullptr; }
  int inputSourceSlotCount() const override { return 1; }
  std::int32_t pluginId() const override { return kId; }
  std::int32_t modelVersion() const override { return kModelVersion; }

  GlobalsEditorModel globalsModel;
  DefaultsEditorModel defaultsModel;
  std::array<ProxyMacroModulationSourceEditorModel, kMacros> macros;
  FloatParameter mix;
  FloatParameter gain;
  IntParameter gto;
  MasterInputSlot externalInput;
  boost::shared_ptr<MidiBindings> midiBindings;  // shared with the DSP model
};

class ProxyMacroModulationSourceDspModel : public DspModelComponent {
 public:
  ProxyMacroModulationSourceDspModel();
  DspParameter& getParameter(int) override { return value; }
  int getParameterCount() const override { return 1; }
  DspModelComponent& getComponent(int) override;
  int getComponentCount() const override { return 0; }

  DspParameter value;
};

class HostProxyDspModel : public DspModel {
 public:
  HostProxyDspModel();

  DspParameter& getParameter(int i) override;
  int getParameterCount() const override { return 3; }
  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return 2 + kMacros; }
  DataSlotDspBase& getDataSlot(int i) override;
  int getDataSlotCount() const override { return 2; }
  InputSourceDsp& getInputSource(int i) override;
  int getInputSourceCount() const override { return 1; }
  GlobalsDspModel& getGlobals() override { return globals_; }
  DefaultsDspModel& getDefaults() override { return defaults_; }

  // The begin-block hook: the editor side's requested source becomes the current one.
  void beginBlock(const ProcessContext&) { externalInput.takeChange(); }

  DspParameter& mix() { return own_[0]; }
  DspParameter& gain() { return own_[1]; }
  DspParameter& gto() { return own_[2]; }
  InputSourceDsp externalInput;

 private:
  GlobalsDspModel globals_;
  DefaultsDspModel defaults_;
  std::array<ProxyMacroModulationSourceDspModel, kMacros> macros_;
  std::array<DspParameter, 3> own_{};
};

class HostProxyDsp : public KnotletDsp<HostProxyDspModel> {
 public:
  void setSampleRate(float rate) override;
  float getSampleRate() const { return sampleRate_; }
  std::int32_t lastRoutingGeneration() const { return lastRoutingGeneration_; }

 protected:
  void processSilent(ProcessContext&) override {}
  void processAudio(ProcessContext& context) override;
  void resetState() override {}

 private:
  float sampleRate_ = 1.0f;
  std::int32_t lastRoutingGeneration_ = -1;
};

class HostProxyMasterDsp : public KnotletMasterDsp<HostProxyDsp, HostProxyDspModel> {};

// The Host Proxy's controller: the common controller, with a master DSP of one HostProxyDsp per
// voice at the Defaults "Sample Rate"; it keeps its own reference to the Host Proxy's model.
class HostProxyController : public VoiceController<HostProxyEditorModel, HostProxyMasterDsp, HostProxyDsp> {
 public:
  HostProxyController(boost::shared_ptr<HostProxyEditorModel> model, HostContext context)
      : VoiceController(std::move(model), context) {}
  ~HostProxyController() override = default;
};

// Registers "prox" with the plug-in registry (the engine bundle does it at load time).
bool registerHostProxy();
PluginComponents createHostProxy(HostContext context);

}  // namespace corvessa::hostproxy
