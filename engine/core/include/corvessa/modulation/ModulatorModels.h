/*
 * Gives each part of the modulation system an editor model built from plain value members, and
 * publishes those members through index-based lists. The pointer vectors live in one base class,
 * which answers the count and lookup calls for all the models, so generic code can walk a model
 * without knowing its concrete type. Models nest by value: a modulator holds its LFO settings,
 * which hold a grid, and the whole tree is created and destroyed together. Because the lists hold
 * addresses of members, a model has to stay where it was constructed.
 */
#pragma once

#include <corvessa/dsp/ModulatorDsp.h>
#include <corvessa/model/Components.h>
#include <corvessa/model/ModelItems.h>
#include <corvessa/modulation/ModulationConstants.h>

#include <boost/shared_ptr.hpp>

#include <array>
#include <vector>

// Editor-side models of the modulation system: one modulator with its thirteen per-kind settings
// (every modulator carries all of them; its "Type" decides which the signal path reads), the
// macros, the MIDI inputs, the modulator position read-backs and the equalisers' reference
// settings. Parameter, sub-component and data-slot order is the stored order and matches the DSP
// twins. Mappers and formatters are shared, immutable instances.
namespace corvessa {

// Declared only: the data slots below take these three types as template arguments, so the header
// does not pull in their definitions.
class SegmentedCurve;
class WavetableReference;
class LfoTableMipMaps;

// A component whose lists are fixed arrays of its members, filled by the constructor.
class FixedComponent : public EditorModelComponent {
 public:
  int parameterCount() const override { return static_cast<int>(parameters_.size()); }
  ParameterBase* rawParameter(int i) override {
    // The sign is tested before the cast; otherwise -1 would turn into a huge unsigned index. With
    // three parameters, 0 to 2 give a pointer, while -1 and 3 give null.
    return i >= 0 && i < parameterCount() ? parameters_[static_cast<std::size_t>(i)] : nullptr;
  }
  int componentCount() const override { return static_cast<int>(components_.size()); }
  EditorModelComponent* rawComponent(int i) override {
    return i >= 0 && i < componentCount() ? components_[static_cast<std::size_t>(i)] : nullptr;
  }
  int dataSlotCount() const override { return static_cast<int>(dataSlots_.size()); }
  DataSlotEditorBase* rawDataSlot(int i) override {
    return i >= 0 && i < dataSlotCount() ? dataSlots_[static_cast<std::size_t>(i)] : nullptr;
  }
  // The base has room for one source pointer, so a component offers at most one source; a model
  // that needs another has to put it in a sub-component.
  int modulationSourceCount() const override { return source_ != nullptr ? 1 : 0; }
  boost::shared_ptr<ModulationSourceEditorModel> modulationSource(int i) override {
    return i == 0 ? alias(source_) : boost::shared_ptr<ModulationSourceEditorModel>();
  }

