// DSP-side helpers of the hosts and some effects: the held-note stack, stereo frame conversion
// with a ramped stereo-mode matrix, and reading a modulation source with its polarity.
#pragma once

#include <corvessa/dsp/ProcessContext.h>

#include <array>
#include <cstdint>

namespace corvessa {

struct NoteStackEntry {
  std::int32_t noteId = 0;
  std::uint8_t key = 0;
  float pressure = 0.0f;
  float timbre = 0.0f;
  float pitchOffset = 0.0f;  // semitones
};

// The notes currently down, oldest first.
class NoteStack {
 public:
  static constexpr std::int32_t kCapacity = 128;

  NoteStack() { init(); }
  void init() { reset(); }
  void reset();

  // True when the stack was empty before.
  bool noteOn(const NoteOnPayload& p);
  // True when the stack became empty.
  bool noteOff(const NoteOffPayload& p);
  float noteExpression(const NoteExpressionPayload& p);
  void controller(const ControllerPayload& p);

  float maxValue() const;
  float currentPitch();

  std::int32_t count() const { return count_; }
  const NoteStackEntry& entry(std::int32_t i) const { return entries_[static_cast<std::size_t>(i)]; }
  std::int32_t lastNoteId() const { return lastNoteId_; }
  float channelPressure() const { return channelPressure_; }
  float lastTimbre() const { return lastTimbre_; }

 private:
  std::int32_t find(std::int32_t noteId) const;
  void removeAt(std::int32_t i);

  std::array<NoteStackEntry, kCapacity> entries_{};
  std::int32_t count_ = 0;
  std::int32_t lastNoteId_ = -1;
  float channelPressure_ = 0.0f;
  float lastTimbre_ = 0.5f;
  float lastPitch_ = 69.0f;
};

// Stereo frames are four floats, left and right first.
void interleaveStereo(float* frames, const float* left, const float* right, int count);
void interleaveStereoPair(float* frames, const float* const pair[2], int count);
void deinterleaveStereo(float* left, float* right, const float* frames, int count);
void deinterleaveStereoPair(float* const pair[2], const float* frames, int count);
// In place: (L, R) -> (mid, side, mid, side) with mid = (L + R)/2, side = (L - R)/2.
void toMidSide(float* frames, int count);

// Two ramped 2x2 matrices blending left/right with mid/side: encode [[1 - a/2, a/2], [-a/2, 1 - a/2]]
// and its exact inverse for decode. Each call ramps from the previous matrix to the new one so that
// the last frame uses the new one exactly; the first call after reset applies it at once.
class StereoModeMatrix {
 public:
  using Matrix = std::array<float, 4>;  // m00, m01, m10, m11

  void reset() {
    encode_.jump = true;
    decode_.jump = true;
  }
  void encode(float* out, const float* in, int count, float amount);
  void encodePair(float* const pair[2], int count, float amount);
  void decode(float* out, const float* in, int count, float amount);
  void decodePair(float* const pair[2], int count, float amount);

  static Matrix encodeMatrix(float amount);
  static Matrix decodeMatrix(float amount);

 private:
  struct Ramp {
    float counter = 0.0f;
    float step = 0.0f;
    Matrix from{1, 0, 0, 1};
    Matrix to{1, 0, 0, 1};
    Matrix current{1, 0, 0, 1};
    bool jump = true;
    void start(const Matrix& target, int count);
    const Matrix& at(int i);  // frame i, 1..count
  };
  static void apply(Ramp& ramp, const Matrix& target, float* out, const float* in, int count);
  static void applyPair(Ramp& ramp, const Matrix& target, float* const pair[2], int count);

  Ramp encode_;
  Ramp decode_;
};

// A modulation source as a host DSP sees it: a current value and a polarity.
struct ModulationSourceValue {
  float value = 0.0f;
  std::int32_t polarity = 0;  // 0 unipolar, 1 bipolar, 2 inverted
};

// Applies a polarity to a raw value v in 0..1.
inline float applyPolarity(float v, std::int32_t polarity) {
  switch (polarity) {
    case 1: return 2.0f * v - 1.0f;
    case 2: return 1.0f - v;
    default: return v;
  }
}

class ParameterSourceState {
 public:
  void bind(const ModulationSourceValue* source) { source_ = source; }
  void reset() { value_ = 0.0f; }
  void update() {
    if (source_ != nullptr) value_ = source_->value;
  }
  float value() const { return applyPolarity(value_, source_ != nullptr ? source_->polarity : 0); }

 private:
  const ModulationSourceValue* source_ = nullptr;
  float value_ = 0.0f;
};

}  // namespace corvessa
