/*
 * Connects the VST2 adapter to the engine: state, preset, program and undo calls go to the
 * controller or the editor model, while parameter values and block boundaries go through the model
 * synchroniser. The constructor ties the editor and DSP models together there before a value can
 * be pushed. One synchroniser serves both the parameter pushes and the block host, so values
 * pushed between blocks and the audio-thread steps meet in the same object.
 */
#include <corvessa/vst2/Vst2.h>

#include <corvessa/model/EditorModel.h>
#include <corvessa/model/StandardDspModels.h>
#include <corvessa/dsp/BlockDriver.h>
#include <corvessa/dsp/Dsp.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/state/Controller.h>
#include <corvessa/state/ModelSynchronizer.h>
#include <corvessa/state/UndoHandler.h>

#include <stdexcept>

// The adapter's link over the engine's own controller and model synchroniser.
namespace corvessa {

namespace {

class ControllerLink final : public Vst2InstanceLink, public EventTokenProvider {
 public:
  explicit ControllerLink(PluginComponents& components)
      : controller_(components.controller), model_(components.editorModel), dspModel_(components.dspModel) {
    // The member initialisers have already run when this check is made. blockHost_ may then hold a
    // null DSP pointer, and the throw keeps a link in that state from reaching a caller.
    if (!controller_ || !model_ || !dspModel_) throw std::runtime_error("plug-in instance is incomplete");
    synchronizer_.init(model_, dspModel_);
    controller_->presetFileChanged.thenPlain(getEventToken(), [this] { presetInfoChanged.fire(); });
    controller_->presetEditedChanged.thenPlain(getEventToken(), [this] { presetInfoChanged.fire(); });
  }

  bool loadState(std::istream& in) override { return controller_->loadState(in, true); }
  bool loadPreset(std::istream& in) override { return controller_->loadPreset(in, true); }
  void saveState(std::ostream& out) override { controller_->saveState(out); }
  void savePreset(std::ostream& out) override { controller_->savePreset(out); }
  std::int32_t getProgramCount() override { return controller_->getProgramCount(); }
  std::int32_t getProgram() override { return controller_->getProgram(); }
  void setProgram(std::int32_t program) override { controller_->setProgram(program); }
  std::wstring getPresetName() override { return controller_->getPresetFile().name; }
  void setPresetName(const std::wstring& name) override {
    // The record is changed as a copy and handed back whole, so the fields other than the name
    // keep their values.
    PresetFile record = controller_->getPresetFile();
    record.name = name;
    controller_->setCurrentPresetFile(record);
  }
  void loadDefaultPreset() override { controller_->loadDefaultPreset(); }
  void clearUndoHistory() override {
    // The root context or its undo handler may be absent; there is then nothing to clear.
    if (RootContext* root = model_->getRootContext(); root != nullptr && root->getUndoHandler())
      root->getUndoHandler()->clear();
  }
  void pushParameterToDsp(std::int32_t index, std::uint32_t raw, PushMode mode) override {
    synchronizer_.pushParameterToDsp(index, raw, mode);
  }
  void pushParameterToEditor(std::int32_t index, std::uint32_t raw, PushMode mode) override {
    synchronizer_.pushParameterToEditor(index, raw, mode);
  }
  void resetDsp() override {
    // The flush happens even without a master; only the reset depends on one.
    dspModel_->flushParameterChanges();
    if (MasterDsp* master = dspModel_->getMasterDsp()) master->resetDsps();
  }
  void pollEditorModel() override { synchronizer_.pollIfOwnerThread(); }
  std::int32_t getDspLatency() override {
    // This reads the DSP side's defaults, not the editor's: Vst2::processReplacing compares the
    // result with the announced delay after each block.
    return dspModel_->getDefaults().getParameter(DefaultsDspModel::Latency).value.asInt();
  }

  // BlockHost: the synchroniser's audio-thread steps around each block.
  void beginBlock(const DspEvent* events, std::int32_t count, std::int32_t frames) override {
    blockHost_.beginBlock(events, count, frames);
  }
  MasterDsp* masterDsp() override { return blockHost_.masterDsp(); }
  void endBlock() override { blockHost_.endBlock(); }

 private:
  boost::shared_ptr<Controller> controller_;
  boost::shared_ptr<EditorModel> model_;
  boost::shared_ptr<DspModel> dspModel_;
  ModelSynchronizer synchronizer_;
  // Must stay below synchronizer_ and dspModel_: its initialiser uses both, and members are built
  // in declaration order.
  SynchronizerBlockHost blockHost_{&synchronizer_, dspModel_.get()};
};

}  // namespace

std::unique_ptr<Vst2InstanceLink> makeControllerLink(PluginComponents& components) {
  return std::make_unique<ControllerLink>(components);
}

}  // namespace corvessa
