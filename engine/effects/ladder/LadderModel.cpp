// The Ladder Filter's model: parameters, texts, state order, descriptor and registration.
#include "Ladder.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::ladder {

namespace {

using namespace effects;
using M = LadderEditorModel;

// 20 to 20480 Hz is a factor of 1024, ten octaves, so the middle of the knob is 640 Hz. The next
// two numbers are the natural logarithms of the ends and must change with them.
const boost::shared_ptr<const ExponentialMapper<float>> kCutoffMapper(
    new ExponentialMapper<float>(20.0f, 20480.0f, 2.9957323f, 9.927204f, 0.0f));
const boost::shared_ptr<const LinearMapper<float>> kResonanceMapper(new LinearMapper<float>(0.0f, 1.0f));
// The value is a linear gain shown in decibels: 1 is 0 dB and 177.82794 is 45 dB, which puts the
// middle of the knob at 22.5 dB. As above, the logarithms belong to the ends.
const boost::shared_ptr<const ExponentialMapper<float>> kDriveMapper(
    new ExponentialMapper<float>(1.0f, 177.82794f, 0.0f, 5.1808167f, 0.0f));
const boost::shared_ptr<const LinearMapper<float>> kBiasMapper(new LinearMapper<float>(-1.0f, 1.0f));
using TopologyMapper = EnumMapper<LadderConstants::Topology>;
const boost::shared_ptr<const TopologyMapper> kTopologyMapper(new TopologyMapper());
// The texts follow the enum's order, Transistor then Diode, so a new topology needs its text at
// the same position.
const boost::shared_ptr<const EnumFormatter<LadderConstants::Topology>> kTopologyFormatter(
    new EnumFormatter<LadderConstants::Topology>({L"Transistor", L"Diode"}));
// The text for true comes first.
const boost::shared_ptr<const BoolFormatter> kOnOff(new BoolFormatter(L"On", L"Off"));
const boost::shared_ptr<const PercentFormatter<float>> kPercent(new PercentFormatter<float>(0, true));

// The four continuous records take modulation but no glide of their own: the ladder already ramps
// them across each block, and a second glide here would stretch a step over two blocks.
const ParameterTable kTable({kModelVersion, 1003, 1021, 1029, 1030}, kOwnFirstReservedOrder, {
    knob<&M::cutoff>(Cutoff, L"Cutoff", 440.0f, kCutoffMapper, formatters::hz(), L"The filter cutoff frequency.")
        .plainRecord(),
    knob<&M::resonance>(Resonance, L"Resonance", 0.0f, kResonanceMapper, kPercent,
                        L"Adjusts filter resonance at the cutoff frequency.")
        .ownUnitsModulation()
        .plainRecord(),
    knob<&M::drive>(Drive, L"Drive", 1.0f, kDriveMapper, formatters::db(),
                    L"Simulates overdrive of the components in analog mode.")
        .plainRecord(),
    knob<&M::bias>(Bias, L"Bias", 0.0f, kBiasMapper, kPercent, L"Simulates bias voltage over the components in analog mode.")
        .ownUnitsModulation()
        .plainRecord(),
    choice<&M::topology>(Topology, L"Topology", LadderConstants::Transistor, kTopologyMapper, kTopologyFormatter,
                         L"Selects between transistor ladder and diode ladder filter toplogies.")
        .fixed(),
    choice<&M::saturate>(Saturate, L"Saturate", 0, mappers::boolMapper(), kOnOff,
                         L"Simulate saturation of electronic components in the filter.")
        .fixed(),
}, kEnabledHostLast);

const EffectIdentity kIdentity{
    L"qnla", L"Ladder Filter", L"qRn Ladder Filter", kModelVersion, 4, 0xFFB40D66u, 0,
    {0x716E6C61u, 0x4C616464u, 0x65724669u, 0x00020100u}};

}  // namespace

// The host kind is ignored, so every host gets the same descriptor.
void getLadderDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

LadderEditorModel::LadderEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // The table reaches the parameters through pointers to member, so it can only be applied after
  // they are constructed.
  finishEffect(kTable);
}

// This model has no named members; processing reads its values by the Own indexes. It uses the
// editor model's table, which keeps both sides on the same order and defaults.
LadderDspModel::LadderDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerLadder() {
  // The static local makes registration happen once, whether the call comes from the initialiser
  // below or from other code.
  static const bool registered = registerEffect<LadderUnit>();
  return registered;
}

namespace {
// This has to stay below the table and identity, which are initialised first because they come
// earlier in the file.
const bool kRegistered = registerLadder();
}  // namespace

}  // namespace corvessa::ladder
