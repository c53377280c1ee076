#include <corvessa/lanehost/ModulationSchedule.h>

#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/model/ModelItems.h>
#include <corvessa/modulation/ModulatorSettingsReader.h>

#include <algorithm>

namespace corvessa::braidline {

namespace {

constexpr std::int32_t kAudioFollower = static_cast<std::int32_t>(ModulatorType::AudioFollower);
constexpr std::int32_t kPitchTracker = static_cast<std::int32_t>(ModulatorType::PitchTracker);

std::int32_t modulatorType(const ScheduledSources& s, int slot) {
  return s.modulators[static_cast<std::size_t>(slot)]->getParameter(0).valueAsInt();
}

std::int32_t audioSourceOf(const ScheduledSources& s, int slot) {
  const InputSourceDsp* a = s.audioSources[static_cast<std::size_t>(slot)];
  return a != nullptr ? a->current.load(std::memory_order_relaxed) : -1;
}

// 0 for an empty slot, else type | index << 16 | audio source << 24.
std::int32_t signatureOf(const ScheduledSources& s, int slot) {
  const std::int32_t type = modulatorType(s, slot);
  if (type == 0) return 0;
  const auto index = static_cast<std::uint32_t>(s.modulators[static_cast<std::size_t>(slot)]->getParameter(1).valueAsInt());
  const auto source = static_cast<std::uint32_t>(audioSourceOf(s, slot));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(type) | index << 16 | source << 24);
}

std::int32_t ownerOf(std::span<const std::int32_t> owners, std::uint32_t parameter) {
  return parameter < owners.size() ? owners[parameter] : -1;
}

// The modulator DSP of a slot, if the editor side has handed one over. The audio thread is its
// only user once it is in the slot.
ModulatorDsp* modulatorDsp(const ScheduledSources& s, int slot) {
  return const_cast<ModulatorDsp*>(s.modulators[static_cast<std::size_t>(slot)]->dsp.get());
}

// A record's position in its model's flat list (not every model writes it into the record).
std::int32_t flatIndexOf(DspModel& model, const DspParameter& record) {
  for (int i = 0; i < model.flatParameterCount(); ++i)
    if (&model.flatParameter(i) == &record) return i;
  return -1;
}

struct Group {
  const ModulationRoutingEntry* first;
  const ModulationRoutingEntry* last;
};

}  // namespace

void ModulationSchedule::init() {
  sourceCount_ = 0;
  stepCount_ = 0;
  listenerCounts_.fill(0);
  for (auto& p : forward_) p = ForwardPair{};
  proxyRoutingStamp_ = -1;
  routingStamp_ = -1;
  signatures_.fill(-1);
  configurationStamp_ = 0;
}

void ModulationSchedule::reserveForwarding(std::size_t flatParameters) {
  forwardDelayed_.reserve(flatParameters);
  forwardCurrent_.reserve(flatParameters);
}

void ModulationSchedule::bindModel(const ScheduledSources* sources, hostproxy::HostProxyDspModel* proxy) {
  // Besides the mapping flags, the whole schedule starts over: its steps point into the routing of
  // the model it was built for, and another model may well carry the same routing generation.
  init();
  sources_ = sources;
  proxy_ = proxy;
  for (int i = 0; i < kForwardPairs; ++i) {
    ForwardPair& p = forward_[static_cast<std::size_t>(i)];
    p.forwarded = false;
    p.ownIndex = sources != nullptr ? sources->forwardTargets[static_cast<std::size_t>(i)] : 0;
    if (proxy == nullptr)
      p.proxyIndex = 0;
    else if (i < hostproxy::kMacros)
      p.proxyIndex = flatIndexOf(*proxy, proxy->getComponent(2 + i).getParameter(0));
    else
      p.proxyIndex = flatIndexOf(*proxy, i == 8 ? proxy->gain() : proxy->mix());
  }
  const std::size_t n = sources != nullptr && sources->model != nullptr ? static_cast<std::size_t>(sources->model->flatParameterCount()) : 0;
  forwardDelayed_.assign(n, 0.0f);
  forwardCurrent_.assign(n, 0.0f);
}

