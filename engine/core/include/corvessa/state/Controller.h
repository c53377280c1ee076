#pragma once

#include <corvessa/model/EditorModel.h>
#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/Events.h>
#include <corvessa/runtime/Files.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/runtime/Version.h>
#include <corvessa/state/PresetMetadata.h>
#include <corvessa/state/UndoHandler.h>

#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

// The object through which the outside world acts on one plug-in instance as a whole: state
// chunks and presets in and out, the current preset file and its edited mark, preset-level undo
// steps, and the master DSP kept in step with the sample rate and voice count.
//
// Chunks are outside input. A chunk that ends early or is malformed makes the load report
// false and puts the plug-in back into the state it had before the load; it never throws to
// the caller and never leaves a half-read state behind.
namespace corvessa {

class BrowserModel;
class MasterDsp;

struct PresetFile {
  std::vector<std::wstring> reference;
  std::wstring name;
  friend bool operator==(const PresetFile&, const PresetFile&) = default;
};

class Controller : public RootContextController, public boost::enable_shared_from_raw {
 public:
  static constexpr std::int32_t kFormat = 6;
  static constexpr std::size_t kBankHeaderSize = 160;
  static constexpr std::size_t kProgramHeaderSize = 60;

  Controller(boost::shared_ptr<EditorModel> model, HostContext context);
  ~Controller() override;

  EventSlot<Controller&> presetFileChanged;
  EventSlot<Controller&> presetEditedChanged;

  // Registers with the root context as the instance's main controller (unless hosted as a
  // knotlet); the factory calls it right after making the controller (makeController does both).
  // The constructor has connected the listeners already.
  void connect(const boost::shared_ptr<Controller>& self);

  // The owner token of the controller's listeners: its own self reference, which exists from the
  // first request on, also while the controller is being built.
  EventToken getEventToken() const { return boost::shared_from_raw(this); }

  // --- programs --------------------------------------------------------------------------------
  virtual std::int32_t getProgramCount() { return 1; }
  virtual void setProgram(std::int32_t) {}
  virtual std::int32_t getProgram() { return 0; }

  virtual boost::shared_ptr<BrowserModel> getPresetBrowserModel();
  virtual void randomizeParameters();
  virtual std::vector<std::wstring> getDefaultPresetFolder() { return {}; }
  virtual std::wstring getParameterDisplayName(const ParameterBase& parameter);
  void updateLatency() override {}
  virtual boost::shared_ptr<ParameterBase> getDspParameter(const boost::shared_ptr<ParameterBase>&) { return {}; }
  virtual bool hasPresetMetadata() { return false; }
  virtual void loadFactoryDefaultPreset();
  virtual void readState(const StateReadContext& context, bool loadFlag);
  virtual void writeState(const StateReadContext& context);
  virtual std::wstring getPluginName();
  virtual boost::shared_ptr<MasterDsp> createMasterDsp(float sampleRate) = 0;

  // --- state chunks ------------------------------------------------------------------------------
  // True when the chunk was read, kept or ignored as the rules say; false when it was malformed
  // (then the plug-in is back in the state it had before).
  bool loadState(std::istream& in, bool loadFlag);
  void saveState(std::ostream& out);
  bool loadPreset(std::istream& in, bool loadFlag);
  void savePreset(std::ostream& out);
  PresetFile readPresetFile(const StateReadContext& context);
  void writePresetFile(const StateReadContext& context, const PresetFile& record);

  // --- presets -----------------------------------------------------------------------------------
  void setPresetEdited(bool edited);
  void setCurrentPresetFile(const PresetFile& record);
  void initPresetState();
  void loadDefaultPreset();
  bool loadPresetFile(const std::string& path, bool loadFlag);
  bool loadPresetFromStream(std::istream& in, const PresetFile& record, bool loadFlag);
  PresetMetadata& getPresetMetadata() { return presetMetadata_; }

  // --- services ----------------------------------------------------------------------------------
  boost::shared_ptr<SettingsFile> getSettingsFile();
  void addUndoRedoOperation(std::function<void(Controller&, bool)> action, const std::wstring& name);
  void firePresetInfoChanged() { presetFileChanged.fire(*this); }
  void rebuildMasterDsp();

  const PresetFile& getPresetFile() const { return presetFile_; }
  bool isPresetEdited() const { return presetEdited_; }
  const std::string& getKeptChunk() const { return keptChunk_; }
  const boost::shared_ptr<EditorModel>& getModel() const { return model_; }
  const HostContext& getHostContext() const { return hostContext_; }
  // The root context's pre-calculator; empty when the model has no root context.
  boost::shared_ptr<PreCalculator> getPreCalculator() const;
  bool isMasterDspRebuildPending() const { return masterDspRebuildPending_; }

  // RootContextController
  std::u16string getInstanceName() const override { return model_->getInstanceName(); }
  boost::shared_ptr<EditorModel> getEditorModel() const override { return model_; }
  std::int32_t getPluginId() const override { return model_->pluginId(); }
  void setModelAttached(bool attached) override { model_->setAttached(attached); }
  // Every knotlet held in the model's lists joins (leaves) the root context with this controller.
  void attachKnotlets(RootContext& context) override;
  void detachKnotlets(RootContext& context) override;
  // A Host Proxy's: asks the nested host behind it (registered under this name followed by one
  // unit of value 1) which of its parameters the proxy's flat parameter `index` stands for, and
  // answers that parameter's flat index in the nested host's model; -1 for any other model, or
  // when the parameter stands for none.
  std::int32_t getProxiedParameterIndex(std::int32_t index) override;

 protected:
  UndoHandler* undoHandler() const;
  // Takes the record an old whole state names in front of its content: part of the load, so it
  // records no undo step and fires nothing (the load announces the preset once it has read it).
  void takePresetFileFromState(PresetFile record) { presetFile_ = std::move(record); }
  void onStateEdited(EditorModel& model, const StateEditInfo& info);
  void onSampleRateOrVoiceCountChanged();
  void onKnotletListChanged();
  void updateModulationSourceMaxedOut();

  std::int32_t suppressEditedDepth_ = 0;

 private:
  // The whole state as this build writes it, for putting the plug-in back after a bad chunk.
  std::string snapshot();
  void restore(const std::string& snapshot);
  template <typename Load>
  bool guardedLoad(std::istream& in, Load&& load);

  HostContext hostContext_;
  PresetFile presetFile_;
  LinearCongruentialRandom random_;
  bool presetEdited_ = false;
  bool masterDspRebuildPending_ = true;
  boost::shared_ptr<EditorModel> model_;
  boost::shared_ptr<SettingsFile> settingsFile_;
  std::string keptChunk_;
  PresetMetadata presetMetadata_;
  bool restoring_ = false;
};

template <typename C, typename... A>
boost::shared_ptr<C> makeController(A&&... args) {
  boost::shared_ptr<C> controller(new C(std::forward<A>(args)...));
  controller->connect(controller);
  return controller;
}

}  // namespace corvessa
