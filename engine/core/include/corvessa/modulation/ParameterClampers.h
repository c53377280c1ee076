#pragma once

#include <corvessa/modulation/ModulatorModels.h>

#include <boost/shared_ptr.hpp>

// Keep two related settings of a modulator consistent while the user drags one of them: the
// pitch tracker's note range stays at least a semitone wide, a curve loop never reaches past the
// end of the curve. Only editor gestures are clamped; automation, modulation, loads and undo pass.
namespace corvessa {

class PitchTrackerClamper {
 public:
  explicit PitchTrackerClamper(boost::shared_ptr<PitchTrackerEditorModel> model);

 private:
  boost::shared_ptr<int> token_;
  boost::shared_ptr<PitchTrackerEditorModel> model_;
};

class CurveLoopClamper {
 public:
  explicit CurveLoopClamper(boost::shared_ptr<CurveModulatorEditorModel> model);

 private:
  boost::shared_ptr<int> token_;
  boost::shared_ptr<CurveModulatorEditorModel> model_;
};

}  // namespace corvessa