bool ModulationSchedule::forwardsAny() const {
  return std::any_of(forward_.begin(), forward_.end(), [](const ForwardPair& p) { return p.forwarded; });
}

bool ModulationSchedule::refresh(std::span<const std::int32_t> owners) {
  if (sources_ == nullptr || sources_->model == nullptr) return false;
  DspModel& model = *sources_->model;
  if (sources_->legato != nullptr)
    *sources_->legato = model.getGlobals().getParameter(GlobalsDspModel::MonoLegato).valueAsInt() != 0;

  bool changed = false;
  if (proxy_ != nullptr) {
    proxy_->updateModulationRouting();
    if (proxy_->routingVersion() != proxyRoutingStamp_) changed = true;
  }
  for (int i = 0; i < sources_->modulatorCount; ++i) {
    const std::int32_t signature = signatureOf(*sources_, i);
    if (signature != signatures_[static_cast<std::size_t>(i)]) {
      signatures_[static_cast<std::size_t>(i)] = signature;
      changed = true;
    }
  }
  const std::int32_t configuration =
      model.getGlobals().getParameter(GlobalsDspModel::ModulationConfigurationVersion).valueAsInt();
  if (configuration != configurationStamp_) changed = true;
  if (model.routingVersion() != routingStamp_) changed = true;
  // A knotlet that joined or left a lane marks the routing for rebuilding on the audio side. An
  // added one also raises the configuration counter, a removed one nothing the stamps watch:
  // without this the routing would keep the removed effect, modulate it and hold the last
  // reference to it until some later change, and then release it on the audio thread.
  if (model.isRoutingDirty()) changed = true;
  if (!changed) return false;

  rebuild(owners);
  proxyRoutingStamp_ = proxy_ != nullptr ? proxy_->routingVersion() : -1;
  routingStamp_ = model.routingVersion();
  configurationStamp_ = configuration;
  return true;
}

void ModulationSchedule::appendSource(const Source& s) {
  if (sourceCount_ < kMaxSources) sourceList_[static_cast<std::size_t>(sourceCount_++)] = s;
  if (stepCount_ < kMaxSteps) {
    Step& step = steps_[static_cast<std::size_t>(stepCount_++)];
    step = Step{};
    step.isSource = true;
    step.source = s;
  }
}

bool ModulationSchedule::blocks(const ModulationRoutingEntry* first, const Source& source,
                                std::span<const std::int32_t> owners) const {
  if (first->targetKind == DspModel::kOwnParameter) return ownerOf(owners, first->targetIndex) == source.sourceId;
  if (first->targetKind == DspModel::kModulationAmount && first->targetIndex < GlobalsDspModel::kRows) {
    // The depth of a row: it must be set before the source owning that row's target runs. Only a
    // row aimed at one of this model's own parameters has an owner: the index of a knotlet's
    // parameter is no index into this model's owner table.
    const auto target = static_cast<std::uint32_t>(
        sources_->model->getGlobals().row(first->targetIndex).target().value.asInt());
    return (target & 0xFFFF) == DspModel::kOwnParameter && ownerOf(owners, target >> 16) == source.sourceId;
  }
  return false;
}

