/*
 * Turns note events for one voice into calls on that voice's modulators. Each handler updates the
 * shared note record first, then reads its maximum and passes that on as pressure, so the
 * modulators follow the record rather than the single event. A full reset skips the pressure step.
 */
#include <corvessa/lanehost/VoiceNotes.h>

namespace corvessa::braidline {

void VoiceNotes::noteOn(const ScheduledSources* s, std::int32_t voice, const NoteOnPayload& p) {
  // The copy has to run before the loop below, which starts the new note on the same modulators.
  if (notes_.noteOn(p)) forEachModulator(s, voice, [](ModulatorDsp& d, std::int32_t v) { d.copyVoiceFrom(v); });
  const float held = notes_.maxValue();
  forEachModulator(s, voice, [&](ModulatorDsp& d, std::int32_t v) {
    d.noteOn(v, p);
    d.pressure(v, held, false);
    d.setGate(v, true);
  });
}

void VoiceNotes::noteOff(const ScheduledSources* s, std::int32_t voice, const NoteOffPayload& p) {
  // The gate drops only when the record answers true; otherwise it is left alone and just the
  // pressure is refreshed.
  if (notes_.noteOff(p)) forEachModulator(s, voice, [](ModulatorDsp& d, std::int32_t v) { d.setGate(v, false); });
  const float held = notes_.maxValue();
  forEachModulator(s, voice, [&](ModulatorDsp& d, std::int32_t v) { d.pressure(v, held, false); });
}

void VoiceNotes::controller(const ScheduledSources* s, std::int32_t voice, const ControllerPayload& p) {
  notes_.controller(p);
  const float held = notes_.maxValue();
  forEachModulator(s, voice, [&](ModulatorDsp& d, std::int32_t v) {
    d.controller(v, p);
    d.pressure(v, held, false);
  });
}

void VoiceNotes::noteExpression(const ScheduledSources* s, std::int32_t voice, const NoteExpressionPayload& p) {
  notes_.noteExpression(p);
  const float held = notes_.maxValue();
  forEachModulator(s, voice, [&](ModulatorDsp& d, std::int32_t v) {
    d.pressure(v, held, false);
    d.noteExpression(v, p);
  });
}

void VoiceNotes::allNotesOff(const ScheduledSources* s, std::int32_t voice) {
  notes_.reset();
  const float held = notes_.maxValue();
  // Unlike reset, this lowers the gate and updates pressure without calling resetVoice.
  forEachModulator(s, voice, [&](ModulatorDsp& d, std::int32_t v) {
    d.setGate(v, false);
    d.pressure(v, held, false);
  });
}

void VoiceNotes::reset(const ScheduledSources* s, std::int32_t voice) {
  notes_.reset();
  forEachModulator(s, voice, [](ModulatorDsp& d, std::int32_t v) { d.resetVoice(v); });
}

}  // namespace corvessa::braidline
