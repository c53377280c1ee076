#pragma once

#include <corvessa/model/ParameterTypes.h>

#include <boost/shared_ptr.hpp>

#include <cmath>
#include <cstdint>
#include <typeinfo>

// Value mappers: convert a parameter's plain value to and from the normalised 0..1 scale and
// know its range. Immutable and shared (usually one static instance per kind); safe on any
// thread, the audio thread included. All arithmetic is single precision.
//
// `minimum` may exceed `maximum` (the scale then runs backwards); clamping always uses the
// smaller as the lower bound.
namespace corvessa {

class RawParameterMapper {
 public:
  virtual ~RawParameterMapper() = default;
  // The plain value clamped into the range, then normalised.
  virtual float rawToNormalized(ParameterRawData raw) const = 0;
  // Mapped back and clamped into the range.
  virtual void normalizedToRaw(float n, ParameterRawData& out) const = 0;
  virtual float rawToNormalizedUnclamped(ParameterRawData raw) const = 0;
  virtual void normalizedToRawUnclamped(float n, ParameterRawData& out) const = 0;
  virtual const std::type_info& getValueType() const = 0;
  virtual double rawToDouble(ParameterRawData raw) const = 0;
  // Float by ordinary conversion; int by truncation toward zero.
  virtual void doubleToRaw(double v, ParameterRawData& out) const = 0;
  virtual double getMinimum() const = 0;
  virtual double getMaximum() const = 0;
  // 0 for continuous mappers, maximum - minimum for integer ones.
  virtual int getStepCount() const = 0;
};

namespace detail {
template <typename T> T fromRaw(ParameterRawData raw);
template <> inline float fromRaw<float>(ParameterRawData raw) { return raw.asFloat(); }
template <> inline std::int32_t fromRaw<std::int32_t>(ParameterRawData raw) { return raw.asInt(); }
inline ParameterRawData toRaw(float v) { return ParameterRawData::fromFloat(v); }
inline ParameterRawData toRaw(std::int32_t v) { return ParameterRawData::fromInt(v); }

// Clamps into [min(a, b), max(a, b)]; the lower bound first, so a NaN ends at the upper bound.
inline float clampToRange(float v, float a, float b) {
  const float lo = a < b ? a : b, hi = a < b ? b : a;
  const float t = (lo > v) ? lo : v;  // NaN passes through here ...
  return (t < hi) ? t : hi;           // ... and becomes hi here
}
inline std::int32_t clampToRange(std::int32_t v, std::int32_t a, std::int32_t b) {
  const std::int32_t lo = a < b ? a : b, hi = a < b ? b : a;
  return v < lo ? lo : (v > hi ? hi : v);
}

// A normalised value brought into 0..1 before any mapping: a host may send anything (1e30, an
// infinity). NaN passes, for the range clamp to decide.
inline float clampUnit(float n) { return n < 0.0f ? 0.0f : (n > 1.0f ? 1.0f : n); }

// Converting a floating value the target type cannot hold is undefined: these saturate instead
// (NaN becomes 0). Truncation toward zero otherwise, as a plain conversion.
inline std::int32_t saturatingInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}
inline float saturatingFloat(double v) {
  constexpr double kMax = 3.4028234663852886e38;
  return v > kMax ? static_cast<float>(kMax) : (v < -kMax ? static_cast<float>(-kMax) : static_cast<float>(v));
}
template <typename T> T fromDouble(double v);
template <> inline float fromDouble<float>(double v) { return saturatingFloat(v); }
template <> inline std::int32_t fromDouble<std::int32_t>(double v) { return saturatingInt(v); }
}  // namespace detail

template <typename T>
class ParameterMapper : public RawParameterMapper {
 public:
  using ValueType = T;
  ParameterMapper(T minimum, T maximum) : minimum(minimum), maximum(maximum) {}

  virtual float toNormalized(T v) const = 0;
  virtual T fromNormalized(float n) const = 0;

  T clamp(T v) const { return detail::clampToRange(v, minimum, maximum); }

  float rawToNormalized(ParameterRawData raw) const override { return toNormalized(clamp(detail::fromRaw<T>(raw))); }
  // Every mapper brings the value into 0..1 before converting it: a host or a state can hand in
  // anything, and outside 0..1 the curved mappers overflow or give NaN, which no clamp of the
  // result can mend.
  void normalizedToRaw(float n, ParameterRawData& out) const override {
    out = detail::toRaw(clamp(fromNormalized(detail::clampUnit(n))));
  }
  float rawToNormalizedUnclamped(ParameterRawData raw) const override { return toNormalized(detail::fromRaw<T>(raw)); }
  void normalizedToRawUnclamped(float n, ParameterRawData& out) const override { out = detail::toRaw(fromNormalized(n)); }
  const std::type_info& getValueType() const override { return typeid(T); }
  double rawToDouble(ParameterRawData raw) const override { return static_cast<double>(detail::fromRaw<T>(raw)); }
  void doubleToRaw(double v, ParameterRawData& out) const override { out = detail::toRaw(detail::fromDouble<T>(v)); }
  double getMinimum() const override { return static_cast<double>(minimum); }
  double getMaximum() const override { return static_cast<double>(maximum); }

