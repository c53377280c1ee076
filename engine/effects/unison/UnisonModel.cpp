// The Ensemble's model: parameters, state order, descriptor and registration.
#include "Unison.h"

namespace corvessa::unison {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 0, 0, 1003, 1004});
const VersionRanges kMotionRanges{{1001, kModelVersion, 2}};  // stored from 1001 on

const boost::shared_ptr<const LinearMapper<std::int32_t>> kVoicesMapper(new LinearMapper<std::int32_t>(2, 16));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kVoicesFormatter(
    new RawFormatter<std::int32_t>(false, false, 3, L"voices"));
const boost::shared_ptr<const EnumMapper<UnisonConstants::Motion>> kMotionMapper(new EnumMapper<UnisonConstants::Motion>());
const boost::shared_ptr<const EnumFormatter<UnisonConstants::Motion>> kMotionFormatter(
    new EnumFormatter<UnisonConstants::Motion>({L"Random", L"Symmetric", L"Sine"}));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.own(Voices, kRanges.stored)
        .own(Detune, Mix, kRanges.stored)
        .globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Multiplier);
    for (int d = DefaultsDspModel::Enabled; d <= DefaultsDspModel::UseLowPrecisionLogicWorkaround; ++d) f.defaults(d);
    f.own(MotionParameter, kMotionRanges)
        .defaults(DefaultsDspModel::LockedLevel0)
        .globals(GlobalsDspModel::ModulationSourceMaxedOut)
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
    L"qnun", L"Ensemble", L"qRn Ensemble", kModelVersion, 5, 0xFF316283u, 0,
    {0x716E756Eu, 0x456E7365u, 0x6D626C65u, 0x00020100u}};

void initSound(FloatParameter& p, const std::wstring& name, float value, const std::wstring& description) {
  effects::initUserParameter(p, name, value, kUnitMapper, formatters::percent(), description);
  p.ownUnitsModulation = true;
}

}  // namespace

void getUnisonDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

UnisonEditorModel::UnisonEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  voices.init(L"Voices", 8, kVoicesMapper, kVoicesFormatter, false, L"Sets the number of unison voices.", false, 1, 2, true,
              true);
  voices.ownUnitsModulation = true;
  motion.init(L"Motion", UnisonConstants::Random, kMotionMapper, kMotionFormatter, false,
              L"Selects the pattern in which the voices are modulated.", false, 1, 2, true, true);
  initSound(detune, L"Detune", 0.0f, L"Detunes unison voices by modulating their time delay.");
  initSound(spread, L"Spread", 0.0f, L"Adds stereo width by panning unison voices left and right.");
  initSound(mix, L"Mix", 1.0f,
            L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal through.");
  finishEffect({&voices, &motion, &detune, &spread, &mix},
               {&voices, &detune, &spread, &mix, &defaultsModel.enabled, &motion}, layout());
}

UnisonDspModel::UnisonDspModel() : EffectDspModel(kOwnParameters) {
  initIntRecord(Voices, *kVoicesMapper, 8, false);
  initIntRecord(MotionParameter, *kMotionMapper, UnisonConstants::Random, false);
  initUserRecord(Detune, *kUnitMapper, 0.0f);
  initUserRecord(Spread, *kUnitMapper, 0.0f);
  initUserRecord(Mix, *kUnitMapper, 1.0f);
  finishEffect(layout());
}

bool registerUnison() {
  static const bool registered = effects::registerEffect<UnisonUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerUnison();
}  // namespace

}  // namespace corvessa::unison
