// The order in which a host's modulation sources run and their routings apply within a block, so
// that every source reads parameters that are already modulated: a macro that moves a
// modulator's rate runs before the routing group that targets the rate, and that group before
// the modulator. The schedule is shared by all voices of a master DSP, rebuilt at a block start
// only when the routing or the modulators change, and run once per voice and block. It also lists
// the audio-driven modulators of each audio source, and forwards what an outer host applies to a
// Host Proxy's macros, "Gain" and "Mix" when the instance is nested.
//
// Audio thread only; nothing here allocates once reserveForwarding has made room for the model.
#pragma once

#include <corvessa/dsp/ModulatorDsp.h>
#include <corvessa/dsp/NoteStack.h>
#include <corvessa/dsp/ProcessContext.h>
#include <corvessa/model/ModulationDspModels.h>
#include <corvessa/modulation/ModulatorDisplayHistory.h>
#include <corvessa/runtime/DspModel.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace corvessa {
class InputSourceDsp;
namespace hostproxy {
class HostProxyDspModel;
}
}  // namespace corvessa

namespace corvessa::braidline {

// What the schedule needs of a host's DSP model, filled once by the model's constructor.
struct ScheduledSources {
  static constexpr int kMaxModulators = 32;
  static constexpr int kMaxMacros = 8;

  DspModel* model = nullptr;
  int modulatorCount = 0;
  std::array<ModulatorDspModel*, kMaxModulators> modulators{};
  std::array<const InputSourceDsp*, kMaxModulators> audioSources{};  // dspSource of "Audio Source"
  std::array<ModulatorSettings*, kMaxModulators> settings{};
  std::array<std::int32_t, kMaxModulators> modulatorIds{};
  // Where each modulator publishes its display values for the editor.
  std::array<ModulatorPublishSlots, kMaxModulators> publishSlots{};
  int macroCount = 0;
  std::array<MacroModulatorDspModel*, kMaxMacros> macros{};
  std::array<ModulationSourceValue*, kMaxMacros> macroValues{};
  std::array<std::int32_t, kMaxMacros> macroIds{};
  const DspParameter* modWheel = nullptr;  // the MIDI inputs' mod wheel
  std::int32_t modWheelId = -1;
  bool* legato = nullptr;
  // Voice v's rings start at rings + v * ringStride; ringVoices slots in all.
  ModulatorOutputRing* rings = nullptr;
  int ringStride = 0;
  int ringVoices = 0;
  // Own parameters an outer host's proxy forwards to: the eight macro values, main gain, main mix.
  std::array<std::int32_t, 10> forwardTargets{};

  ModulatorOutputRing* voiceRings(int voice) const { return rings + static_cast<std::ptrdiff_t>(voice) * ringStride; }
};

class ModulationSchedule {
 public:
  enum SourceKind : std::int32_t { Macro = 0, ModWheel = 1, Modulator = 2 };
  static constexpr int kMaxSources = ScheduledSources::kMaxModulators + ScheduledSources::kMaxMacros + 1;  // 41
  // The routing holds at most kRoutingSize - 1 entries before its end marker, so at most that many
  // target groups.
  static constexpr int kMaxGroups = DspModel::kRoutingSize - 1;  // 200
  static constexpr int kMaxSteps = kMaxGroups + kMaxSources;  // 241
  static constexpr int kAudioSources = 7;  // "External", "Main", "Band 1".."Band 5"
  static constexpr int kForwardPairs = 10;

  struct Source {
    std::int32_t kind = 0;
    std::int32_t index = 0;
    std::int32_t sourceId = -1;
  };
  struct Step {
    bool isSource = false;
    Source source;
    const ModulationRoutingEntry* first = nullptr;  // group: [first, last)
    const ModulationRoutingEntry* last = nullptr;
  };
  struct ForwardPair {
    std::int32_t proxyIndex = 0;
    std::int32_t ownIndex = 0;
    bool forwarded = false;
  };

  ModulationSchedule() { init(); }

  // Empty lists; stamps that make the next refresh rebuild.
  void init();
  // Makes room for the forwarding buffers of a model with `flatParameters` parameters. The master
  // DSP does this when it is built, on the editor's thread, so that bindModel allocates nothing.
  void reserveForwarding(std::size_t flatParameters);
  // Called when the master's model changes, on the audio thread as the master DSP is installed:
  // the sources, and the Host Proxy in front of a nested instance (or null). Zeroes the forwarding
  // buffers, within the room reserved for them.
  void bindModel(const ScheduledSources* sources, hostproxy::HostProxyDspModel* proxy);
  // At every block start: rebuilds when the routing, a modulator's type or audio source, or the
  // proxy's routing changed. Returns whether it rebuilt.
  bool refresh(std::span<const std::int32_t> owners);
  void rebuild(std::span<const std::int32_t> owners);