  const T minimum;
  const T maximum;
};

template <typename T> class LinearMapper;

template <>
class LinearMapper<float> : public ParameterMapper<float> {
 public:
  LinearMapper(float minimum, float maximum) : ParameterMapper(minimum, maximum) {}
  float toNormalized(float v) const override { return (v - minimum) / (maximum - minimum); }
  float fromNormalized(float n) const override { return n * (maximum - minimum) + minimum; }
  int getStepCount() const override { return 0; }
};

template <>
class LinearMapper<std::int32_t> : public ParameterMapper<std::int32_t> {
 public:
  LinearMapper(std::int32_t minimum, std::int32_t maximum) : ParameterMapper(minimum, maximum) {}
  float toNormalized(std::int32_t v) const override {
    return static_cast<float>(v - minimum) / static_cast<float>(maximum - minimum);
  }
  // Also safe for values far outside 0..1 (the unclamped forms pass them on): the step is
  // converted saturating, and the sum is formed wide.
  std::int32_t fromNormalized(float n) const override {
    const float step = static_cast<float>(maximum - minimum) * n + 0.5f;
    return detail::saturatingInt(static_cast<double>(minimum) + static_cast<double>(detail::saturatingInt(step)));
  }
  int getStepCount() const override { return maximum - minimum; }
};

template <typename T> class ExponentialMapper;

template <>
class ExponentialMapper<float> : public ParameterMapper<float> {
 public:
  ExponentialMapper(float minimum, float maximum, float offset = 0.0f)
      : ParameterMapper(minimum, maximum),
        logMinimum(std::log(minimum + offset)),
        logMaximum(std::log(maximum + offset)),
        offset(offset) {}
  // With the logarithms given: a mapper whose constants were stored keeps its exact mapping.
  ExponentialMapper(float minimum, float maximum, float logMinimum, float logMaximum, float offset)
      : ParameterMapper(minimum, maximum), logMinimum(logMinimum), logMaximum(logMaximum), offset(offset) {}
  float toNormalized(float v) const override { return (std::log(v + offset) - logMinimum) / (logMaximum - logMinimum); }
  float fromNormalized(float n) const override { return std::exp(n * (logMaximum - logMinimum) + logMinimum) - offset; }
  int getStepCount() const override { return 0; }

  const float logMinimum, logMaximum, offset;
};

template <typename T> class PowMapper;

template <>
class PowMapper<float> : public ParameterMapper<float> {
 public:
  PowMapper(float minimum, float maximum, float exponent) : ParameterMapper(minimum, maximum), exponent(exponent) {}
  float toNormalized(float v) const override { return std::pow((v - minimum) / (maximum - minimum), 1.0f / exponent); }
  float fromNormalized(float n) const override { return std::pow(n, exponent) * (maximum - minimum) + minimum; }
  int getStepCount() const override { return 0; }

  const float exponent;
};

// Logarithmic over the top factor of 1024 below `maximum`, and below that a straight line from
// 0 that meets the logarithmic part with equal value and slope.
template <typename T> class LinExpMapper;

template <>
class LinExpMapper<float> : public ParameterMapper<float> {
 public:
  LinExpMapper(float minimum, float maximum);
  float toNormalized(float v) const override {
    return v > linearTop ? (std::log(v) - logLow) / (logHigh - logLow) : v / slope;
  }
  float fromNormalized(float n) const override {
    return n > normalizedTop ? std::exp((logHigh - logLow) * n + logLow) : n * slope;
  }
  int getStepCount() const override { return 0; }

  float linearTop, slope, normalizedTop, logLow, logHigh;
};

class BoolMapper : public LinearMapper<std::int32_t> {
 public:
  BoolMapper() : LinearMapper(0, 1) {}
};

// Enumerations name their value count in EnumTraits<E>::count (or as E::Count).
template <typename E>
struct EnumTraits {
  static constexpr std::int32_t count = static_cast<std::int32_t>(E::Count);
};

template <typename E>
class EnumMapper : public LinearMapper<std::int32_t> {
 public:
  EnumMapper() : LinearMapper(0, EnumTraits<E>::count - 1) {}
};

// Shared instances of the mappers the standard sub-models use.
namespace mappers {
const boost::shared_ptr<const BoolMapper>& boolMapper();
}  // namespace mappers

}  // namespace corvessa
