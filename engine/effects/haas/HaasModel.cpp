// Haas's model: parameters, texts, state order, descriptor and registration.
#include "Haas.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::haas {

namespace {

using namespace effects;
using M = HaasEditorModel;

const boost::shared_ptr<const BoolMapper> kChannelMapper(new BoolMapper());
const boost::shared_ptr<const BoolFormatter> kChannelFormatter(new BoolFormatter(L"Right", L"Left"));
// Both ends are seconds. The scale is exponential, so equal knob steps multiply the time by equal
// factors: the middle of 0.0001 to 0.1 is their geometric mean, about 0.00316 s. The lower end has
// to stay above zero for that.
const boost::shared_ptr<const ExponentialMapper<float>> kDelayMapper(new ExponentialMapper<float>(0.0001f, 0.1f));

const ParameterTable kTable({kModelVersion, 1011, 1029, 1037, 1038}, kEnabledFirstOrder, {
    choice<&M::channel>(Channel, L"Channel", 1, kChannelMapper, kChannelFormatter, L"Which channel to delay."),
    knob<&M::delay>(Delay, L"Delay", 0.005f, kDelayMapper, formatters::ms(), L"The delay time."),
});

// Class identifier bytes 3c 50 f3 74 4e 4d b2 00 31 6c 0a 00 95 75 d5 00, as little-endian words.
const EffectIdentity kIdentity{
    L"qnha", L"Haas", L"qRn Haas", kModelVersion, 7, 0xFF3D8C30u, 0,
    {0x74F3503Cu, 0x00B24D4Eu, 0x000A6C31u, 0x00D57595u}};

}  // namespace

void getHaasDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

HaasEditorModel::HaasEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // The table names channel and delay by pointer to member, so it is applied in the body, once
  // both members exist.
  finishEffect(kTable);
}

HaasDspModel::HaasDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerHaas() {
  static const bool registered = registerEffect<HaasUnit>();
  return registered;
}

namespace {
// Initialisers in one source file run from top to bottom, so the table and identity above are
// built before this registers the unit.
const bool kRegistered = registerHaas();
}  // namespace

}  // namespace corvessa::haas
