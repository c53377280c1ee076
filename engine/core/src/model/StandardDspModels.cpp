/*
 * Fills the parameter records of three DSP models with their starting value, mapper and flags. The
 * mappers are function-local statics shared by the models, so records can hold plain pointers to
 * them without owning them. The constructors pass their records to setUp, which derives the
 * normalized values from the initial one.
 */
#include <corvessa/model/StandardDspModels.h>

#include <stdexcept>

namespace corvessa {


namespace dspmappers {

// Ranges are matched exactly, so only the four pairs tested below work. A new range needs its own
// static mapper and its own test: linear(0, 100) gives m0100, while linear(0, 50) throws.
const RawParameterMapper& linear(float minimum, float maximum) {
  static const LinearMapper<float> m11(-1.0f, 1.0f), m0100(0.0f, 100.0f), m01(0.0f, 1.0f),
      rate(0.0f, 1048576.0f);
  if (minimum == -1.0f && maximum == 1.0f) return m11;
  if (minimum == 0.0f && maximum == 100.0f) return m0100;
  if (minimum == 0.0f && maximum == 1.0f) return m01;
  if (minimum == 0.0f && maximum == 1048576.0f) return rate;
  throw std::invalid_argument("dspmappers::linear: range not provided");
}

const RawParameterMapper& boolean() {
  static const BoolMapper m;
  return m;
}

const RawParameterMapper& integer(std::int32_t minimum, std::int32_t maximum) {
  static const LinearMapper<std::int32_t> voices(0, 128), samples(0, 1048576);
  if (minimum == 0 && maximum == 128) return voices;
  if (minimum == 0 && maximum == 1048576) return samples;
  throw std::invalid_argument("dspmappers::integer: range not provided");
}

}  // namespace dspmappers

namespace {

void setUp(DspParameter& p, const RawParameterMapper* mapper, ParameterRawData initial, bool smoothed, bool modulatable) {
  p.mapper = mapper;
  p.value = initial;
  p.baseValue = initial;
  p.smoothed = smoothed;
  p.modulatable = modulatable;
  // Without a mapper there is no range to map into, so the normalized pair is left as it was.
  if (mapper != nullptr) {
    p.normalized = p.normalizedBase = mapper->rawToNormalized(initial);
  }
}

}  // namespace

ModulationDspModel::ModulationDspModel() {
  setUp(records_[Source], nullptr, {}, false, false);
  setUp(records_[Target], nullptr, {}, false, false);
  // Mapper and initial value must agree on the type held in the raw bits: fromFloat goes with
  // linear, fromInt with boolean or integer.
  setUp(records_[Amount], &dspmappers::linear(-1, 1), ParameterRawData::fromFloat(0), true, true);
  setUp(records_[Multiplier], &dspmappers::linear(0, 100), ParameterRawData::fromFloat(1), true, false);
  setUp(records_[Curve], &dspmappers::linear(-1, 1), ParameterRawData::fromFloat(0), true, false);
  setUp(records_[Enabled], &dspmappers::boolean(), ParameterRawData::fromInt(1), false, false);
}

GlobalsDspModel::GlobalsDspModel() {
  // The loop has to run first: it gives every record an empty value and no mapper, and the two
  // calls after it overwrite their own records.
  for (auto& p : records_) setUp(p, nullptr, {}, false, false);
  setUp(records_[ModulationSourceMaxedOut], &dspmappers::boolean(), ParameterRawData::fromInt(0), false, false);
  setUp(records_[MonoLegato], &dspmappers::boolean(), ParameterRawData::fromInt(0), false, false);
}

DefaultsDspModel::DefaultsDspModel() {
  const auto& b = dspmappers::boolean();
  setUp(records_[Enabled], &b, ParameterRawData::fromInt(1), false, true);
  // Starts at integer 1 but has no mapper, so no normalized value is derived from it.
  setUp(records_[Reserved], nullptr, ParameterRawData::fromInt(1), false, false);
  setUp(records_[Minimized], &b, ParameterRawData::fromInt(0), false, false);
  setUp(records_[UseLowPrecisionLogicWorkaround], &b, ParameterRawData::fromInt(0), false, false);
  setUp(records_[LockedLevel0], &b, ParameterRawData::fromInt(0), false, false);
  setUp(records_[Locked], &b, ParameterRawData::fromInt(0), false, false);
  setUp(records_[ParentGroup], nullptr, ParameterRawData::fromInt(0), false, false);
  // This is the one smoothed record of the model and the one holding a float; the counts and
  // offsets after it are integers and change in steps.
  setUp(records_[SampleRate], &dspmappers::linear(0, 1048576), ParameterRawData::fromFloat(0), true, false);
  setUp(records_[VoiceCount], &dspmappers::integer(0, 128), ParameterRawData::fromInt(0), false, false);
  setUp(records_[Latency], &dspmappers::integer(0, 1048576), ParameterRawData::fromInt(0), false, false);
  setUp(records_[GlobalTimeOffset], &dspmappers::integer(0, 1048576), ParameterRawData::fromInt(0), false, false);
}

}  // namespace corvessa