void ModulationSchedule::rebuild(std::span<const std::int32_t> owners) {
  if (sources_ == nullptr || sources_->model == nullptr) return;
  DspModel& model = *sources_->model;

  // 1. What the outer host modulates on the proxy is forwarded to our own parameters.
  if (proxy_ != nullptr) {
    for (auto& p : forward_) p.forwarded = false;
    for (const ModulationRoutingEntry& e : proxy_->routingEntries()) {
      if (e.targetKind == 0) break;
      if (e.targetKind != DspModel::kOwnParameter) continue;
      for (auto& p : forward_)
        if (p.proxyIndex == e.targetIndex) p.forwarded = true;
    }
    model.clearUpdatedParameters();
    for (const auto& p : forward_)
      if (p.forwarded) model.addUpdatedParameter(p.ownIndex);
  }

  // 2.-4. The routing, cut into groups of one target each.
  model.updateModulationRouting();
  sourceCount_ = 0;
  stepCount_ = 0;
  std::array<Group, kMaxGroups> groups;
  int groupCount = 0;
  {
    const auto& entries = model.routingEntries();
    const ModulationRoutingEntry* start = entries.data();
    for (const ModulationRoutingEntry& e : entries) {
      const bool end = e.targetKind == 0;
      if (end || e.targetKind != start->targetKind || e.targetIndex != start->targetIndex) {
        if (start != &e && groupCount < kMaxGroups) groups[static_cast<std::size_t>(groupCount++)] = {start, &e};
        start = &e;
      }
      if (end) break;
    }
  }

  // 5. Pending sources: the modulators in use, the macros, the mod wheel.
  std::array<Source, kMaxSources> pending;
  int pendingCount = 0;
  for (int i = 0; i < sources_->modulatorCount; ++i)
    if (modulatorType(*sources_, i) != 0)
      pending[static_cast<std::size_t>(pendingCount++)] = {Modulator, i, sources_->modulatorIds[static_cast<std::size_t>(i)]};
  for (int i = 0; i < sources_->macroCount; ++i)
    pending[static_cast<std::size_t>(pendingCount++)] = {Macro, i, sources_->macroIds[static_cast<std::size_t>(i)]};
  if (sources_->modWheel != nullptr) pending[static_cast<std::size_t>(pendingCount++)] = {ModWheel, 0, sources_->modWheelId};

  auto blockedByAny = [&](const Source& s) {
    for (int g = 0; g < groupCount; ++g)
      if (blocks(groups[static_cast<std::size_t>(g)].first, s, owners)) return true;
    return false;
  };
  auto isPending = [&](std::int32_t id) {
    for (int i = 0; i < pendingCount; ++i)
      if (pending[static_cast<std::size_t>(i)].sourceId == id) return true;
    return false;
  };
  auto waitsForSource = [&](const Group& g) {
    for (const ModulationRoutingEntry* e = g.first; e != g.last; ++e)
      if (e->sourceKind == DspModel::kOwnParameter && isPending(e->sourceIndex)) return true;
    return false;
  };
  // A scheduled source or group leaves the pending list with the last pending entry moved into
  // its place, and that entry is looked at next. Taking the first again and again therefore gives
  // the first, then the rest from the last backwards.
  auto removeAt = [](auto& list, int i, int& count) {
    list[static_cast<std::size_t>(i)] = list[static_cast<std::size_t>(count - 1)];
    --count;
  };
  auto takePending = [&](int i) {
    appendSource(pending[static_cast<std::size_t>(i)]);
    removeAt(pending, i, pendingCount);
  };
  auto appendGroup = [&](const Group& g) {
    if (stepCount_ >= kMaxSteps) return;
    Step& step = steps_[static_cast<std::size_t>(stepCount_++)];
    step = Step{};
    step.first = g.first;
    step.last = g.last;
  };

  // 6.-7. Sources once nothing still to come targets them; groups once their sources have run.
  while (pendingCount > 0) {
    if (groupCount == 0) {
      while (pendingCount > 0) takePending(0);
      break;
    }
    bool scheduled = false;
    for (int i = 0; i < pendingCount;) {
      if (!blockedByAny(pending[static_cast<std::size_t>(i)])) {
        takePending(i);
        scheduled = true;
      } else {
        ++i;
      }
    }
    if (!scheduled) takePending(0);  // a cycle: its first source runs on unmodulated values
    for (int g = 0; g < groupCount;) {
      const Group group = groups[static_cast<std::size_t>(g)];
      if (group.first == group.last || !waitsForSource(group)) {
        appendGroup(group);
        removeAt(groups, g, groupCount);
      } else {
        ++g;
      }
    }
  }
  // 8. Groups no source waits for: the first, then the others from the last backwards.
  while (groupCount > 0) {
    appendGroup(groups[0]);
    removeAt(groups, 0, groupCount);
  }

  // 9. The audio-driven modulators of each audio source.
  listenerCounts_.fill(0);
  for (int i = 0; i < sources_->modulatorCount; ++i) {
    const std::int32_t type = modulatorType(*sources_, i);
    const std::int32_t source = audioSourceOf(*sources_, i);
    if ((type != kAudioFollower && type != kPitchTracker) || source < 0 || source >= kAudioSources) continue;
    auto& count = listenerCounts_[static_cast<std::size_t>(source)];
    listeners_[static_cast<std::size_t>(source)][static_cast<std::size_t>(count++)] = i;
  }
}

