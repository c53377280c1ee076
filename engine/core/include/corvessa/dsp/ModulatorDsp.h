// Audio-side state of one modulator of a host, per voice: LFOs, envelopes, random sequences,
// followers, pitch tracking, MIDI-driven values and the utility types.
#pragma once

#include <corvessa/dsp/ProcessContext.h>
#include <corvessa/dsp/PitchTracker.h>
#include <corvessa/runtime/Version.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvessa {

class SegmentedCurve;
class LfoTableMipMaps;

struct ModulatorConstants {
  enum class ModulatorType : std::int32_t {
    None = 0,
    Envelope = 1,
    Lfo = 2,
    Note = 3,
    Velocity = 4,
    Pressure = 5,
    Aftertouch = 6,
    Scale = 7,
    Random = 8,
    LowerLimit = 9,
    UpperLimit = 10,
    SampleAndHold = 11,
    AudioFollower = 12,
    NoteGate = 13,
    PitchTracker = 14,
    PitchWheel = 15,
    MidiCc = 16,
    Remap = 17,
    MpeTimbre = 18,
    Group = 19,
    LfoTable = 20,
    Curve = 21,
    SlewLimiter = 22,
  };
};
using ModulatorType = ModulatorConstants::ModulatorType;

// The settings of one modulator as its DSP reads them, kept current by the modulator's DSP model.
// Shapes are tables sampled evenly over their input range and read with linear interpolation.
struct ModulatorSettings {
  std::int32_t polarity = 0;  // 0 unipolar, 1 bipolar, 2 inverted
  bool enabled = true;
  float amount = 1.0f;

  std::int32_t triggerMode = 2;  // 0 never, 1 legato, 2 note on, 3 auto
  bool freeRun = false;
  bool hold = false;
  float manualTrigger = 0.0f;  // the manual trigger is on while this exceeds manualTriggerThreshold
  float manualTriggerThreshold = 0.5f;

  float rateHz = 1.0f;
  bool tempoSync = false;
  float syncLengthBeats = 1.0f;
  std::int32_t subdivision = 0;  // 1..6: 2/3, 1/2, 1/3, 1/4, 1/6, 1/8; other values 1
  std::int32_t loopMode = 1;     // 0 none, 1 wrap, 2 wrap while active, 3 bounce, 4 bounce up / wrap down
  float phaseOffset = 0.0f;
  std::span<const float> lfoCurve;       // one cycle, -1..1; empty: a sine
  std::span<const float> wavetable;      // frames of wavetableFrameSize samples, -1..1
  std::int32_t wavetableFrameSize = 0;
  float wavetablePosition = 0.0f;        // 0..1 across the frames

  std::int32_t randomMode = 0;  // 0 unison, 1 per voice
  float randomSpread = 0.0f;
  float randomChange = 1.0f;
  float randomSmoothness = 0.0f;

  std::int32_t followerMode = 0;  // 0 RMS, 1 peak
  float followerAttack = 0.01f;   // seconds
  float followerRelease = 0.1f;
  float followerGain = 1.0f;

  std::int32_t trackerLowKey = 24;
  std::int32_t trackerHighKey = 108;
  float trackerSmoothing = 0.5f;
  float trackerBaseNote = 69.0f;

  float noteLow = 0.0f;
  float noteHigh = 127.0f;
  std::int32_t velocitySource = 0;  // 0 note on, 1 note off
  std::int32_t midiController = 1;

  std::span<const float> remapCurve;  // -1..1 -> -1..1; empty: identity

  // The modulator's own curve (LFO: one period over the phase, Remap: -1..1 -> -1..1, Curve: one
  // period over the phase) and LFO table; when set they are read in place of the sampled shapes.
  const SegmentedCurve* shape = nullptr;
  const LfoTableMipMaps* table = nullptr;
  float tableFrame = 0.0f;      // rounded half away from zero to the frame read
  float tableSmooth = 0.002f;   // the half-width of the read window, in cycles
  float remapInput = 0.0f;

  std::span<const float> curve;  // -1..1 over the phase
  float curveCycleTime = 1.0f;   // seconds
  float curveLoopStart = 0.0f;
  float curveLoopEnd = 1.0f;

  float slewRise = 0.1f;
  float slewFall = 0.1f;
  bool slewLinked = false;
  float slewInput = 0.0f;

  float scaleInput = 0.0f, scaleAmount = 1.0f, scaleScale = 1.0f;
  float limitInputA = 0.0f, limitInputB = 0.0f;
  float sampleHoldInput = 0.0f;

  // The envelope sub-model: times in seconds.
  float envDelay = 0.0f, envAttack = 0.01f, envAttackCurve = 0.0f, envHold = 0.0f, envDecay = 0.1f,
        envDecayFalloff = 0.0f, envSustain = 1.0f, envRelease = 0.1f, envReleaseFalloff = 0.0f;
  bool envRestartFromCurrent = false;
};

struct ModulatorVoice {
  float value = 0.0f;
  float phase = 0.0f;
  bool backward = false;

