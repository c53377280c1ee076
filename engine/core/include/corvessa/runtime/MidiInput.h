#pragma once

#include <corvessa/runtime/DspEvent.h>

#include <array>
#include <cstdint>

// Turns raw MIDI channel messages into DspEvents. The 16 channels form one MPE lower zone:
// channel 0 is global, 1..15 are member channels whose pitch bend, pressure and controllers
// 7, 10 and 74 become note expressions of the notes held there. Fixed-size, no allocation,
// one thread at a time (the audio thread).
namespace corvessa {

struct MpeZones {
  std::int32_t lowerEnd = 16;
  std::int32_t upperCount = 0;
  float lowerRange = 48.0f;
  float upperRange = 48.0f;

  bool isGlobalChannel(int ch) const {
    if (ch < lowerEnd) return ch == 0;
    return ch == 15 || ch <= 15 - upperCount;
  }
  float memberPitchBendRange(int ch) const {
    if (ch > 0 && ch < lowerEnd) return lowerRange;
    if (ch >= lowerEnd && ch != 15 && ch > 15 - upperCount) return upperRange;
    return 0.0f;
  }
};

class MidiInputState {
 public:
  static constexpr int kRingSize = 256;

  MidiInputState();
  void reset();

  void addMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t offset);
  // Entry points of the other plug-in formats, with values already scaled.
  void noteOn(int channel, int key, std::int32_t offset, float velocity);
  void noteOff(int channel, int key, std::int32_t offset, float velocity);
  void controller(int channel, int number, std::int32_t offset, float value);
  void pitchBend(int channel, std::int32_t offset, float value);

  bool isEmpty() const { return read_ == write_; }
  // The oldest event; an all-zero event when empty.
  DspEvent pop();

 private:
  void append(const DspEvent& e);
  void controlChange(int channel, int number, std::int32_t offset, float value);
  void allNotesOff(DspEventType type, std::int32_t offset);
  void noteOnWithVelocity(int channel, int key, std::int32_t offset, float velocity);
  void noteOffWithVelocity(int channel, int key, std::int32_t offset, float velocity);
  void pitchBendValue(int channel, std::int32_t offset, float unit);

  std::array<DspEvent, kRingSize> ring_{};
  std::int32_t write_ = 0;
  std::int32_t read_ = 0;
  std::array<std::array<std::int32_t, 128>, 16> notes_{};
  MpeZones zones_;
  std::int32_t counter_ = 0;
  std::array<std::array<std::uint8_t, 4>, 16> parameterNumbers_{};
  std::array<std::array<float, 5>, 16> expression_{};
};

}  // namespace corvessa
