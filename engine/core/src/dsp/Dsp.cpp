/*
 * Event dispatch and model propagation for DSP objects, plus hooks that hand each block to one
 * process-wide walker. The hooks do nothing until both a model and a walker are set.
 */
#include <corvessa/dsp/Dsp.h>

#include <atomic>

namespace corvessa {

namespace {
std::atomic<NestedKnotletWalker*> gWalker{nullptr};
}  // namespace

// The pointer is not owned, so the walker must outlive its use. Release here pairs with the
// acquire loads, making the walker's prior setup visible to the thread that calls it.
void setNestedKnotletWalker(NestedKnotletWalker* walker) { gWalker.store(walker, std::memory_order_release); }

void Dsp::handleEvents(const DspEvent* events, std::int32_t count, const DspTiming& timing) {
  for (std::int32_t i = 0; i < count; ++i) {
    const DspEvent& e = events[i];
    switch (e.type) {
      case DspEventType::NoteOn: noteOn(e.noteOn, timing); break;
      case DspEventType::NoteOff: noteOff(e.noteOff, timing); break;
      case DspEventType::Controller: controller(e.controller, timing); break;
      case DspEventType::NoteExpression: noteExpression(e.expression, timing); break;
      case DspEventType::AllNotesOff: allNotesOff(timing); break;
      case DspEventType::Reset: reset(); break;
      default: break;
    }
  }
}

void MasterDsp::endBlock(ProcessContext& context) {
  if (model_ == nullptr) return;
  if (NestedKnotletWalker* w = gWalker.load(std::memory_order_acquire)) w->endBlock(*model_, context);
}

void MasterDsp::beginNestedKnotlets(ProcessContext& context) {
  if (model_ == nullptr) return;
  if (NestedKnotletWalker* w = gWalker.load(std::memory_order_acquire)) w->beginBlock(*model_, context);
}

void MasterDsp::resetDsps() {
  for (std::int32_t i = 0; i < count(); ++i) dsp(i)->reset();
}

void MasterDsp::setDspModel(DspModel* model) {
  if (model == model_) return;
  model_ = model;
  for (std::int32_t i = 0; i < count(); ++i) {
    Dsp* d = dsp(i);
    // A child already on this model keeps its running state; the others are reset only after their
    // model change hook has run.
    if (d->dspModel() == model) continue;
    d->installDspModel(model);
    d->onModelChanged();
    d->reset();
  }
  onModelChanged();
}

}  // namespace corvessa
