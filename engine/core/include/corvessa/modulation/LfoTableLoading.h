#pragma once

#include <corvessa/model/Components.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/model/ModelItems.h>
#include <corvessa/model/PreCalculator.h>
#include <corvessa/modeldata/ResourceReference.h>
#include <corvessa/modeldata/WavetableData.h>
#include <corvessa/modulation/LfoTables.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Platform.h>
#include <corvessa/runtime/Tasks.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/state/UndoHandler.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// How a model's resource travels from the reference it saves (which may name a factory file
// without carrying its data) to a loaded reference that always has its data, and how an "LFO
// Table" modulator's loaded wavetable becomes the prepared table the signal path reads, built in
// the background.
//
// A modulator model used here offers:
//   PersistedDataSlotEditor<WavetableReference>& wavetableReferenceSlot();  // saved in states
//   DataSlotEditor<WavetableReference>& loadedWavetableSlot();              // not saved
//   DataSlotEditor<LfoTableMipMaps>& lfoTableSlot();                        // read by the DSP
//   ModelString& curveName();                                               // the display name
// and, optionally, boost::shared_ptr<EditorModel> getRoot() const for its plug-in model (change
// batches, the loading flag, undo blocks); without one those are skipped.
namespace corvessa {

namespace referenceloaderdetail {

template <typename Model>
EditorModel* plugInModel(Model& model) {
  if constexpr (requires { model.getRoot(); }) return model.getRoot().get();
  else return nullptr;
}

// A change batch on the plug-in model, when there is one.
class BatchScope {
 public:
  explicit BatchScope(EditorModel* model) : model_(model) {
    if (model_ != nullptr) model_->beginChangeBatch();
  }
  ~BatchScope() {
    if (model_ != nullptr) model_->endChangeBatch();
  }
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;

 private:
  EditorModel* model_;
};

inline UndoHandler* undoHandlerOf(EditorModel* model) {
  if (model == nullptr || model->getRootContext() == nullptr) return nullptr;
  return model->getRootContext()->getUndoHandler().get();
}

// Opens only regular files: a FIFO or device named by a stored path would block the main thread.
std::unique_ptr<std::istream> openRegularFile(const std::filesystem::path& path);

}  // namespace referenceloaderdetail

template <typename Model, typename Reference, typename Data, typename Options>
class ReferenceLoader {
 public:
  explicit ReferenceLoader(std::wstring resourceName) : resourceName_(std::move(resourceName)) {}
  virtual ~ReferenceLoader() = default;
  ReferenceLoader(const ReferenceLoader&) = delete;
  ReferenceLoader& operator=(const ReferenceLoader&) = delete;

  virtual ModelString& getName(Model& model) = 0;
  virtual PersistedDataSlotEditor<Reference>& getReferenceSlot(Model& model) = 0;
  virtual DataSlotEditor<Reference>& getLoadedSlot(Model& model) = 0;
  // Empty data on failure.
  virtual Data decode(std::unique_ptr<std::istream> stream, const std::wstring& name, const Options& options) = 0;
  virtual bool hasData(const Reference& reference) = 0;
  // Empty when the components name no factory file.
  virtual std::filesystem::path factoryFilePath(const ResourcePath& components) = 0;
  virtual void onApplied(Model&, const boost::shared_ptr<const Reference>&) {}
  virtual void beforeFactoryLoad(Model&) {}

  const std::wstring& resourceName() const { return resourceName_; }

  // Reloads whenever the model's saved reference changes; the model is held weakly.
  void attach(const boost::shared_ptr<Model>& model) {
    if (!token_) token_ = boost::make_shared<int>(0);
    boost::weak_ptr<Model> weak = model;
    getReferenceSlot(*model).changedEvent.then(
        token_,
        [this, weak](DataSlotEditorBase&, boost::shared_ptr<const void>, boost::shared_ptr<const void>, std::uint32_t) {
          if (const boost::shared_ptr<Model> m = weak.lock()) reload(*m);
        },
        ChangeFlags::All);
  }

