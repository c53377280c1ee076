#pragma once

#include <corvessa/lanehost/LaneHostModels.h>

// The components of Cairnbox's editor model. Lanes, voice displays, the fixed modulation sources
// of older states, their enumerations and the note formatters are those of Braidline, whose
// tables and rules they share; only the master section differs, by its time offset.
namespace corvessa::cairnbox {

using braidline::EnvelopeModulationSourceConstants;
using braidline::EnvelopeModulationSourceEditorModel;
using braidline::LaneEditorModel;
using braidline::LegacyMidiEditorModel;
using braidline::LfoModulationSourceConstants;
using braidline::LfoModulationSourceEditorModel;
using braidline::MidiModulationSourceEditorModel;
using braidline::MidiModulationSourceOutputEditorModel;
using braidline::MidiModWheelModulationSourceEditorModel;
using braidline::MidiPitchWheelModulationSourceEditorModel;
using braidline::PitchLimitFormatter;
using braidline::PitchModulationSourceEditorModel;
using braidline::PitchRootFormatter;
using braidline::ValueStream;
using braidline::VoiceInfoEditorModel;

// Main gain, main mix, the output meters and the time offset at which the master section runs.
class MasterEditorModel : public braidline::MasterEditorModel {
 public:
  MasterEditorModel();
  boost::shared_ptr<ParameterBase> globalTimeOffsetParameter() override { return parameter(6); }

  IntParameter gto;
};

}  // namespace corvessa::cairnbox
