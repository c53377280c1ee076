#pragma once

#include <corvessa/lanehost/LaneHostModels.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/modulation/ModulatorController.h>
#include <corvessa/runtime/Services.h>

#include <array>

// The conversion of the fixed modulation sources of older states (two LFOs, two envelopes, a
// pitch tracker and the MIDI sources) into modulators, shared by the hosts that carry those
// sources. Each source in use is replaced by modulators with the same settings and its routings
// move onto them; the legacy sources keep their values.
namespace corvessa::braidline {

struct LegacySourceSet {
  EditorModel& model;
  std::array<LfoModulationSourceEditorModel, 2>& lfos;
  std::array<EnvelopeModulationSourceEditorModel, 2>& envelopes;
  PitchModulationSourceEditorModel& pitch;
  LegacyMidiEditorModel& legacyMidi;
  MidiEditorModel& midi;
  // The MIDI controller bound to a parameter (by flattened index), -1 when none is.
  MidiBindings* bindings = nullptr;
  // When the audio follower that retriggers an LFO or envelope cannot be made, the rest of that
  // source's conversion still runs (otherwise the source stays unconverted).
  bool followerOptional = false;
};

// Converts every source in use and raises "Modulation configuration version" by one. A source
// that cannot get the modulators it needs keeps its routings (logged); no routing ever points at a
// modulator that was not made.
void convertLegacyModulation(const LegacySourceSet& sources, ModulatorController& modulators);

// The envelope times of states whose decay and release were measured towards the falloff: the
// routings of both falloffs are halved and "Decay" and "Release" recomputed.
void convertModulatorEnvelopes(EditorModel& model, std::array<ModulatorEditorModel, 32>& modulators);

}  // namespace corvessa::braidline
