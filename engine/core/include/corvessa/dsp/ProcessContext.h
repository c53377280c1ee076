// Transport, the event queue and the per-sub-block context of the block-processing driver.
#pragma once

#include <corvessa/runtime/DspEvent.h>

#include <array>
#include <cstdint>

namespace corvessa {

struct DiagnosticPlot;

// The hook arguments of a DSP: the payloads of the runtime's event record, by type.
using NoteOnPayload = decltype(DspEvent::noteOn);
using NoteOffPayload = decltype(DspEvent::noteOff);
using ControllerPayload = decltype(DspEvent::controller);
using NoteExpressionPayload = decltype(DspEvent::expression);

// Transport position; -1 in seconds or beats marks a missing position.
struct DspTiming {
  double seconds = -1.0;
  double beats = -1.0;
  double beatsPerSecond = 2.0;
};

// The instance's event queue: filled from the host's MIDI before each block, emptied by it.
struct DspEventQueue {
  static constexpr std::int32_t kCapacity = 2048;

  std::array<DspEvent, kCapacity> events{};
  std::int32_t count = 0;
  DspTiming hostTiming;  // what the host reported with the previous block
  DspTiming timing;      // the running transport the DSP side sees

  // Built: nothing queued, positions missing, tempo 120 bpm.
  void reset() {
    count = 0;
    hostTiming = timing = DspTiming{};
  }
  // Resumed: nothing queued, positions missing, tempi kept.
  void clear() {
    count = 0;
    hostTiming.seconds = hostTiming.beats = timing.seconds = timing.beats = -1.0;
  }
  // A full queue drops the event silently.
  void add(const DspEvent& e) {
    if (count < kCapacity) events[static_cast<std::size_t>(count++)] = e;
  }
};

// One stereo pair of the current sub-block.
struct StereoBlock {
  float* left = nullptr;
  float* right = nullptr;
  bool silent = false;

  void clear() { *this = StereoBlock{}; }
  void set(float* l, float* r) {
    left = l;
    right = r;
    silent = false;
  }
  void fillSilence(int n);
  void fillSilence(int n, bool isSilent) {
    fillSilence(n);
    silent = isSilent;
  }
};

// Marks the block silent unless a sample of either channel reaches +-2^-20 (or is NaN); returns
// the mark. Stops at the first such sample. n <= 0 counts as silent.
bool detectSilence(StereoBlock& block, int n);

// What the master DSP and the DSP of a voice receive for one sub-block.
struct ProcessContext {
  StereoBlock main;                     // on entry a copy of the main input
  StereoBlock* auxInputs = nullptr;     // one per pair of auxiliary input channels
  StereoBlock* auxOutputs = nullptr;    // zeroed on entry
  std::int32_t auxInputCount = 0;       // blocks in auxInputs
  std::int32_t frames = 0;              // 1..64
  const float* hostModulation = nullptr;
  const float* hostModulationStart = nullptr;
  bool bypassed = false;
  double seconds = -1.0;
  double beats = -1.0;
  double beatsPerSecond = 2.0;
  bool publish = true;
  const float* extraInput = nullptr;
  float hostHint = -1.0f;
  DiagnosticPlot* plot = nullptr;       // traces for a diagnostic host; never made from host buffers

  // Points the context at another set of auxiliary inputs. The blocks and their count change
  // together: a host that hands its lanes its own sources (more than the one side input it was
  // given) must not leave the outer count behind, or every selector past it reads nothing.
  void setAuxInputs(StereoBlock* blocks, std::int32_t count) {
    auxInputs = blocks;
    auxInputCount = blocks != nullptr ? count : 0;
  }

  // The auxiliary input block a side-input selector names, or null when the context carries no
  // block there (none selected, or a host with fewer inputs than the stored selection expects).
  StereoBlock* auxInput(std::int32_t index) const {
    return auxInputs != nullptr && index >= 0 && index < auxInputCount ? auxInputs + index : nullptr;
  }
};

}  // namespace corvessa