  const ScheduledSources* sources() const { return sources_; }
  hostproxy::HostProxyDspModel* proxy() const { return proxy_; }
  std::span<const Source> scheduledSources() const { return {sourceList_.data(), static_cast<std::size_t>(sourceCount_)}; }
  std::span<const Step> steps() const { return {steps_.data(), static_cast<std::size_t>(stepCount_)}; }
  // The modulator slots (Audio Follower, Pitch Tracker) that listen to audio source s (0..6).
  std::span<const std::int32_t> audioListeners(int s) const {
    return {listeners_[static_cast<std::size_t>(s)].data(), static_cast<std::size_t>(listenerCounts_[static_cast<std::size_t>(s)])};
  }
  const std::array<ForwardPair, kForwardPairs>& forwardPairs() const { return forward_; }
  bool forwardsAny() const;

  // Buffers a nested instance's voice uses for the forwarded modulation arrays.
  float* forwardDelayed() { return forwardDelayed_.data(); }
  float* forwardCurrent() { return forwardCurrent_.data(); }

 private:
  bool blocks(const ModulationRoutingEntry* first, const Source& source, std::span<const std::int32_t> owners) const;
  void appendSource(const Source& s);

  const ScheduledSources* sources_ = nullptr;
  hostproxy::HostProxyDspModel* proxy_ = nullptr;
  int sourceCount_ = 0;
  std::array<Source, kMaxSources> sourceList_{};
  int stepCount_ = 0;
  std::array<Step, kMaxSteps> steps_{};
  std::array<std::int32_t, kAudioSources> listenerCounts_{};
  std::array<std::array<std::int32_t, ScheduledSources::kMaxModulators>, kAudioSources> listeners_{};
  std::array<ForwardPair, kForwardPairs> forward_{};
  std::int32_t proxyRoutingStamp_ = -1;
  std::int32_t routingStamp_ = -1;
  std::array<std::int32_t, ScheduledSources::kMaxModulators> signatures_{};
  std::int32_t configurationStamp_ = 0;
  std::vector<float> forwardDelayed_, forwardCurrent_;
};

// The block's start for the modulators: every slot that holds a ModulatorDsp reads its model's
// settings and the Globals' "Mono Legato" and is bound to them, so that the events of the block
// reach a modulator that already follows its model (a DSP just handed over included).
void bindModulators(const ScheduledSources& sources);

// Runs the schedule for one voice: group steps apply their routing to the voice's targets, source
// steps compute the source's value and push it into the voice's ring for that source.
void evaluateSchedule(const ModulationSchedule& schedule, const ProcessContext& block, int voice,
                      ParameterSourceState* macroStates, double seconds);

// Appends the voice to the display record and stores its modulators' display values (rate
// information, scaled output and current value with publish set; only the output without).
void publishModulatorDisplay(const ModulationSchedule& schedule, DspGraphStreamEntry& record, bool publish, int voice);

// The voice's update-parameters step: forwards an outer host's modulation of the proxy (the
// block then carries the schedule's arrays), hands the note pitch to the modulators, runs the
// schedule, publishes the display values and, when the block asks for them, the modulators'
// states.
void updateScheduledParameters(ModulationSchedule& schedule, ProcessContext& block, int voice,
                               ParameterSourceState* macroStates, float notePitch, float sampleRate,
                               DspGraphStreamEntry& record);

// The parts of that step around the schedule's run: the outer host's forwarded modulation (false
// when the schedule has no model, and nothing is to be done), the note pitch, and with publish set
// the modulators' states and the record's published voice.
bool forwardScheduledModulation(ModulationSchedule& schedule, ProcessContext& block);
void passScheduledNotePitch(const ModulationSchedule& schedule, int voice, float notePitch);
void publishScheduledModulatorStates(const ModulationSchedule& schedule, DspGraphStreamEntry& record, bool publish, int voice);

// The update-parameters step with the schedule's run (`evaluate(block, seconds)`) and the display
// step (`publishValues(publish)`) given by the host, which may call them by names of its own.
template <class Evaluate, class PublishValues>
void updateScheduledParametersWith(ModulationSchedule& schedule, ProcessContext& block, int voice, float notePitch,
                                   float sampleRate, Evaluate&& evaluate, PublishValues&& publishValues,
                                   DspGraphStreamEntry& record) {
  if (!forwardScheduledModulation(schedule, block)) return;
  passScheduledNotePitch(schedule, voice, notePitch);
  const double seconds = sampleRate > 0.0f ? static_cast<double>(block.frames) / static_cast<double>(sampleRate) : 0.0;
  evaluate(static_cast<const ProcessContext&>(block), seconds);
  publishValues(block.publish);
  publishScheduledModulatorStates(schedule, record, block.publish, voice);
}

}  // namespace corvessa::braidline