void bindModulators(const ScheduledSources& s) {
  if (s.model == nullptr) return;
  if (s.legato != nullptr)
    *s.legato = s.model->getGlobals().getParameter(GlobalsDspModel::MonoLegato).valueAsInt() != 0;
  for (int i = 0; i < s.modulatorCount; ++i) {
    ModulatorDsp* dsp = modulatorDsp(s, i);
    ModulatorSettings* settings = s.settings[static_cast<std::size_t>(i)];
    if (dsp == nullptr || settings == nullptr) continue;
    readModulatorSettings(*s.modulators[static_cast<std::size_t>(i)], *settings);
    dsp->bind(settings, s.legato);
  }
}

void evaluateSchedule(const ModulationSchedule& schedule, const ProcessContext& block, int voice,
                      ParameterSourceState* macroStates, double seconds) {
  const ScheduledSources* s = schedule.sources();
  if (s == nullptr || s->model == nullptr || voice < 0 || voice >= s->ringVoices) return;
  ModulatorOutputRing* rings = s->voiceRings(voice);
  const ExternalModulation external{block.hostModulation, block.hostModulationStart};
  const std::uint32_t frames = block.frames > 0 ? static_cast<std::uint32_t>(block.frames) : 0;
  for (const ModulationSchedule::Step& step : schedule.steps()) {
    if (!step.isSource) {
      s->model->applyModulation(&external, rings, step.first, step.last);
      continue;
    }
    const ModulationSchedule::Source& src = step.source;
    float value = 0.0f;
    if (src.kind == ModulationSchedule::Modulator) {
      if (ModulatorDsp* dsp = modulatorDsp(*s, src.index); dsp != nullptr && voice < dsp->voiceCount()) {
        ModulatorSettings& settings = *s->settings[static_cast<std::size_t>(src.index)];
        readModulatorSettings(*s->modulators[static_cast<std::size_t>(src.index)], settings);
        dsp->bind(&settings, s->legato);
        value = dsp->process(voice, seconds, block.beatsPerSecond, block.beats);
      }
    } else if (src.kind == ModulationSchedule::Macro) {
      MacroModulatorDspModel& macro = *s->macros[static_cast<std::size_t>(src.index)];
      ModulationSourceValue& current = *s->macroValues[static_cast<std::size_t>(src.index)];
      current.value = macro.getParameter(0).valueAsFloat();
      current.polarity = macro.getParameter(1).valueAsInt();
      if (macroStates != nullptr) {
        ParameterSourceState& state = macroStates[src.index];
        state.update();
        value = state.value();
      } else {
        value = applyPolarity(current.value, current.polarity);
      }
    } else if (s->modWheel != nullptr) {
      value = s->modWheel->valueAsFloat();
    }
    if (src.sourceId >= 0 && src.sourceId < s->ringStride) rings[src.sourceId].push(value, frames);
  }
}

