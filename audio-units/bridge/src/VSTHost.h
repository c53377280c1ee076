#pragma once

#include "VstModule.h"

#include <vlvst2/VST2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quarrion {

// Hosts one VST2 plug-in: ownership, audio in blocks of at most 512 frames, MIDI events,
// parameters, state and latency. Loading happens in a subclass; closing goes through the garbage
// list, on the main thread.
class VSTHost {
 public:
  static constexpr std::int32_t kBlockSize = 512;
  static constexpr std::int32_t kMaxChannels = 1024;

  VSTHost();
  virtual ~VSTHost();
  VSTHost(const VSTHost&) = delete;
  VSTHost& operator=(const VSTHost&) = delete;

  // Reads a preset file and gives it to the plug-in as its state.
  virtual void LoadPresetFile(const std::string& path);
  // Renders in place; false when it only wrote silence (or, with no plug-in, left the buffers
  // untouched).
  virtual bool Process(float** channels, std::int32_t channelCount, std::int32_t frameCount);
  virtual std::int32_t GetLatency();
  virtual void SetSampleRate(double rate);
  virtual bool Restart();
  virtual void SetInternalState(std::span<const std::uint8_t> bytes);
  virtual void Unload();
  virtual std::int32_t GetNumParameters();
  virtual float GetParameter(std::int32_t index);
  virtual void SetParameter(std::int32_t index, float value);
  virtual std::string GetParameterName(std::int32_t index);

  static VstIntPtr HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt);

  // True once the plug-in threw from processing, a restart or a parameter call; the host then
  // treats it as closed and the bridge reports the failure.
  bool HasFailed() const;
  bool IsLoaded() const;
  float AppliedSampleRate() const { return appliedRate_; }

 protected:
  // Dispatcher call with the usual defaults.
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                     float opt = 0.0f);
  AEffect* Effect() const { return effect_ ? effect_->effect() : nullptr; }
  // Set-up sequence after the plug-in is wrapped and registered, steps from the replacing check
  // on (main thread). False when the plug-in was refused and unloaded.
  bool SetUpLoadedEffect(float sampleRate);
  void AdoptEffect(std::shared_ptr<VstModule> module, AEffect* effect);
  void AllocateChannelPointers();
  // Marks the plug-in as failed after it threw; the caller holds the lock.
  void FailLocked(const char* what, const char* reason);

  std::recursive_mutex lock_;
  std::unique_ptr<EffectWrapper> effect_;
  bool ready_ = false;
  std::vector<VstMidiEvent> pendingEvents_;
  std::vector<VstIntPtr> eventList_;  // word storage for a VstEvents record
  std::vector<float*> inputs_;
  std::vector<float*> outputs_;
  float requestedRate_ = 0;
  float appliedRate_ = 0;
  bool noteOffFlush_ = false;
  std::vector<std::uint8_t> state_;
  std::int32_t latency_ = 0;
  std::int32_t blockSize_ = 0;
  std::int32_t restartDepth_ = 0;
  bool closed_ = false;
  bool failed_ = false;
};

// A preset file's state: for a VST2 bank file with an opaque chunk, that chunk; otherwise the
// whole file.
std::span<const std::uint8_t> StateFromPresetFile(std::span<const std::uint8_t> file);

// Preset files above this size are refused rather than read into memory.
constexpr std::size_t kMaxPresetFileBytes = 64u << 20;

}  // namespace quarrion