  void reload(Model& model) {
    referenceloaderdetail::BatchScope batch(referenceloaderdetail::plugInModel(model));
    const boost::shared_ptr<const Reference> ref = getReferenceSlot(model).get();
    if (!ref) {
      getLoadedSlot(model).setValue({}, ChangeFlags::Interactive);
      return;
    }
    if (hasData(*ref)) {
      getLoadedSlot(model).setValue(ref, ChangeFlags::Interactive);
      return;
    }
    if (!isFactoryPath(ref->path())) {
      // A user resource that the state did not carry is not looked for.
      getLoadedSlot(model).setValue({}, ChangeFlags::Interactive);
      getName(model).setValue(L"", ChangeFlags::Interactive);
      return;
    }
    const std::filesystem::path file = factoryFilePath(ref->path());
    if (!file.empty()) {
      beforeFactoryLoad(model);
      Options options;
      options.reload = true;
      loadFromFile(model, ref->path(), file, options);
      return;
    }
    getLoadedSlot(model).setValue({}, ChangeFlags::Interactive);
    // States are loaded while a batch runs, on the main thread the window shares: a modal alert
    // there would hold every file until somebody clicked it, so the alert goes to the log.
    logAlert(resourceName_ + L" not found",
              L"Unable to find " + toLower(resourceName_) + L" in factory bank: \n" + joinResourcePath(ref->path()));
  }

  void load(Model& model, const ResourcePath& components, std::unique_ptr<std::istream> stream, const std::wstring& name,
            const Options& options) {
    EditorModel* root = referenceloaderdetail::plugInModel(model);
    const bool wasLoading = root != nullptr && root->isLoading();
    if (root != nullptr) root->setLoading(true);
    struct Restore {
      EditorModel* root;
      bool value;
      ~Restore() {
        if (root != nullptr) root->setLoading(value);
      }
    } restore{root, wasLoading};
    Data data = decode(std::move(stream), name, options);
    apply(model, components, std::move(data), name, options);
  }

  void loadFromFile(Model& model, const ResourcePath& components, const std::filesystem::path& path, const Options& options) {
    load(model, components, referenceloaderdetail::openRegularFile(path), fromUtf8(path.stem().string()), options);
  }

  void apply(Model& model, const ResourcePath& components, Data data, const std::wstring& name, const Options& options) {
    EditorModel* root = referenceloaderdetail::plugInModel(model);
    referenceloaderdetail::BatchScope batch(root);
    UndoHandler::Block undo(referenceloaderdetail::undoHandlerOf(root), L"");
    const auto ref = boost::make_shared<const Reference>(std::move(data), components, false);
    if (!hasData(*ref)) return;
    if (options.reload) {
      getLoadedSlot(model).setValue(ref, ChangeFlags::Interactive);
    } else {
      getName(model).setValue(name, ChangeFlags::Interactive);
      getReferenceSlot(model).setValue(ref, ChangeFlags::Interactive);
    }
    onApplied(model, ref);
  }

 protected:
  EventToken token_;
  std::wstring resourceName_;
};

namespace modulatorcontrollerdetail {

struct WavetableLoadOptions {
  bool reload = false;  // true: data for a reference the model already holds (a factory one from a state)
};

// The wavetable decoding and factory lookup of the LFO table loader.
boost::shared_ptr<WavetableData> decodeWavetable(std::unique_ptr<std::istream> stream);
// <data folder>/dependencies/factory_wavetables/<components after "factory">; empty when a
// component is empty, "." or "..", or holds "/", "\" or NUL.
std::filesystem::path factoryWavetablePath(const ResourcePath& components);

template <typename Model>
class LfoTableReferenceLoader
    : public ReferenceLoader<Model, WavetableReference, boost::shared_ptr<WavetableData>, WavetableLoadOptions> {
 public:
  LfoTableReferenceLoader()
      : ReferenceLoader<Model, WavetableReference, boost::shared_ptr<WavetableData>, WavetableLoadOptions>(L"Wavetable") {}

  ModelString& getName(Model& model) override { return model.curveName(); }
  PersistedDataSlotEditor<WavetableReference>& getReferenceSlot(Model& model) override { return model.wavetableReferenceSlot(); }
  DataSlotEditor<WavetableReference>& getLoadedSlot(Model& model) override { return model.loadedWavetableSlot(); }
  boost::shared_ptr<WavetableData> decode(std::unique_ptr<std::istream> stream, const std::wstring&,
                                          const WavetableLoadOptions&) override {
    return decodeWavetable(std::move(stream));
  }
  bool hasData(const WavetableReference& reference) override { return reference.data() != nullptr; }
  std::filesystem::path factoryFilePath(const ResourcePath& components) override { return factoryWavetablePath(components); }
};

}  // namespace modulatorcontrollerdetail

// --- table generation --------------------------------------------------------------------------

// The prepared table of a wavetable, or none when the reference has no table.
boost::shared_ptr<const LfoTableMipMaps> buildLfoTableFor(const WavetableReference& reference);

template <typename Model>
class ModulatorTask : public Task {
 public:
  explicit ModulatorTask(boost::shared_ptr<Model> modulator) : modulator_(std::move(modulator)) {}
  const boost::shared_ptr<Model>& modulator() const { return modulator_; }

