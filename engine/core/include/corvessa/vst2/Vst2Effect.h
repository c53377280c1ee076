#pragma once

#include <vlvst2/VST2.h>

#include <atomic>
#include <cstdint>

// The plug-in side of the VST2 interface: keeps the AEffect record the host sees, turns the
// host's opcodes into calls of the virtual operations below (named as hosts know them), and
// offers the requests a plug-in sends back to its host. Subclasses override what they support;
// everything else answers as a plain effect without programs, editor or MIDI would.
//
// The host closes the effect with effClose, which deletes the object.
namespace corvessa {

class Vst2Effect {
 public:
  Vst2Effect(audioMasterCallback host, VstInt32 numPrograms, VstInt32 numParams);
  virtual ~Vst2Effect();
  Vst2Effect(const Vst2Effect&) = delete;
  Vst2Effect& operator=(const Vst2Effect&) = delete;

  AEffect* getAeffect() { return &effect_; }
  static Vst2Effect* fromAeffect(AEffect* effect) { return static_cast<Vst2Effect*>(effect->object); }

  // --- the record ------------------------------------------------------------------------------
  void setUniqueID(VstInt32 id) { effect_.uniqueID = id; }
  void setVersion(VstInt32 version) { effect_.version = version; }
  void setNumInputs(VstInt32 n) { effect_.numInputs = n; }
  void setNumOutputs(VstInt32 n) { effect_.numOutputs = n; }
  void setNumParams(VstInt32 n) { effect_.numParams = n; }
  void setNumPrograms(VstInt32 n) { effect_.numPrograms = n; }
  // The audio thread (after a block) and the main thread (on a latency change) both update the
  // reported latency, so the field is only ever touched atomically.
  void setInitialDelay(VstInt32 delay) {
    std::atomic_ref<VstInt32>(effect_.initialDelay).store(delay, std::memory_order_relaxed);
  }
  void isSynth(bool state);
  void programsAreChunks(bool state);
  void hasEditor(bool state);
  VstInt32 getNumInputs() const { return effect_.numInputs; }
  VstInt32 getNumOutputs() const { return effect_.numOutputs; }
  VstInt32 getNumParams() const { return effect_.numParams; }
  VstInt32 getInitialDelay() const {
    return std::atomic_ref<VstInt32>(const_cast<VstInt32&>(effect_.initialDelay)).load(std::memory_order_relaxed);
  }
  bool isSynthFlagSet() const { return (effect_.flags & effFlagsIsSynth) != 0; }
  float getSampleRate() const { return sampleRate_; }
  VstInt32 getBlockSize() const { return blockSize_; }

  // --- requests to the host (0 / false when there is no host) -----------------------------------
  VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                     float opt = 0.0f);
  bool hasHost() const { return host_ != nullptr; }
  VstInt32 getMasterVersion();
  // The host's transport, when it has one for the requested flags.
  VstTimeInfo* getTimeInfo(VstInt32 filter);
  bool beginEdit(VstInt32 index);
  bool endEdit(VstInt32 index);
  void setParameterAutomated(VstInt32 index, float value);
  bool updateDisplay();
  bool ioChanged();
  bool getHostProductString(char* text);
  // Asks the host to send events of the filtered kinds (1: MIDI) to processEvents.
  void wantEvents(VstInt32 filter = kVstMidiType);
  VstIntPtr hostVendorSpecific(VstInt32 arg1, VstIntPtr arg2, void* ptr, float opt);

  // --- operations the host reaches -----------------------------------------------------------------
  virtual void open() {}
  virtual void close() {}
  virtual void suspend() {}
  // A plug-in that takes MIDI (a synth, or one that answers canDo "receiveVstMidiEvent") asks the
  // host for it here: some hosts send events only to plug-ins that asked. Overrides call this first.
  virtual void resume();
  virtual void setSampleRate(float rate) { sampleRate_ = rate; }
  virtual void setBlockSize(VstInt32 frames) { blockSize_ = frames; }
  virtual void processReplacing(float** inputs, float** outputs, VstInt32 frames) = 0;
  virtual void setParameter(VstInt32, float) {}
  virtual float getParameter(VstInt32) { return 0.0f; }
  virtual VstInt32 getProgram() { return 0; }
  virtual void setProgram(VstInt32) {}
  virtual void setProgramName(const char*) {}
  virtual void getProgramName(char* name) { *name = 0; }
  virtual bool getProgramNameIndexed(VstInt32, VstInt32, char*) { return false; }
  virtual void getParameterLabel(VstInt32, char* label) { *label = 0; }
  virtual void getParameterDisplay(VstInt32, char* text) { *text = 0; }
  virtual void getParameterName(VstInt32, char* text) { *text = 0; }
  virtual VstInt32 getChunk(void** data, bool isPreset);
  virtual VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset);
  virtual bool beginSetProgram() { return false; }
  virtual bool endSetProgram() { return false; }
  virtual VstInt32 beginLoadBank(void*) { return 0; }
  virtual VstInt32 beginLoadProgram(void*) { return 0; }
  virtual bool getInputProperties(VstInt32, VstPinProperties*) { return false; }
  virtual bool getOutputProperties(VstInt32, VstPinProperties*) { return false; }
  virtual bool setSpeakerArrangement(VstSpeakerArrangement*, VstSpeakerArrangement*) { return false; }
  virtual bool getSpeakerArrangement(VstSpeakerArrangement**, VstSpeakerArrangement**) { return false; }
  virtual VstInt32 processEvents(VstEvents*) { return 0; }
  virtual bool getEffectName(char*) { return false; }
  virtual bool getVendorString(char*) { return false; }
  virtual bool getProductString(char*) { return false; }
  virtual VstInt32 getVendorVersion() { return 0; }
  virtual VstInt32 canDo(const char*) { return 0; }
  virtual VstInt32 getPlugCategory();
  virtual VstInt32 getTailSize() { return 0; }
  virtual VstInt32 getVstVersion() { return kVstVersion; }
  // The host's periodic main-thread calls (editor idle, and the older plain idle).
  virtual void idle() {}

  // The opcode switch (public so tests can drive an effect the way a host does).
  VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

 private:
  static VstIntPtr dispatchEntry(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
  static void processReplacingEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames);
  static void setParameterEntry(AEffect* e, VstInt32 index, float value);
  static float getParameterEntry(AEffect* e, VstInt32 index);

  AEffect effect_{};
  audioMasterCallback host_;
  float sampleRate_ = 44100.0f;
  VstInt32 blockSize_ = 1024;
};

// Copies at most maxBytes bytes of text and always terminates (the destination holds maxBytes + 1).
void copyVst2String(char* destination, const char* text, std::size_t maxBytes);

}  // namespace corvessa