 protected:
  // Unowned pointers into the derived object. Position is identity here: inserting an entry at
  // index 2 moves the old entry 2 to 3, out of step with stored data and the DSP twin. The members
  // they point at are destroyed before these vectors, so nothing may follow the pointers during
  // base destruction.
  std::vector<ParameterBase*> parameters_;
  std::vector<EditorModelComponent*> components_;
  std::vector<DataSlotEditorBase*> dataSlots_;
  // Null means the component offers no modulation source, and the count above is then 0.
  ModulationSourceEditorModel* source_ = nullptr;
};

class RateEditorModel : public FixedComponent {
 public:
  RateEditorModel();
  FloatParameter rate;
  FloatParameter length;
  IntParameter rateNumerator;
  Parameter<RateConstants::SyncDenominator> rateDenominator;
  Parameter<RateConstants::SyncMode> syncMode;
};

class EnvelopeEditorModel : public FixedComponent {
 public:
  EnvelopeEditorModel();
  FloatParameter delay;
  FloatParameter attack;
  FloatParameter attackCurve;
  FloatParameter hold;
  FloatParameter decay;
  FloatParameter decayFalloff;
  FloatParameter sustain;
  FloatParameter release;
  FloatParameter releaseFalloff;
  BoolParameter seamless;
};

class GridSettingsEditorModel : public FixedComponent {
 public:
  GridSettingsEditorModel();
  IntParameter xDivisions;
  IntParameter yDivisions;
  BoolParameter snap;
};

class LfoEditorModel : public FixedComponent {
 public:
  LfoEditorModel();
  GridSettingsEditorModel grid;
  FloatParameter phaseOffset;
  BoolParameter oneShot;
  FloatParameter smooth;
  FloatParameter frame;
  PersistedDataSlotEditor<SegmentedCurve> curve;
  // The reference has two slots of different kinds: this one is of the persisted type, while the
  // loaded reference and the table use the plain slot type.
  PersistedDataSlotEditor<WavetableReference> persistedReference;
  DataSlotEditor<WavetableReference> loadedReference;
  DataSlotEditor<LfoTableMipMaps> table;
};

class UtilityMultiplyEditorModel : public FixedComponent {
 public:
  UtilityMultiplyEditorModel();
  FloatParameter multiplier;
};

class RandomEditorModel : public FixedComponent {
 public:
  RandomEditorModel();
  FloatParameter smoothness;
  FloatParameter jitter;
  FloatParameter chaos;
  FloatParameter depth;
  Parameter<RandomConstants::VoiceMode> voiceMode;
  // A slot of its own, separate from the LFO's curve, although both hold a SegmentedCurve.
  PersistedDataSlotEditor<SegmentedCurve> curve;
};

class NoteModulatorEditorModel : public FixedComponent {
 public:
  NoteModulatorEditorModel();
  IntParameter center;
  IntParameter range;
  ModelString text;  // numbered and persisted by the host; nothing here reads it
};

class TriggerEditorModel : public FixedComponent {
 public:
  TriggerEditorModel();
  FloatParameter trigger;
  BoolParameter manualTrigger;
  FloatParameter threshold;
  FloatParameter timeSinceTrigger;
  BoolParameter hasConnection;
  Parameter<TriggerConstants::TriggerMode> noteTrigger;
  Parameter<TriggerConstants::VoiceMode> unusedVoiceMode;
};

class AudioFollowerEditorModel : public FixedComponent {
 public:
  AudioFollowerEditorModel();
  BoolParameter mode;  // on: RMS, off: peak
};

class PitchTrackerEditorModel : public FixedComponent {
 public:
  PitchTrackerEditorModel();
  // PitchTrackerClamper keeps this below the highest note during editor gestures only. Automation,
  // a load or undo can still leave the two equal or reversed, so code reading the pair must not
  // rely on their order.
  IntParameter lowestNote;
  IntParameter highestNote;
  FloatParameter sensitivity;
  IntParameter root;
};

class MidiCcEditorModel : public FixedComponent {
 public:
  MidiCcEditorModel();
  IntParameter cc;
};

class VelocityEditorModel : public FixedComponent {
 public:
  VelocityEditorModel();
  Parameter<VelocityConstants::VelocityMode> velocityMode;
};

class CurveLoopEditorModel : public FixedComponent {
 public:
  CurveLoopEditorModel();
  Parameter<CurveLoopConstants::Mode> mode;
  // CurveLoopClamper limits start and length together, again for editor gestures only; values
  // arriving by another way may describe a loop that runs past the end of the curve.
  FloatParameter start;
  FloatParameter length;
  BoolParameter lock;
};

class CurveModulatorEditorModel : public FixedComponent {
 public:
  CurveModulatorEditorModel();
  CurveLoopEditorModel loop;
  FloatParameter speed;
};

class SlewLimiterEditorModel : public FixedComponent {
 public:
  SlewLimiterEditorModel();
  FloatParameter attack;
  FloatParameter decay;
  BoolParameter link;
};

class ModulatorEditorModel : public FixedComponent {
 public:
  ModulatorEditorModel();

