// The Transient Shaper's model: parameters, the "Sidechain" slot, state order, descriptor,
// controller and registration.
#include "TransientShaper.h"

#include <corvessa/effects/ParameterTable.h>

#include <stdexcept>

namespace corvessa::transientshaper {

namespace {

using namespace effects;
using M = TransientShaperEditorModel;

// Built at load, before any factory runs; immutable and shared by every instance.
const boost::shared_ptr<const LinearMapper<float>> kAmountMapper(new LinearMapper<float>(-1.0f, 1.0f));
// Pump has no negative half because it can only attenuate; the meters share this range, matching
// the clamping in publishMeters.
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
// The third and fourth arguments are the natural logarithms of 0.2 and 5. They lie symmetrically
// around 0, the logarithm of the default speed 1. The lower end also keeps Speed above zero, which
// matters because refreshTimes divides by it.
const boost::shared_ptr<const ExponentialMapper<float>> kSpeedMapper(
    new ExponentialMapper<float>(0.2f, 5.0f, -1.6094379f, 1.6094379f, 0.0f));
const boost::shared_ptr<const PercentFormatter<float>> kPercent(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const BoolFormatter> kOnOff(new BoolFormatter(L"On", L"Off"));

// The host automates the five amounts, then "Enabled".
const ParameterTable kTable({kModelVersion, 1001, 1019, 1027, 1028}, kOwnFirstReservedOrder, {
    knob<&M::attack>(Attack, L"Attack", 0.0f, kAmountMapper, kPercent,
                     L"The amount of amplification or attenuation of the transient.")
        .ownUnitsModulation(),
    knob<&M::pump>(Pump, L"Pump", 0.0f, kUnitMapper, kPercent,
                   L"The amount of attenuation directly after the transient, emphasizing the transient without "
                   L"increasing the level.")
        .ownUnitsModulation(),
    knob<&M::sustain>(Sustain, L"Sustain", 0.0f, kAmountMapper, kPercent,
                      L"The amount of amplification or attenuation of the sustained sound.")
        .ownUnitsModulation(),
    knob<&M::speed>(Speed, L"Speed", 1.0f, kSpeedMapper, kPercent,
                    L"Higher values results in snappier transient modification, and lower values result in smoother "
                    L"curves."),
    choice<&M::clip>(Clip, L"Clip", 0, mappers::boolMapper(), kOnOff, L"When enabled, the output signal is clipped to 0dB."),
    meter<&M::transientMeter>(TransientMeter, L"Transient", 0.0f, kUnitMapper, kPercent, L""),
    meter<&M::pumpMeter>(PumpMeter, L"Pump", 0.0f, kUnitMapper, kPercent, L""),
    meter<&M::sustainMeter>(SustainMeter, L"Sustain", 0.0f, kUnitMapper, kPercent, L""),
}, kEnabledHostLast);

const EffectIdentity kIdentity{
    L"qntr", L"Transient Shaper", L"qRn Transient Shaper", kModelVersion, 2, 0xFF446799u, 2,
    {0x716E7472u, 0x5472616Eu, 0x53686170u, 0x00010000u}};

}  // namespace

// The host kind is ignored: the descriptor is the same for every host, and only the controller's
// side input depends on the kind.
void getTransientShaperDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

TransientShaperEditorModel::TransientShaperEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // "Off" is the only source listed at construction; the controller adds the host's input later,
  // where there is one.
  sidechain.setup(L"Sidechain", {{L"Off", -1, -1, true}}, 2);
  // The range starts at 1002, so version 1001, the lowest number in kTable's list, lies outside
  // it.
  sidechain.setVersionRanges({{kFirstSidechainVersion, kModelVersion, 2}});
  finishEffect(kTable);
}

// Both models finish with the same kTable, whose rows carry the Own positions that the audio code
// passes to ownFloat, ownInt and publishOwn. A new row therefore needs its Own entry and a
// matching kOwnParameters.
TransientShaperDspModel::TransientShaperDspModel() : EffectDspModel(kOwnParameters) {
  sidechain.init();
  finishEffect(kTable);
}

InputSourceDsp& TransientShaperDspModel::getInputSource(int index) {
  // A reference cannot express "no such source", so a wrong index throws, whereas the editor
  // model's rawInputSourceSlot returns null.
  if (index != 0) throw std::out_of_range("the Transient Shaper has one input source");
  return sidechain;
}

TransientShaperController::TransientShaperController(boost::shared_ptr<TransientShaperEditorModel> model,
                                                     HostContext context)
    : Base(model, context) {
  const std::int32_t kind = context.kind;
  // For other host kinds nothing is set here, and the slot keeps the list from the model's
  // constructor.
  if (kind == HostVst2 || kind == HostVst3 || kind == HostAudioUnit || kind == HostAax) {
    const wchar_t* name = kind == HostAax ? L"Key Input" : L"INPUT 3+4";
    model_->sidechain.setAvailableSources(
        boost::shared_ptr<const InputSourceOptions>(new InputSourceOptions{{name, 0, 0, true}}));
  }
}

bool registerTransientShaper() {
  // The static local makes registration run once, however often this is called; later calls return
  // the first result.
  static const bool registered = registerEffect<TransientShaperUnit>();
  return registered;
}

namespace {
// Runs during static initialization. Within one source file that follows the order of definition,
// so this must stay below the mappers, kTable and kIdentity.
const bool kRegistered = registerTransientShaper();
}  // namespace

}  // namespace corvessa::transientshaper
