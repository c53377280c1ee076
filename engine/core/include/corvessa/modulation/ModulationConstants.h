#pragma once

#include <corvessa/dsp/ModulatorDsp.h>
#include <corvessa/model/Mappers.h>

#include <cstdint>

// The enumerations of the modulation system's settings. Each is stored as an int32; its
// formatter shows the display text and reads a text back by the first key (in value order) that
// begins with it.
namespace corvessa {

template <>
struct EnumTraits<ModulatorConstants::ModulatorType> {
  static constexpr std::int32_t count = 23;
};

struct GlobalsConstants {
  enum class RangeMode : std::int32_t { Unipolar = 0, Bipolar = 1, Inverted = 2, Count };
};

struct RandomConstants {
  enum class VoiceMode : std::int32_t { Unison = 0, Independent = 1, Count };
};

struct CurveLoopConstants {
  enum class Mode : std::int32_t { Off = 0, Infinite = 1, Sustain = 2, ForwardReverse = 3, Reverse = 4, Count };
};

struct TriggerConstants {
  enum class TriggerMode : std::int32_t { Never = 0, Legato = 1, NoteOn = 2, Auto = 3, Count };
  enum class VoiceMode : std::int32_t { ZeroPhase = 0, GlobalPhase = 1, Count };
};

struct VelocityConstants {
  enum class VelocityMode : std::int32_t { Strike = 0, Release = 1, Both = 2, Count };
};

struct RateConstants {
  enum class SyncMode : std::int32_t { Free = 0, Sync = 1, Count };
  enum class SyncDenominator : std::int32_t {
    Quarter = 0,
    QuarterTriplet = 1,
    Eighth = 2,
    EighthTriplet = 3,
    Sixteenth = 4,
    SixteenthTriplet = 5,
    ThirtySecond = 6,
    Count
  };
  // The note length in beats (a beat is a quarter note); 1 outside the enumeration.
  static float beatValue(std::int32_t denominator);
};

struct ReferenceConstants {
  enum class Mode : std::int32_t { Off = 0, Sidechain = 1, Stored = 2, Count };
};

}  // namespace corvessa
