// The Transient Shaper's model: parameters, the "Sidechain" slot, state order, descriptor,
// controller and registration.
#include "TransientShaper.h"

#include <stdexcept>

namespace corvessa::transientshaper {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

// Built at load, before any factory runs; immutable and shared by every instance.
const StandardRanges kRanges({kModelVersion, 1001, 1019, 1027, 1028});

const boost::shared_ptr<const LinearMapper<float>> kAmountMapper(new LinearMapper<float>(-1.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kSpeedMapper(
    new ExponentialMapper<float>(0.2f, 5.0f, -1.6094379f, 1.6094379f, 0.0f));
const boost::shared_ptr<const PercentFormatter<float>> kPercent(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const BoolFormatter> kOnOff(new BoolFormatter(L"On", L"Off"));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.own(Attack, Clip, kRanges.stored)
        .own(TransientMeter, SustainMeter, kRanges.none)
        .globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Multiplier);
    for (int d = DefaultsDspModel::Enabled; d <= DefaultsDspModel::LockedLevel0; ++d) f.defaults(d);
    f.globals(GlobalsDspModel::ModulationSourceMaxedOut)
        .defaults(DefaultsDspModel::Locked)
        .slots(ModulationDspModel::Curve, ModulationDspModel::Enabled)
        .defaults(DefaultsDspModel::ParentGroup)
        .globals(GlobalsDspModel::HighlightedModulationAuxSource)
        .own(Gto, kRanges.none);
    for (int d = DefaultsDspModel::SampleRate; d <= DefaultsDspModel::GlobalTimeOffset; ++d) f.defaults(d);
    f.globals(GlobalsDspModel::MonoLegato);
    return f;
  }();
  return l;
}

const effects::EffectIdentity kIdentity{
    L"qntr", L"Transient Shaper", L"qRn Transient Shaper", kModelVersion, 2, 0xFF446799u, 2,
    {0x716E7472u, 0x5472616Eu, 0x53686170u, 0x00010000u}};

void initAmount(FloatParameter& p, const std::wstring& name, float value,
                boost::shared_ptr<const ParameterMapper<float>> mapper, bool ownUnits, const std::wstring& description) {
  effects::initUserParameter(p, name, value, std::move(mapper), kPercent, description);
  p.ownUnitsModulation = ownUnits;
}

}  // namespace

void getTransientShaperDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

TransientShaperEditorModel::TransientShaperEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  initAmount(attack, L"Attack", 0.0f, kAmountMapper, true, L"The amount of amplification or attenuation of the transient.");
  initAmount(pump, L"Pump", 0.0f, kUnitMapper, true,
             L"The amount of attenuation directly after the transient, emphasizing the transient without increasing "
             L"the level.");
  initAmount(sustain, L"Sustain", 0.0f, kAmountMapper, true,
             L"The amount of amplification or attenuation of the sustained sound.");
  initAmount(speed, L"Speed", 1.0f, kSpeedMapper, false,
             L"Higher values results in snappier transient modification, and lower values result in smoother curves.");
  clip.init(L"Clip", 0, mappers::boolMapper(), kOnOff, true, L"When enabled, the output signal is clipped to 0dB.",
            false, 1, 2, true, true);
  effects::initMeterParameter(transientMeter, L"Transient", 0.0f, kUnitMapper, kPercent, L"");
  effects::initMeterParameter(pumpMeter, L"Pump", 0.0f, kUnitMapper, kPercent, L"");
  effects::initMeterParameter(sustainMeter, L"Sustain", 0.0f, kUnitMapper, kPercent, L"");
  sidechain.setup(L"Sidechain", {{L"Off", -1, -1, true}}, 2);
  sidechain.setVersionRanges({{kFirstSidechainVersion, kModelVersion, 2}});
  std::vector<ParameterBase*> own{&attack, &pump, &sustain, &speed, &clip, &transientMeter, &pumpMeter, &sustainMeter};
  // The host automates the five amounts, then "Enabled".
  finishEffect(own, {&attack, &pump, &sustain, &speed, &clip, &defaultsModel.enabled}, layout());
}

TransientShaperDspModel::TransientShaperDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(Attack, *kAmountMapper, 0.0f);
  initUserRecord(Pump, *kUnitMapper, 0.0f);
  initUserRecord(Sustain, *kAmountMapper, 0.0f);
  initUserRecord(Speed, *kSpeedMapper, 1.0f);
  initIntRecord(Clip, *mappers::boolMapper(), 0, true);
  for (int meter : {TransientMeter, PumpMeter, SustainMeter}) initOutputRecord(meter, *kUnitMapper, 0.0f);
  sidechain.init();
  finishEffect(layout());
}

InputSourceDsp& TransientShaperDspModel::getInputSource(int index) {
  if (index != 0) throw std::out_of_range("the Transient Shaper has one input source");
  return sidechain;
}

TransientShaperController::TransientShaperController(boost::shared_ptr<TransientShaperEditorModel> model,
                                                     HostContext context)
    : Base(model, context) {
  const std::int32_t kind = context.kind;
  if (kind == HostVst2 || kind == HostVst3 || kind == HostAudioUnit || kind == HostAax) {
    const wchar_t* name = kind == HostAax ? L"Key Input" : L"INPUT 3+4";
    model_->sidechain.setAvailableSources(
        boost::shared_ptr<const InputSourceOptions>(new InputSourceOptions{{name, 0, 0, true}}));
  }
}

bool registerTransientShaper() {
  static const bool registered = effects::registerEffect<TransientShaperUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerTransientShaper();
}  // namespace

}  // namespace corvessa::transientshaper
