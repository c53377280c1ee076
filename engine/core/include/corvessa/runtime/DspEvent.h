#pragma once

#include <cstdint>

// The timed events the DSP side receives (through the block driver's event queue).
namespace corvessa {

enum class DspEventType : std::int32_t {
  None = 0,
  NoteOn = 1,
  NoteOff = 2,
  Controller = 3,       // 0..127 MIDI controllers, 128 pitch bend, 129 channel pressure
  NoteExpression = 4,
  AllNotesOff = 5,
  Reset = 6,
};

// Kinds of note expression, and the order of the five channel values a note on carries.
enum class NoteExpressionKind : std::int32_t { Pitch = 0, Pressure = 1, Brightness = 2, Volume = 3, Pan = 4 };

inline constexpr std::int32_t kPitchBendController = 128;
inline constexpr std::int32_t kChannelPressureController = 129;

// 40 bytes: type, sample offset in the block, then the payload of the type.
struct DspEvent {
  DspEventType type = DspEventType::None;
  std::int32_t offset = 0;
  union {
    struct {
      std::int32_t noteId;
      std::uint8_t key;
      float velocity;        // 0..1
      float expression[5];   // the channel's pitch, pressure, brightness, volume and pan
    } noteOn;
    struct {
      std::int32_t noteId;   // -1 when the key held no note
      std::uint8_t key;
      float velocity;
    } noteOff;
    struct {
      std::int32_t number;
      float value;
    } controller;
    struct {
      std::int32_t noteId;
      NoteExpressionKind kind;
      float value;
    } expression;
    std::uint8_t bytes[32];
  };

  DspEvent() : bytes{} {}
};
static_assert(sizeof(DspEvent) == 40, "DspEvent is a 40-byte record");

}  // namespace corvessa
