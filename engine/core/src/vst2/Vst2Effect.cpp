/*
 * Translates between the plain C record a VST2 host works with and the methods of a C++ effect
 * object. Host calls arrive at the static entry functions, which find the object behind the
 * record, catch what it throws and pass the call on; opcodes are then sorted out by the
 * dispatcher. In the other direction the small wrappers all go through callHost, which hands the
 * host this effect's own record. The object owns that record, so the two live and die together.
 */
#include <corvessa/vst2/Vst2Effect.h>

#include <corvessa/runtime/Log.h>

#include <cstring>
#include <exception>

namespace corvessa {

// Counts bytes, not characters, and always writes a terminator after them. The destination
// therefore needs maxBytes + 1 bytes: a limit of 31 can fill 32. Shorter text is copied up to its
// own end, and the rest of the destination stays as it was.
void copyVst2String(char* destination, const char* text, std::size_t maxBytes) {
  const std::size_t n = strnlen(text, maxBytes);
  std::memcpy(destination, text, n);
  destination[n] = 0;
}

// Fills the record completely before a derived constructor runs, because that constructor may
// already call the host, which receives this record. The counts, ID, version and flags are
// starting values; Vst2 replaces them once it knows its plug-in.
Vst2Effect::Vst2Effect(audioMasterCallback host, VstInt32 numPrograms, VstInt32 numParams) : host_(host) {
  effect_.magic = kEffectMagic;
  effect_.dispatcher = &dispatchEntry;
  effect_.setParameter = &setParameterEntry;
  effect_.getParameter = &getParameterEntry;
  effect_.processReplacing = &processReplacingEntry;
  effect_.numPrograms = numPrograms;
  effect_.numParams = numParams;
  effect_.numInputs = 1;
  effect_.numOutputs = 2;
  effect_.ioRatio = 1.0f;
  effect_.object = this;
  effect_.uniqueID = vstFourCC('N', 'o', 'E', 'f');
  effect_.version = 1;
  effect_.flags = effFlagsCanReplacing;
}

Vst2Effect::~Vst2Effect() = default;

void Vst2Effect::isSynth(bool state) {
  effect_.flags = state ? (effect_.flags | effFlagsIsSynth) : (effect_.flags & ~effFlagsIsSynth);
}

void Vst2Effect::programsAreChunks(bool state) {
  effect_.flags = state ? (effect_.flags | effFlagsProgramChunks) : (effect_.flags & ~effFlagsProgramChunks);
}

void Vst2Effect::hasEditor(bool state) {
  effect_.flags = state ? (effect_.flags | effFlagsHasEditor) : (effect_.flags & ~effFlagsHasEditor);
}

// Without a host callback each request answers 0, so the wrappers below report false or a null
// pointer and need no check of their own.
VstIntPtr Vst2Effect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
  return host_ != nullptr ? host_(&effect_, opcode, index, value, ptr, opt) : 0;
}

// Three outcomes are kept apart: 0 means there is no host callback, 1 stands for a host that
// answered 0, and other answers pass through.
VstInt32 Vst2Effect::getMasterVersion() {
  if (host_ == nullptr) return 0;
  const VstIntPtr version = callHost(audioMasterVersion);
  return version == 0 ? 1 : static_cast<VstInt32>(version);  // hosts that answer 0 are VST 1
}

