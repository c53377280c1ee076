// The note side of a host voice: the notes the voice holds and the modulators of the voice that
// follow them (gate, velocity, controllers, expression). Shared by the effects hosts, whose voices
// treat note events alike. Audio thread only.
#pragma once

#include <corvessa/lanehost/ModulationSchedule.h>
#include <corvessa/dsp/ModulatorDsp.h>
#include <corvessa/dsp/NoteStack.h>

#include <cstdint>

namespace corvessa::braidline {

class VoiceNotes {
 public:
  VoiceNotes() { notes_.init(); }

  // The first note after silence starts the modulators from the shared voice's state.
  void noteOn(const ScheduledSources* sources, std::int32_t voice, const NoteOnPayload& p);
  // The last note released closes every modulator's gate.
  void noteOff(const ScheduledSources* sources, std::int32_t voice, const NoteOffPayload& p);
  void controller(const ScheduledSources* sources, std::int32_t voice, const ControllerPayload& p);
  void noteExpression(const ScheduledSources* sources, std::int32_t voice, const NoteExpressionPayload& p);
  void allNotesOff(const ScheduledSources* sources, std::int32_t voice);
  // Held notes forgotten and every modulator's state of the voice restarted.
  void reset(const ScheduledSources* sources, std::int32_t voice);

  float currentPitch() { return notes_.currentPitch(); }
  NoteStack& notes() { return notes_; }

  // Calls f(dsp, voice) for every modulator slot of the model holding a DSP that serves the voice.
  template <typename F>
  static void forEachModulator(const ScheduledSources* sources, std::int32_t voice, F&& f) {
    if (sources == nullptr || voice < 0) return;
    for (int i = 0; i < sources->modulatorCount; ++i) {
      // The slot hands the audio thread the modulator's running state; only this thread changes it.
      const ModulatorDsp* dsp = sources->modulators[static_cast<std::size_t>(i)]->dsp.get();
      if (dsp != nullptr && voice < dsp->voiceCount()) f(const_cast<ModulatorDsp&>(*dsp), voice);
    }
  }

 private:
  NoteStack notes_;
};

}  // namespace corvessa::braidline