void publishModulatorDisplay(const ModulationSchedule& schedule, DspGraphStreamEntry& record, bool publish, int voice) {
  const ScheduledSources* s = schedule.sources();
  if (s == nullptr || voice < 0 || voice >= DspGraphStreamEntry::kVoices) return;
  if (record.voiceCount >= 0 && record.voiceCount < DspGraphStreamEntry::kVoices)
    record.voices[record.voiceCount++] = voice;
  float* row = record.rows[voice];
  constexpr int kSlots = ScheduledSources::kMaxModulators;
  for (const ModulationSchedule::Source& src : schedule.scheduledSources()) {
    if (src.kind != ModulationSchedule::Modulator || src.index >= kSlots) continue;
    const ModulatorDsp* dsp = modulatorDsp(*s, src.index);
    if (dsp == nullptr || voice >= dsp->voiceCount()) continue;
    if (publish) {
      row[src.index] = dsp->rateInfo(voice);
      row[kSlots + src.index] = dsp->scaledOutput(voice);
      row[2 * kSlots + src.index] = dsp->currentValue(voice);
    } else {
      row[kSlots + src.index] = dsp->scaledOutput(voice);
    }
  }
}

bool forwardScheduledModulation(ModulationSchedule& schedule, ProcessContext& block) {
  const ScheduledSources* s = schedule.sources();
  if (s == nullptr || s->model == nullptr) return false;
  // A nested instance: what the outer host applies to the proxy reaches our own parameters.
  if (schedule.proxy() != nullptr) {
    float* delayed = schedule.forwardDelayed();
    float* current = schedule.forwardCurrent();
    const auto ownCount = static_cast<std::uint32_t>(s->model->flatParameterCount());
    const auto proxyCount = static_cast<std::uint32_t>(schedule.proxy()->flatParameterCount());
    for (const auto& p : schedule.forwardPairs()) {
      const auto from = static_cast<std::uint32_t>(p.proxyIndex), to = static_cast<std::uint32_t>(p.ownIndex);
      if (!p.forwarded || from >= proxyCount || to >= ownCount) continue;
      delayed[to] = block.hostModulation != nullptr ? block.hostModulation[from] : 0.0f;
      current[to] = block.hostModulationStart != nullptr ? block.hostModulationStart[from] : 0.0f;
    }
    block.hostModulation = delayed;
    block.hostModulationStart = current;
  }
  return true;
}

void passScheduledNotePitch(const ModulationSchedule& schedule, int voice, float notePitch) {
  const ScheduledSources* s = schedule.sources();
  if (s == nullptr) return;
  for (int i = 0; i < s->modulatorCount; ++i)
    if (ModulatorDsp* dsp = modulatorDsp(*s, i); dsp != nullptr && voice >= 0 && voice < dsp->voiceCount())
      dsp->pitch(voice, notePitch);
}

void publishScheduledModulatorStates(const ModulationSchedule& schedule, DspGraphStreamEntry& record, bool publish, int voice) {
  const ScheduledSources* s = schedule.sources();
  if (!publish || s == nullptr || s->model == nullptr) return;
  for (const ModulationSchedule::Source& src : schedule.scheduledSources()) {
    if (src.kind != ModulationSchedule::Modulator) continue;
    const ModulatorDsp* dsp = modulatorDsp(*s, src.index);
    if (dsp == nullptr || voice < 0 || voice >= dsp->voiceCount()) continue;
    dsp->publishState(voice, *s->model, s->publishSlots[static_cast<std::size_t>(src.index)]);
  }
  record.displayRow = voice;
}

void updateScheduledParameters(ModulationSchedule& schedule, ProcessContext& block, int voice,
                               ParameterSourceState* macroStates, float notePitch, float sampleRate,
                               DspGraphStreamEntry& record) {
  updateScheduledParametersWith(
      schedule, block, voice, notePitch, sampleRate,
      [&](const ProcessContext& b, double seconds) { evaluateSchedule(schedule, b, voice, macroStates, seconds); },
      [&](bool publish) { publishModulatorDisplay(schedule, record, publish, voice); }, record);
}

}  // namespace corvessa::braidline