 private:
  boost::shared_ptr<Model> modulator_;
};

// Builds a table on the pre-calculation worker; a task cancelled before it runs builds nothing.
template <typename Model>
class LfoGenerationTask : public ModulatorTask<Model> {
 public:
  LfoGenerationTask(boost::shared_ptr<Model> modulator, boost::shared_ptr<const WavetableReference> reference)
      : ModulatorTask<Model>(std::move(modulator)), reference_(std::move(reference)) {}

  int run() override {
    if (!this->isCancelled()) result_ = buildLfoTableFor(*reference_);
    return Task::Done;
  }
  const boost::shared_ptr<const LfoTableMipMaps>& getResult() const { return result_; }

 private:
  boost::shared_ptr<const WavetableReference> reference_;
  boost::shared_ptr<const LfoTableMipMaps> result_;
};

// The generation bookkeeping of the modulator controller: every change of a modulator's loaded
// wavetable cancels that modulator's pending builds and starts a new one; a finished build is
// stored in the modulator's table slot. Main thread.
template <typename Model>
class LfoTableGeneration : public EventTokenProvider {
 public:
  using GenerationTask = LfoGenerationTask<Model>;

  // `queue` null: the pre-calculator's shared queue.
  explicit LfoTableGeneration(boost::shared_ptr<PreCalculator> preCalculator, TaskQueue* queue = nullptr)
      : preCalculator_(std::move(preCalculator)), queue_(queue) {}
  ~LfoTableGeneration() override {
    for (const auto& task : pending_) task->cancel();
  }

  void attach(const boost::shared_ptr<Model>& modulator) {
    boost::weak_ptr<Model> weak = modulator;
    modulator->loadedWavetableSlot().changedEvent.then(
        getEventToken(),
        [this, weak](DataSlotEditorBase&, boost::shared_ptr<const void>, boost::shared_ptr<const void>, std::uint32_t) {
          if (const boost::shared_ptr<Model> m = weak.lock()) onLoadedTableChanged(m);
        },
        ChangeFlags::All);
  }

  void onLoadedTableChanged(const boost::shared_ptr<Model>& modulator) {
    for (const auto& task : pending_)
      if (task->modulator() == modulator) task->cancel();
    const boost::shared_ptr<const WavetableReference> ref = modulator->loadedWavetableSlot().get();
    if (!ref) return;
    const auto task = boost::make_shared<GenerationTask>(modulator, ref);
    task->done.then(getEventToken(), this, &LfoTableGeneration::onGenerationFinished);
    trackGenerationTask(task);
    preCalculator_->add(task, queue_);
  }

  void onGenerationFinished(Task& finished) {
    auto& task = static_cast<GenerationTask&>(finished);
    if (task.getState() == Task::Failed) {
      logWarning(L"LFO table generation failed: " + task.getErrorMessage());
    } else if (task.getState() == Task::Done) {
      referenceloaderdetail::BatchScope batch(referenceloaderdetail::plugInModel(*task.modulator()));
      task.modulator()->lfoTableSlot().setValue(task.getResult(), ChangeFlags::Interactive);
    }
  }

  void untrackGenerationTask(Task& finished) {
    std::erase_if(pending_, [&](const auto& task) { return task.get() == &finished; });
  }

  void trackGenerationTask(const boost::shared_ptr<GenerationTask>& task) {
    task->done.then(getEventToken(), this, &LfoTableGeneration::untrackGenerationTask);
    pending_.push_back(task);
  }

  std::size_t pendingCount() const { return pending_.size(); }

 private:
  boost::shared_ptr<PreCalculator> preCalculator_;
  TaskQueue* queue_;
  std::vector<boost::shared_ptr<GenerationTask>> pending_;
};

}  // namespace corvessa
