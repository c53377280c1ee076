// Timed events, transport and the per-sub-block context of the block-processing driver.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace corvessa {

enum class DspEventType : std::int32_t {
  NoteOn = 1,
  NoteOff = 2,
  Controller = 3,
  NoteExpression = 4,
  AllNotesOff = 5,
  Reset = 6,
};

// Controller numbers beyond the MIDI range.
constexpr std::int32_t kControllerPitchBend = 128;
constexpr std::int32_t kControllerChannelPressure = 129;

// Kinds of note expression, also the order of the note-on expression values.
enum class NoteExpressionKind : std::int32_t {
  PitchOffset = 0,  // semitones
  Pressure = 1,
  Timbre = 2,       // controller 74
  Volume = 3,       // controller 7
  Pan = 4,          // controller 10
};

struct NoteOnPayload {
  std::int32_t noteId = 0;
  std::uint8_t key = 0;
  float velocity = 0.0f;  // 0..1
  std::array<float, 5> expression{};  // by NoteExpressionKind
};

struct NoteOffPayload {
  std::int32_t noteId = 0;
  std::uint8_t key = 0;
  float velocity = 0.0f;
};

struct ControllerPayload {
  std::int32_t controller = 0;  // 0..127, 128 pitch bend, 129 channel pressure
  float value = 0.0f;           // 0..1, pitch bend 0.5 at rest
};

struct NoteExpressionPayload {
  std::int32_t noteId = 0;
  std::int32_t kind = 0;
  float value = 0.0f;
};

// One timed event: type, sample offset inside the host block and eight words of payload.
struct DspEvent {
  std::int32_t type = 0;
  std::int32_t offset = 0;
  alignas(4) unsigned char payload[32] = {};

  template <class T>
  T as() const {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof payload);
    T v;
    std::memcpy(&v, payload, sizeof v);
    return v;
  }

  template <class T>
  static DspEvent make(DspEventType type, std::int32_t offset, const T& p) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof payload);
    DspEvent e;
    e.type = static_cast<std::int32_t>(type);
    e.offset = offset;
    std::memcpy(e.payload, &p, sizeof p);
    return e;
  }
  static DspEvent make(DspEventType type, std::int32_t offset) {
    DspEvent e;
    e.type = static_cast<std::int32_t>(type);
    e.offset = offset;
    return e;
  }
};
static_assert(sizeof(NoteOnPayload) == 32);
static_assert(sizeof(DspEvent) == 40);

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
};

}  // namespace corvessa