  // Envelope machine: stage 0 delay, 1 attack, 2 hold, 3 decay, 4 release (idle at level 0).
  std::int32_t stage = 4;
  float stagePos = 0.0f;
  float level = 0.0f;
  float delayInc = 0, attackInc = 0, holdInc = 0, decayMul = 1, decayAdd = 0, releaseMul = 1, releaseAdd = 0;
  float attackExp = 1, decayExp = 1, releaseExp = 1, sustain = 1;

  LinearCongruentialRandom random;  // uniform draws: nextFloat(a, b)
  float randomPhase = 0.0f, segmentStart = 0.0f, segmentEnd = 1.0f, randomFrom = 0.0f, randomTo = 0.0f;

  float target = 0.0f;
  float smoothed = 0.0f;

  float followerCoeff = 0.0f;  // mean-square smoothing
  float meanSquare = 0.0f;
  float levelDb = -50.0f;
  float followerOutput = 0.0f;

  std::unique_ptr<PitchTracker> tracker;  // type 14 only
  float pitch = 0.0f;                     // Note and the follower's display

  bool gateHeld = false, holdFlag = false, manualTrigger = false, active = false;
  bool firstBlock = true;
  std::int32_t noteId = -1;
  double elapsed = 1e30;  // seconds since the trigger
  float curveActive = 0.0f;
};

class DspModel;

// Flat parameter indices of the modulator model's display records (-1: none).
struct ModulatorPublishSlots {
  std::int32_t rateInfo = -1;
  std::int32_t output = -1;
  std::int32_t currentValue = -1;
  std::int32_t frequency = -1;  // the tracked frequency, Pitch Tracker only
};

class ModulatorDsp {
 public:
  ModulatorDsp(ModulatorType type, std::int32_t voiceCount, std::int32_t sharedVoice, bool polyphonic,
               float sampleRate);

  void bind(const ModulatorSettings* settings, const bool* legato);
  void resetAllVoices();
  void resetVoice(std::int32_t v);
  // A voice taking over the shared voice's running state when it starts.
  void copyVoiceFrom(std::int32_t v);
  void startVoice(std::int32_t v);
  void setGate(std::int32_t v, bool held);
  void noteOn(std::int32_t v, const NoteOnPayload& p);
  void noteOff(std::int32_t v, const NoteOffPayload& p);
  void controller(std::int32_t v, const ControllerPayload& p);
  void noteExpression(std::int32_t v, const NoteExpressionPayload& p);
  void pressure(std::int32_t v, float pressure, bool force);
  void clearPressure(std::int32_t v);
  void pitch(std::int32_t v, float pitch);
  // Advances the voice by `seconds` and returns the scaled output.
  float process(std::int32_t v, double seconds, double beatsPerSecond, double beats);
  // Feeds stereo audio to the follower and the pitch tracker; null channels mean silence.
  void render(std::int32_t v, const float* left, const float* right, std::int32_t count);
  float scaledOutput(std::int32_t v) const;
  float rateInfo(std::int32_t v) const;
  float currentValue(std::int32_t v) const;
  // Stores the voice's display values in the model's records and queues each for publishing,
  // once per block.
  void publishState(std::int32_t v, DspModel& model, const ModulatorPublishSlots& slots) const;

  ModulatorType type() const { return type_; }
  std::int32_t voiceCount() const { return static_cast<std::int32_t>(voices_.size()); }
  std::int32_t sharedVoice() const { return sharedVoice_; }
  bool isPolyphonic() const { return polyphonic_; }
  const ModulatorVoice& voice(std::int32_t v) const { return voices_[static_cast<std::size_t>(v)]; }
  // What the DSP reads: its own defaults until it is bound.
  const ModulatorSettings& settings() const { return *settings_; }

 private:
  bool retriggers() const;
  void updateActive(ModulatorVoice& voice);
  float rate(double beatsPerSecond) const;
  void advancePhase(ModulatorVoice& voice, double seconds, double beatsPerSecond, double beats);
  void advanceCurveLoop(ModulatorVoice& voice, float start, float end) const;
  void advanceRandom(ModulatorVoice& voice, double seconds, double beatsPerSecond);
  // The first segment of a new sequence, placed by two draws from the spread.
  void newSequenceSegment(ModulatorVoice& voice);
  void updateEnvelopeRates(ModulatorVoice& voice, double seconds);
  void stepEnvelope(ModulatorVoice& voice);
  float decayValue(const ModulatorVoice& voice) const;
  float showLikeNote(float v) const;
  float polar(float v) const;

  ModulatorType type_;
  const ModulatorSettings* settings_ = nullptr;
  const bool* legato_ = nullptr;
  std::int32_t sharedVoice_;
  bool polyphonic_;
  float sampleRate_;
  std::vector<ModulatorVoice> voices_;
  LinearCongruentialRandom seedSource_;  // fresh sequences on the audio thread without rand()'s lock
  ModulatorSettings defaults_;
};

}  // namespace corvessa