  // The thirteen sub-models are constructed before the modulator's own parameters, since members
  // are initialised in declaration order. The constructor can therefore take their addresses and
  // use them in its body.
  RateEditorModel rate;
  EnvelopeEditorModel envelope;
  LfoEditorModel lfo;
  UtilityMultiplyEditorModel multiply;
  RandomEditorModel random;
  NoteModulatorEditorModel note;
  TriggerEditorModel trigger;
  AudioFollowerEditorModel follower;
  PitchTrackerEditorModel pitchTracker;
  MidiCcEditorModel midiCc;
  VelocityEditorModel velocity;
  CurveModulatorEditorModel curveModulator;
  SlewLimiterEditorModel slew;

  // All the sub-models exist whatever this value is, so reaching one of them needs no check of the
  // type first.
  Parameter<ModulatorConstants::ModulatorType> type;
  IntParameter index;
  BoolParameter enabled;
  BoolParameter minimized;
  FloatParameter inputA;
  FloatParameter inputB;
  // The modulator's own depth, a different parameter from the depth inside the random settings.
  FloatParameter depth;
  BoolParameter retrigger;
  Parameter<GlobalsConstants::RangeMode> rangeMode;
  FloatParameter gain;
  FloatParameter inputLevel;
  IntParameter parentGroupModulator;
  BoolParameter fullyEnabled;
  BoolParameter presetEdited;

  // The name and the store path of the curve or table the modulator plays.
  ModelString& curveName() { return curveName_; }
  const ModelString& curveName() const { return curveName_; }
  // Returns the member itself, so a change made through the reference changes this model; the
  // reference is valid only while the modulator lives.
  ModelString& curvePath() { return curvePath_; }
  const ModelString& curvePath() const { return curvePath_; }
  // The LFO sub-model's table slots, as the table loading and generation reach them.
  PersistedDataSlotEditor<WavetableReference>& wavetableReferenceSlot() { return lfo.persistedReference; }
  DataSlotEditor<WavetableReference>& loadedWavetableSlot() { return lfo.loadedReference; }
  DataSlotEditor<LfoTableMipMaps>& lfoTableSlot() { return lfo.table; }

 private:
  // These sit between the parameters and the slots, which fixes when they are constructed; moving
  // them to the end of the class would change the initialisation order.
  ModelString curveName_;
  ModelString curvePath_;

 public:
  DataSlotEditor<ModulatorDsp> dspSlot;
  MasterInputSlot audioSource;
  ModulationSourceEditorModel source;
};

class MacroModulatorEditorModel : public FixedComponent {
 public:
  MacroModulatorEditorModel();
  FloatParameter value;
  Parameter<GlobalsConstants::RangeMode> rangeMode;
  ModelString name;
  ModulationSourceEditorModel source;
};

class MidiModWheelEditorModel : public FixedComponent {
 public:
  MidiModWheelEditorModel();
  FloatParameter modWheel;
  ModulationSourceEditorModel source;
};

class MidiEditorModel : public FixedComponent {
 public:
  MidiEditorModel();
  // A component of its own because it carries a modulation source; the pitch wheel beside it is a
  // plain parameter without one.
  MidiModWheelEditorModel modWheel;
  FloatParameter pitchWheel;
  boost::shared_ptr<void> first, second;  // empty; kept for the DSP side's streams
};

class ModulatorHistoryEditorModel : public FixedComponent {
 public:
  ModulatorHistoryEditorModel();
  FloatParameter modulatorPosition;
  // A void shared pointer still remembers how to destroy the object it was created with, so the
  // real type need not be known here.
  boost::shared_ptr<void> history;  // empty at construction
};

class ReferenceEditorModel : public FixedComponent {
 public:
  ReferenceEditorModel();
  Parameter<ReferenceConstants::Mode> mode;
  BoolParameter stereo;
  // Holders share the samples read-only. Assigning a new vector replaces this pointer and leaves
  // the old samples intact for whoever still holds them; test for empty before reading.
  boost::shared_ptr<const std::vector<float>> storedReference;  // filled by the owning equaliser
  ModelString text;
};

}  // namespace corvessa
