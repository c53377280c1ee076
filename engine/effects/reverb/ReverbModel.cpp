/*
 * Declares the reverb's parameters, their ranges and its identity, and registers the unit during
 * static initialization. One table finishes both the editor and the DSP model, so the indices that
 * processAudio reads through ownFloat match what the editor binds. The ranges also bound the DSP:
 * at "Size" 2 the longest line is about 0.2 s, inside the 0.25 s the rings reserve.
 */
#include "Reverb.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::reverb {

namespace {

using namespace effects;
using M = ReverbEditorModel;

// One mapper and one formatter per parameter, in the order of the parameters.
const boost::shared_ptr<const ExponentialMapper<float>> kSizeMapper(new ExponentialMapper<float>(0.5f, 2.0f));
const boost::shared_ptr<const PercentFormatter<float>> kSizeFormatter(new PercentFormatter<float>(0, true));
// The lower end must stay above zero, since compute divides by the decay. At "Size" 1 the lines
// average about 47 ms, so 3 s gives a gain per pass of 2^(-9.97 * 0.047 / 3), about 0.90.
const boost::shared_ptr<const ExponentialMapper<float>> kDecayMapper(new ExponentialMapper<float>(0.5f, 30.0f));
const boost::shared_ptr<const MsFormatter<float>> kDecayFormatter(new MsFormatter<float>());
// Scaled by the mean line time: 24 dB/s over 47 ms is a shelf of about -1.1 dB per pass.
const boost::shared_ptr<const LinearMapper<float>> kDampenMapper(new LinearMapper<float>(0.0f, 100.0f));
const boost::shared_ptr<const RawFormatter<float>> kDampenFormatter(new RawFormatter<float>(false, false, 1, L"dB/s"));
// 0 leaves both wet sides equal, 1 keeps each side to itself (mid + side = 2 yl), and 2 gives 3 yl
// - yr on the left.
const boost::shared_ptr<const LinearMapper<float>> kWidthMapper(new LinearMapper<float>(0.0f, 2.0f));
const boost::shared_ptr<const PercentFormatter<float>> kWidthFormatter(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PercentFormatter<float>> kMixFormatter(new PercentFormatter<float>(0, true));
// The wet taps are all odd lines, which get input directly only above 0. At 0 sound must cross an
// even line first, so at "Size" 1 it starts after about 31 ms instead of 18.
const boost::shared_ptr<const LinearMapper<float>> kEarlyMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PercentFormatter<float>> kEarlyFormatter(new PercentFormatter<float>(0, true));

constexpr auto kOrder = join(std::array{
    state::own(Place::Front),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Amount),
    state::defaults(DefaultsDspModel::Enabled),
    state::slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier),
}, kModulationTail);

// The host sees the six own parameters first and "Enabled" at index 6.
const ParameterTable kTable({kModelVersion, 1006, 1024, 1032, 1033}, kOrder, {
    knob<&M::size>(SizeParameter, L"Size", 1.0f, kSizeMapper, kSizeFormatter,
                   L"Adjust the size of the virtual room that reverb simulates. Ranges from closet to church."),
    knob<&M::decay>(DecayParameter, L"Decay", 3.0f, kDecayMapper, kDecayFormatter,
                    L"The reverberation time, i.e. the time it takes for the reverb to go silent after sound has "
                    L"passed through it."),
    knob<&M::dampen>(DampenParameter, L"Dampen", 24.0f, kDampenMapper, kDampenFormatter,
                     L"Adds damping to high frequencies so that they decay faster than low frequencies.")
        .ownUnitsModulation(),
    knob<&M::width>(WidthParameter, L"Width", 1.0f, kWidthMapper, kWidthFormatter,
                    L"Adjusts the stereo width of the reverb. At 100% the left and right channels are completely "
                    L"uncorrelated in the wet sound.")
        .ownUnitsModulation(),
    knob<&M::mix>(MixParameter, L"Mix", 1.0f, kMixMapper, kMixFormatter, kMixDescription).ownUnitsModulation(),
    knob<&M::early>(EarlyParameter, L"Early", 0.0f, kEarlyMapper, kEarlyFormatter,
                    L"Adjusts the balance between early and late reflections. A higher value will give a brighter "
                    L"and more responsive reverb.")
        .ownUnitsModulation(),
}, kEnabledHostLast);

// Class identifier bytes 7f c0 c6 57 16 42 65 00 2a 48 bf 00 7a fa 3a 00, as little-endian words.
const EffectIdentity kIdentity{
    L"qnrv", L"Reverb", L"qRn Reverb", kModelVersion, 7, 0xFFB566C4u, 0,
    {0x57C6C07Fu, 0x00654216u, 0x00BF482Au, 0x003AFA7Au}};

}  // namespace

void getReverbDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

ReverbEditorModel::ReverbEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // Runs in the body because the table reaches the six members by pointer, and they are
  // constructed by then.
  finishEffect(kTable);
}

ReverbDspModel::ReverbDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerReverb() {
  // The local static makes repeated calls return the first result without registering again.
  static const bool registered = registerEffect<ReverbUnit>();
  return registered;
}

namespace {
// Keep this below kTable and kIdentity: statics in one file initialize in order of definition.
const bool kRegistered = registerReverb();
}  // namespace

}  // namespace corvessa::reverb
