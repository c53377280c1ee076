// The two abstract classes through which the block driver and knotlet hosts reach a plug-in's DSP:
// one MasterDsp per instance and one Dsp per voice.
#pragma once

#include <corvessa/dsp/ProcessContext.h>

#include <cstdint>

namespace corvessa {

class DspModel;  // the runtime's DSP model (parameter values, modulation, knotlet lists)

class Dsp {
 public:
  Dsp() = default;
  Dsp(const Dsp&) = delete;
  Dsp& operator=(const Dsp&) = delete;
  virtual ~Dsp() = default;

  virtual void noteOn(const NoteOnPayload&, const DspTiming&) {}
  virtual void noteOff(const NoteOffPayload&, const DspTiming&) {}
  virtual void controller(const ControllerPayload&, const DspTiming&) {}
  virtual void noteExpression(const NoteExpressionPayload&, const DspTiming&) {}
  virtual void allNotesOff(const DspTiming&) {}
  virtual void reset() = 0;
  virtual void setSampleRate(float rate) = 0;
  virtual void process(ProcessContext& context) = 0;
  // Samples of silent input after which the DSP may sleep; negative: never.
  virtual std::int32_t tailSamples(double /*beatsPerSecond*/) { return 64; }
  virtual bool isSleeping() const { return false; }
  // Dispatches events in order by type; unknown types are skipped, a reset event resets.
  virtual void handleEvents(const DspEvent* events, std::int32_t count, const DspTiming& timing);
  virtual void onModelChanged() {}

  DspModel* dspModel() const { return model_; }
  // Only MasterDsp::setDspModel installs models; it follows with onModelChanged and reset.
  void installDspModel(DspModel* model) { model_ = model; }

 private:
  DspModel* model_ = nullptr;  // not owned
};

// Reaches the knotlets nested in a DSP model's knotlet lists. The knotlet lists install the
// walker once; until then no model has nested knotlets.
class NestedKnotletWalker {
 public:
  virtual ~NestedKnotletWalker() = default;
  // Calls KnotletInstance::beginBlock / endBlock for every instance of every list, in list order.
  virtual void beginBlock(DspModel& model, ProcessContext& context) = 0;
  virtual void endBlock(DspModel& model, ProcessContext& context) = 0;
};
void setNestedKnotletWalker(NestedKnotletWalker* walker);

class MasterDsp {
 public:
  MasterDsp() = default;
  MasterDsp(const MasterDsp&) = delete;
  MasterDsp& operator=(const MasterDsp&) = delete;
  virtual ~MasterDsp() = default;

  virtual std::int32_t count() const = 0;
  virtual Dsp* dsp(std::int32_t i) = 0;
  virtual void beginBlock(ProcessContext& context) = 0;
  virtual void endBlock(ProcessContext& context);
  virtual void resetDsps();
  virtual void onModelChanged() {}

  // Installs the model in the master and in every DSP that holds another one (each of those gets
  // onModelChanged and reset); the same model again changes nothing.
  void setDspModel(DspModel* model);
  void beginNestedKnotlets(ProcessContext& context);
  DspModel* model() const { return model_; }

 protected:
  DspModel* model_ = nullptr;  // not owned
};

}  // namespace corvessa
