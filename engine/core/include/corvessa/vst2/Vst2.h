#pragma once

#include <corvessa/dsp/BlockDriver.h>
#include <corvessa/runtime/Events.h>
#include <corvessa/runtime/MainThread.h>
#include <corvessa/runtime/MidiInput.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/state/PushMode.h>
#include <corvessa/vst2/Vst2Effect.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_set>

// One Corvessa plug-in instance as a VST2 effect. The adapter builds the instance from the
// plug-in registry, exposes the editor model's host-automation list as the VST2 parameters (in
// that order), hands audio blocks to the block driver and state chunks to the controller, and
// gathers the model's changes into host notifications sent when the model is quiet.
namespace corvessa {

class EditorModel;
class ParameterBase;

// What the adapter needs of the instance besides its editor model: the controller's state,
// preset and undo operations and the model synchroniser's two directions. The block-driver
// side (BlockHost) is the synchroniser's audio-thread part over the DSP model.
class Vst2InstanceLink : public BlockHost {
 public:
  // Fired when the current preset's name or edited mark changes.
  EventSlot<> presetInfoChanged;

  virtual bool loadState(std::istream& in) = 0;
  virtual bool loadPreset(std::istream& in) = 0;
  virtual void saveState(std::ostream& out) = 0;
  virtual void savePreset(std::ostream& out) = 0;
  virtual std::int32_t getProgramCount() = 0;
  virtual std::int32_t getProgram() = 0;
  virtual void setProgram(std::int32_t program) = 0;
  virtual std::wstring getPresetName() = 0;
  virtual void setPresetName(const std::wstring& name) = 0;
  virtual void loadDefaultPreset() = 0;
  virtual void clearUndoHistory() = 0;
  // From the editing thread or a host (any thread).
  virtual void pushParameterToDsp(std::int32_t index, std::uint32_t raw, PushMode mode) = 0;
  virtual void pushParameterToEditor(std::int32_t index, std::uint32_t raw, PushMode mode) = 0;
  // Audio thread: drops queued changes, resets every DSP of the instance.
  virtual void resetDsp() = 0;
  // The latency, in samples, that the DSP model's defaults hold.
  virtual std::int32_t getDspLatency() = 0;
  // Takes the values that reached the DSP side from other threads (host values set off the
  // main thread, MIDI-controlled and DSP-written values) into the editor model. Only on the
  // thread that built the instance; elsewhere nothing happens.
  virtual void pollEditorModel() {}
};

// Makes the link of a freshly created instance (the engine's own over its controller, or a
// test's). Throws when the components cannot be driven.
using Vst2LinkFactory = std::function<std::unique_ptr<Vst2InstanceLink>(PluginComponents&)>;

// Holds a reference on the engine's library services for the adapter's whole life: taken before
// any member of the adapter is built, given back after the last one is gone.
class Vst2Module : public Vst2Effect {
 public:
  Vst2Module(audioMasterCallback host, VstInt32 numPrograms, VstInt32 numParams);
  ~Vst2Module() override;
};

class Vst2 : public Vst2Module, public EventTokenProvider {
 public:
  // Set in the delivered build: unique ids get their first character raised by one ("qnlt"
  // becomes "rnlt") and the effect and product names the suffix " Beta".
  static constexpr bool kBetaMarker = true;

  Vst2(audioMasterCallback host, std::int32_t id, const Vst2LinkFactory& makeLink);
  ~Vst2() override;

  void suspend() override {}
  void resume() override;
  void setSampleRate(float rate) override;
  void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
  void setParameter(VstInt32 index, float value) override;
  float getParameter(VstInt32 index) override;
  VstInt32 getProgram() override;
  void setProgram(VstInt32 program) override;
  void setProgramName(const char* name) override;
  void getProgramName(char* name) override;
  void getParameterDisplay(VstInt32 index, char* text) override;
  void getParameterName(VstInt32 index, char* text) override;
  VstInt32 getChunk(void** data, bool isPreset) override;
  VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;
  bool beginSetProgram() override;
  bool endSetProgram() override;
  VstInt32 beginLoadBank(void*) override { return 1; }
  VstInt32 beginLoadProgram(void*) override { return 1; }
  bool getInputProperties(VstInt32 index, VstPinProperties* properties) override;
  bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
  bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
  bool getSpeakerArrangement(VstSpeakerArrangement**, VstSpeakerArrangement**) override { return false; }
  VstInt32 processEvents(VstEvents* events) override;
  bool getEffectName(char* text) override;
  bool getVendorString(char* text) override;
  bool getProductString(char* text) override;
  VstInt32 canDo(const char* text) override;
  VstInt32 getPlugCategory() override;
  void idle() override;

  const PluginDescriptor& getDescriptor() const { return descriptor_; }
  const PluginComponents& getComponents() const { return components_; }
  RootContext& getRootContext() { return rootContext_; }
  bool isMonoOutput() const { return monoOutput_; }
  bool isOwnWrapperHost() const { return ownWrapperHost_; }

 private:
  ParameterBase* hostParameter(VstInt32 index);
  void onParameterBeginEdit(const ParameterBase& p);
  void onParameterEndEdit(const ParameterBase& p);
  void onParameterChanged(const ParameterBase& p, std::uint32_t newRaw);
  void flushHostNotifications(bool force);
  bool isModelBusy() const;
  void requestDisplayUpdate();
  void onChangeBatchEnded();
  // Expires every listener the adapter made, on the model and elsewhere.
  void detachListeners();
  void onLatencyChanged();

  // Declared so that the link dies first, then the instance, then the context it lives in.
  PluginDescriptor descriptor_;
  RootContext rootContext_;
  PluginComponents components_;
  std::wstring fullName_;
  ThreadCallback ioChangedCallback_;
  std::unique_ptr<Vst2InstanceLink> link_;
  DspEventQueue eventQueue_;
  MidiInputState midiInput_;
  std::unordered_set<const ParameterBase*> beginEditSet_;
  std::unordered_set<const ParameterBase*> changedSet_;
  std::unordered_set<const ParameterBase*> endEditSet_;
  bool displayUpdatePending_ = false;
  std::int32_t auxInputChannels_ = 0;
  bool monoOutput_ = false;
  bool receivesMidi_ = false;
  bool ownWrapperHost_ = false;
  bool settingProgram_ = false;
  std::string chunkBuffer_;
};

// The engine's own link over the instance's controller and model synchroniser; throws when the
// instance has none.
std::unique_ptr<Vst2InstanceLink> makeControllerLink(PluginComponents& components);

// Creates the adapter for a registered plug-in id (the engine's own link unless a factory is
// given). Construction errors propagate.
Vst2* createVst2Plugin(audioMasterCallback host, std::int32_t id, const Vst2LinkFactory& makeLink = {});

// Body of every exported "VSTPluginMain_<code>": no effect for a host that reports VST version
// 0, or when construction fails (the failure is logged).
AEffect* vst2PluginMain(audioMasterCallback host, std::int32_t id, const Vst2LinkFactory& makeLink = {});

}  // namespace corvessa
