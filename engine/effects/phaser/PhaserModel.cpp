// The Phaser's model: parameters, texts, state order, descriptor and registration.
#include "Phaser.h"

#include <corvessa/effects/ParameterTable.h>

#include <algorithm>
#include <cmath>

namespace corvessa::phaser {

namespace {

using namespace effects;
using M = PhaserEditorModel;

// The top of 7 matches kMaxStages, where processAudio clamps the order, so raising it here alone
// would add settings that sound the same.
const boost::shared_ptr<const LinearMapper<std::int32_t>> kOrderMapper(new LinearMapper<std::int32_t>(1, 7));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kOrderFormatter(
    new RawFormatter<std::int32_t>(false, false, 3, L""));
// phaserFrequency reads this mapper's logarithmic bounds too, so changing the range also moves the
// sweep.
const boost::shared_ptr<const ExponentialMapper<float>> kCutoffMapper(new ExponentialMapper<float>(40.0f, 10000.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kRateMapper(new ExponentialMapper<float>(0.05f, 6.0f));
const boost::shared_ptr<const HzFormatter<float>> kHzFormatter(new HzFormatter<float>(false));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PercentFormatter<float>> kPercentFormatter(new PercentFormatter<float>(0, true));

// Both models are finished from this one table, and the Own index in each entry is what the DSP
// reads the value by. The four linearly mapped parameters modulate in their own units; Cutoff and
// Rate, on exponential mappers, do not.
const ParameterTable kTable({kModelVersion, 1011, 1029, 1037, 1038}, kEnabledFirstOrder, {
    choice<&M::order>(Order, L"Order", 3, kOrderMapper, kOrderFormatter,
                      L"A higher order setting will increase the order of the filters used by the phaser, creating a "
                      L"more pronounced effect with more peaks and troughs.")
        .fixed().ownUnitsModulation(),
    knob<&M::cutoff>(Cutoff, L"Cutoff", 500.0f, kCutoffMapper, kHzFormatter,
                     L"Sets the cutoff of the filters in the phaser, moving the peaks and troughs in the audio "
                     L"spectrum."),
    knob<&M::depth>(Depth, L"Depth", 0.5f, kUnitMapper, kPercentFormatter, L"Adjusts the depth of modulation of the cutoff.")
        .ownUnitsModulation(),
    knob<&M::rate>(Rate, L"Rate", 0.6f, kRateMapper, kHzFormatter, L"Adjusts the rate of modulation of the cutoff."),
    knob<&M::spread>(Spread, L"Spread", 0.5f, kUnitMapper, kPercentFormatter,
                     L"Adds a phase offset for the cutoff modulation between the left and right channels, for a "
                     L"stereo widening effect.")
        .ownUnitsModulation(),
    knob<&M::mix>(Mix, L"Mix", 1.0f, kUnitMapper, kPercentFormatter, kMixDescription).ownUnitsModulation(),
});

// Class identifier bytes d3 45 b2 38 52 49 41 00 bf a9 ac 00 28 c8 84 00, as little-endian words.
const EffectIdentity kIdentity{
    L"qnph", L"Phaser", L"qRn Phaser", kModelVersion, 5, 0xFF8955B7u, 0,
    {0x38B245D3u, 0x00414952u, 0x00ACA9BFu, 0x0084C828u}};

}  // namespace

void getPhaserDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

// Works out to 40 x 250^x: 0 gives 40 Hz, 0.5 about 632 Hz and 1 gives 10 kHz. The result is
// always above zero, so only the top needs a limit, which keeps the filter design below half the
// sample rate.
float phaserFrequency(float x, float sampleRate) {
  const float f = std::exp(x * (kCutoffMapper->logMaximum - kCutoffMapper->logMinimum) + kCutoffMapper->logMinimum);
  return std::min(f, 0.49f * sampleRate);
}

PhaserEditorModel::PhaserEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  finishEffect(kTable);
}

// kOwnParameters is the value of the Gto enumerator, 6, so a new parameter of the effect's own has
// to go before Gto in the enum.
PhaserDspModel::PhaserDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

// The local static registers once; later calls, such as the one in the tests, return the stored
// result.
bool registerPhaser() {
  static const bool registered = registerEffect<PhaserUnit>();
  return registered;
}

namespace {
// Registers during static initialisation. It has to stay below the mappers, kTable and kIdentity,
// because objects in one source file are initialised in the order they are defined.
const bool kRegistered = registerPhaser();
}  // namespace

}  // namespace corvessa::phaser
