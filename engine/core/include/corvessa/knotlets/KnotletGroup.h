#pragma once

#include <corvessa/dsp/KnotletDsp.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/model/StandardDspModels.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/state/VoiceController.h>

#include <cstdint>

// The Group knotlet ("grup"): a marker in a host lane that carries only the standard sub-models
// and a title. While its "Enabled" is off, the knotlets after it whose "Parent Group" names it
// are bypassed; its own DSP changes no audio.
namespace corvessa {

class KnotletList;
struct ProcessContext;

namespace knotletgroup {

inline constexpr std::int32_t kId = 0x67727570;  // 'grup'
inline constexpr std::int32_t kModelVersion = 1007;
inline constexpr int kFlatParameterCount = 620;

void knotletGroupInfo(PluginDescriptor& out, std::int32_t hostKind);

class KnotletGroupEditorModel : public EditorModel {
 public:
  KnotletGroupEditorModel(const PluginDescriptor& descriptor, HostContext context);

  int parameterCount() const override { return 1; }
  ParameterBase* rawParameter(int i) override { return i == 0 ? &gto : nullptr; }
  int componentCount() const override { return 2; }
  EditorModelComponent* rawComponent(int i) override;
  boost::shared_ptr<ParameterBase> globalTimeOffsetParameter() override { return parameter(0); }
  ModelString* rawTextSlot(int i) override { return i == 0 ? &groupTitle : nullptr; }
  int textSlotCount() const override { return 1; }
  std::int32_t pluginId() const override { return kId; }
  std::int32_t modelVersion() const override { return kModelVersion; }

  GlobalsEditorModel globalsModel;
  DefaultsEditorModel defaultsModel;
  IntParameter gto;
  ModelString groupTitle;
  boost::shared_ptr<MidiBindings> midiBindings;  // shared with the DSP model
};

class KnotletGroupDspModel : public DspModel {
 public:
  KnotletGroupDspModel();

  DspParameter& getParameter(int i) override;
  int getParameterCount() const override { return 1; }
  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return 2; }
  DataSlotDspBase& getDataSlot(int i) override;
  int getDataSlotCount() const override { return 2; }
  GlobalsDspModel& getGlobals() override { return globals_; }
  DefaultsDspModel& getDefaults() override { return defaults_; }

 private:
  GlobalsDspModel globals_;
  DefaultsDspModel defaults_;
  DspParameter gto_;
};

class KnotletGroupDsp : public KnotletDsp<KnotletGroupDspModel> {
 public:
  void setSampleRate(float rate) override;
  float getSampleRate() const { return sampleRate_; }

 protected:
  void processSilent(ProcessContext&) override {}
  void processAudio(ProcessContext&) override {}
  void resetState() override {}
  void onSleep() override {}
  void onWake() override {}

 private:
  float sampleRate_ = 1.0f;
};

class KnotletGroupMasterDsp : public KnotletMasterDsp<KnotletGroupDsp, KnotletGroupDspModel> {};

// The Group's controller: the common controller, with a master DSP of one KnotletGroupDsp per
// voice at the Defaults "Sample Rate"; it keeps its own reference to the Group's model.
class KnotletGroupController : public VoiceController<KnotletGroupEditorModel, KnotletGroupMasterDsp, KnotletGroupDsp> {
 public:
  KnotletGroupController(boost::shared_ptr<KnotletGroupEditorModel> model, HostContext context)
      : VoiceController(std::move(model), context) {}
  ~KnotletGroupController() override = default;
};

// Registers "grup" with the plug-in registry (the engine bundle does it at load time).
bool registerKnotletGroup();
PluginComponents createKnotletGroup(HostContext context);

}  // namespace knotletgroup

// Runs the knotlets of one lane in order, as the lanes of the effects hosts do: a Group is not
// run but sets which group is off; a knotlet whose DSP-side "Parent Group" names the nearest
// Group before it while that Group is off runs with the context marked bypassed. Returns the
// number of knotlets run. Audio thread; reads DSP-side values only.
int processKnotletLane(KnotletList& lane, ProcessContext& context, std::int32_t voice, bool publish);

}  // namespace corvessa