// The filter travels in the value argument. The result can be null, without a host or when the
// host answers 0, so callers test it before reading, as Vst2::processReplacing does.
VstTimeInfo* Vst2Effect::getTimeInfo(VstInt32 filter) {
  return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

bool Vst2Effect::beginEdit(VstInt32 index) { return callHost(audioMasterBeginEdit, index) != 0; }
bool Vst2Effect::endEdit(VstInt32 index) { return callHost(audioMasterEndEdit, index) != 0; }
void Vst2Effect::setParameterAutomated(VstInt32 index, float value) {
  // The value is ours already; the host only records it.
  callHost(audioMasterAutomate, index, 0, nullptr, value);
}
bool Vst2Effect::updateDisplay() { return callHost(audioMasterUpdateDisplay) != 0; }
bool Vst2Effect::ioChanged() { return callHost(audioMasterIOChanged) != 0; }
bool Vst2Effect::getHostProductString(char* text) {
  return callHost(audioMasterGetProductString, 0, 0, text) != 0;
}
void Vst2Effect::wantEvents(VstInt32 filter) { callHost(audioMasterWantMidi, 0, filter); }

// Asks for MIDI on each resume, but only for instruments or effects whose canDo accepts MIDI
// events. An override has to call this version to keep that request, as Vst2::resume does first.
void Vst2Effect::resume() {
  if (isSynthFlagSet() || canDo("receiveVstMidiEvent") == 1) wantEvents();
}

VstIntPtr Vst2Effect::hostVendorSpecific(VstInt32 arg1, VstIntPtr arg2, void* ptr, float opt) {
  return callHost(audioMasterVendorSpecific, arg1, arg2, ptr, opt);
}

// An effect without chunks reports a null pointer and size 0, so the host's pointer is never left
// unset.
VstInt32 Vst2Effect::getChunk(void** data, bool) {
  *data = nullptr;
  return 0;
}

VstInt32 Vst2Effect::setChunk(void*, VstInt32, bool) { return 0; }

VstInt32 Vst2Effect::getPlugCategory() { return isSynthFlagSet() ? kPlugCategSynth : kPlugCategUnknown; }

// The meaning of index, value, ptr and opt changes with the opcode. Most cases that write through
// ptr reject null here, so the handlers may use the pointer directly; the name queries further
// down leave that test to the handler.
VstIntPtr Vst2Effect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
  char* text = static_cast<char*>(ptr);
  switch (opcode) {
    case effOpen: open(); return 0;
    // The record is a member of the object being deleted, so neither may be touched after this.
    // The answer is a constant for that reason.
    case effClose: close(); delete this; return 1;
    case effSetProgram:
      // Programs outside 0 to numPrograms - 1 are ignored; with 8 programs, 8 and -1 change
      // nothing.
      if (value >= 0 && value < effect_.numPrograms) setProgram(static_cast<VstInt32>(value));
      return 0;
    case effGetProgram: return getProgram();
    case effSetProgramName: if (ptr != nullptr) setProgramName(text); return 0;
    case effGetProgramName: if (ptr != nullptr) getProgramName(text); return 0;
    case effGetParamLabel: if (ptr != nullptr) getParameterLabel(index, text); return 0;
    case effGetParamDisplay: if (ptr != nullptr) getParameterDisplay(index, text); return 0;
    case effGetParamName: if (ptr != nullptr) getParameterName(index, text); return 0;
    case effSetSampleRate: setSampleRate(opt); return 0;
    case effSetBlockSize: setBlockSize(static_cast<VstInt32>(value)); return 0;
    case effMainsChanged: if (value != 0) resume(); else suspend(); return 0;
    case effGetChunk: return ptr != nullptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
      // The size is checked at full width before it is narrowed: 2147483648 would become negative
      // as a VstInt32. A null pointer is accepted only with size 0.
      if (value < 0 || value > 0x7FFFFFFF || (ptr == nullptr && value != 0)) return 0;
      return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    case effProcessEvents: return ptr != nullptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated: return index >= 0 && index < effect_.numParams ? 1 : 0;
    case effGetProgramNameIndexed:
      // The arguments swap places here: value is passed first and index second.
      return ptr != nullptr && getProgramNameIndexed(static_cast<VstInt32>(value), index, text) ? 1 : 0;
    case effGetInputProperties:
      return ptr != nullptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
      return ptr != nullptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory: return getPlugCategory();
    case effSetSpeakerArrangement:
      // The input arrangement arrives as a pointer inside value and the output one in ptr.
      // Vst2::setSpeakerArrangement dereferences both, so either being null ends the call here.
      if (ptr == nullptr || value == 0) return 0;
      return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                   static_cast<VstSpeakerArrangement*>(ptr))
                 ? 1
                 : 0;
    case effGetSpeakerArrangement:
      if (ptr == nullptr || value == 0) return 0;
      return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                   static_cast<VstSpeakerArrangement**>(ptr))
                 ? 1
                 : 0;
    case effGetEffectName: return getEffectName(text) ? 1 : 0;
    case effGetVendorString: return getVendorString(text) ? 1 : 0;
    case effGetProductString: return getProductString(text) ? 1 : 0;
    case effGetVendorVersion: return getVendorVersion();
    case effCanDo: return ptr != nullptr ? canDo(text) : 0;
    case effGetTailSize: return getTailSize();
    case effGetVstVersion: return getVstVersion();
    case effBeginSetProgram: return beginSetProgram() ? 1 : 0;
    case effEndSetProgram: return endSetProgram() ? 1 : 0;
    case effBeginLoadBank: return beginLoadBank(ptr);
    case effBeginLoadProgram: return beginLoadProgram(ptr);
    case effEditIdle:
    case effIdle: idle(); return 0;
    default: return 0;
  }
}

// The host calls these through a C record: nothing may unwind into it. A failed call is logged and
// answers as if the operation did nothing.

VstIntPtr Vst2Effect::dispatchEntry(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                    float opt) {
  try {
    return fromAeffect(e)->dispatcher(opcode, index, value, ptr, opt);
  } catch (const std::exception& x) {
    logException(x);
  } catch (...) {
    logUnknownException();
  }
  // Reached only after an exception. For a chunk request this 0 reads as an empty chunk, for a
  // yes-or-no query as no.
  return 0;
}

void Vst2Effect::processReplacingEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
  try {
    // Empty and negative blocks stop here, so an override can count on at least one frame.
    if (frames > 0) fromAeffect(e)->processReplacing(inputs, outputs, frames);
  } catch (const std::exception& x) {
    logException(x);
  } catch (...) {
    logUnknownException();
  }
}

void Vst2Effect::setParameterEntry(AEffect* e, VstInt32 index, float value) {
  try {
    fromAeffect(e)->setParameter(index, value);
  } catch (const std::exception& x) {
    logException(x);
  } catch (...) {
    logUnknownException();
  }
}

float Vst2Effect::getParameterEntry(AEffect* e, VstInt32 index) {
  try {
    return fromAeffect(e)->getParameter(index);
  } catch (const std::exception& x) {
    logException(x);
  } catch (...) {
    logUnknownException();
  }
  // The same value Vst2::getParameter gives for an index it does not know.
  return 0.0f;
}

}  // namespace corvessa
