/*
 * Binds the comb's four parameters to their ranges, texts and defaults in one static table, which
 * the editor model and the DSP model both apply on construction, so the two agree on indices and
 * order. The audio code then reads the values by those indices. Statics of one file are
 * initialised from top to bottom, so the mappers and formatters have to stand above the table, and
 * the table and identity above the registration that ends the file.
 */
#include "CombFilter.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::combfilter {

namespace {

using namespace effects;
using M = CombFilterEditorModel;

// Ten octaves, 20 x 2^10 = 20480, so the normalised midpoint is 20 x 2^5 = 640 Hz.
const boost::shared_ptr<const ExponentialMapper<float>> kCutoffMapper(new ExponentialMapper<float>(20.0f, 20480.0f));
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const BoolMapper> kPolarityMapper(new BoolMapper());
const boost::shared_ptr<const BoolMapper> kStereoMapper(new BoolMapper());
const boost::shared_ptr<const HzFormatter<float>> kCutoffFormatter(new HzFormatter<float>(false));
// The first text belongs to 1: "Minus" is the value for which the DSP negates the gain.
const boost::shared_ptr<const BoolFormatter> kPolarityFormatter(new BoolFormatter(L"Minus", L"Plus"));
const boost::shared_ptr<const BoolFormatter> kStereoFormatter(new BoolFormatter(L"On", L"Off"));

const ParameterTable kTable({kModelVersion, 1012, 1030, 1038, 1039}, kEnabledFirstOrder, {
    knob<&M::cutoff>(CutoffParameter, L"Cutoff", 440.0f, kCutoffMapper, kCutoffFormatter,
                     L"Cutoff setting for the filter, the distance between each peak."),
    knob<&M::mix>(MixParameter, L"Mix", 1.0f, kMixMapper, formatters::percent(), kMixDescription).ownUnitsModulation(),
    choice<&M::polarity>(PolarityParameter, L"Polarity", 0, kPolarityMapper, kPolarityFormatter,
                         L"The polarity setting swaps troughs for peaks and vice versa, with the plus setting having a "
                         L"peak at 0 Hz, and the minus setting a trough at 0 Hz."),
    choice<&M::stereo>(StereoParameter, L"Stereo", 0, kStereoMapper, kStereoFormatter,
                       L"The stereo setting flips the polarity setting for the right channel, allowing the the comb "
                       L"filter to be used for mono compatible stereo widening."),
});

// Class identifier bytes 80 b9 fc 5b 2c 40 01 00 e8 ba b7 00 ae 3f 3a 00, as little-endian words.
const EffectIdentity kIdentity{
    L"qncf", L"Comb Filter", L"qRn Comb Filter", kModelVersion, 4, 0xFF008E42u, 0,
    {0x5BFCB980u, 0x0001402Cu, 0x00B7BAE8u, 0x003A3FAEu}};

}  // namespace

void getCombFilterDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

CombFilterEditorModel::CombFilterEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // Runs in the body, once the parameter members that the table reaches through member pointers
  // exist.
  finishEffect(kTable);
}

CombFilterDspModel::CombFilterDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerCombFilter() {
  // The local static makes repeated calls register once and return the first result.
  static const bool registered = registerEffect<CombFilterUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerCombFilter();
}  // namespace

}  // namespace corvessa::combfilter
