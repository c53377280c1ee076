// The Filter's model: parameters, texts, state order, descriptor and registration.
#include "Filter.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::filter {

namespace {

using namespace effects;
using M = FilterEditorModel;

// Chunks before 1040 have no "Slope"; reading one resets it to a single section.
const VersionRanges kSlopeRanges{{1040, kModelVersion, 2}};

using TypeMapper = EnumMapper<FilterConstants::Type>;
// The mappers and formatters stand before kTable because objects in one source file are
// initialised in the order they are written, and the table takes these pointers when it is built.
const boost::shared_ptr<const TypeMapper> kTypeMapper(new TypeMapper());
// The labels follow the order of FilterConstants::Type; a label out of place would name the wrong
// filter.
const boost::shared_ptr<const EnumFormatter<FilterConstants::Type>> kTypeFormatter(
    new EnumFormatter<FilterConstants::Type>(
        {L"Low pass", L"Band pass", L"High pass", L"Notch", L"Low shelf", L"Peak", L"High shelf"}));
// The third and fourth arguments are the natural logarithms of the limits, ln 20 = 2.9957 and ln
// 20480 = 9.9272, so they must change along with them. The same holds for the Q mapper below.
const boost::shared_ptr<const ExponentialMapper<float>> kCutoffMapper(
    new ExponentialMapper<float>(20.0f, 20480.0f, 2.9957323f, 9.927204f, 0.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kQMapper(
    new ExponentialMapper<float>(0.1f, 12.0f, -2.3025851f, 2.4849067f, 0.0f));
const boost::shared_ptr<const RawFormatter<float>> kQFormatter(new RawFormatter<float>(false, false, 3, L""));
const boost::shared_ptr<const LinearMapper<float>> kGainMapper(new LinearMapper<float>(-12.0f, 12.0f));
const boost::shared_ptr<const RawFormatter<float>> kGainFormatter(new RawFormatter<float>(true, false, 2, L"dB"));
// The upper limit goes with SvfCascade::kMaxSections: slope 6 means order 12, which is six
// sections.
const boost::shared_ptr<const LinearMapper<std::int32_t>> kSlopeMapper(new LinearMapper<std::int32_t>(1, 6));
const boost::shared_ptr<const SlopeFormatter> kSlopeFormatter(new SlopeFormatter());

// Both the editor and the DSP constructor finish from this one table, so the two sides take their
// parameters from the same rows.
const ParameterTable kTable({kModelVersion, 1013, 1031, 1039, 1041}, kEnabledFirstReservedOrder, {
    choice<&M::type>(Type, L"Type", FilterConstants::LowPass, kTypeMapper, kTypeFormatter,
                     L"The type of filter. Select between low pass, band pass, high pass, notch, low shelf, peak and "
                     L"high shelf filters.")
        .fixed(),
    knob<&M::cutoff>(Cutoff, L"Cutoff", 440.0f, kCutoffMapper, formatters::hz(), L"The filter cutoff frequency."),
    knob<&M::q>(Q, L"Q", 0.707f, kQMapper, kQFormatter,
                L"The filter Q setting. High values for Q will make the filter resonate at the cutoff frequency."),
    knob<&M::gain>(Gain, L"Gain", 0.0f, kGainMapper, kGainFormatter,
                   L"The gain value for the low shelf, peak and high shelf filter types.")
        .ownUnitsModulation(),
    choice<&M::slope>(Slope, L"Slope", 1, kSlopeMapper, kSlopeFormatter,
                      L"The slope of the filter cutoff, with 1x representing a classic 2-pole filter.")
        .fixed().ownUnitsModulation().at(Place::AfterLocked, kSlopeRanges),
});

const EffectIdentity kIdentity{
    L"qnfi", L"Filter", L"qRn Filter", kModelVersion, 4, 0xFFC6B428u, 0,
    {0x716E6669u, 0x46696C74u, 0x65722020u, 0x00020100u}};

}  // namespace

// The descriptor is the same for all host kinds, so the second argument is ignored.
void getFilterDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

std::wstring SlopeFormatter::format(std::int32_t v) const { return L"\u00D7 " + std::to_wstring(v); }

FilterEditorModel::FilterEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  finishEffect(kTable);
}

FilterDspModel::FilterDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

// Gives both models the same stream: the master DSP pushes into it, and the editor reads from it.
// Until this has run, the DSP side's pointer is null and endBlock pushes nothing.
void FilterUnit::connectPeers(FilterEditorModel& model, const boost::shared_ptr<FilterDspModel>& dsp) {
  auto stream = DisplayStream::create();
  model.display = stream;
  dsp->display = stream;
}

bool registerFilter() {
  // The static makes registration happen once; later calls return the first result.
  static const bool registered = registerEffect<FilterUnit>();
  return registered;
}

namespace {
// Registers the effect during static initialisation, so it has to stay below the table and the
// identity.
const bool kRegistered = registerFilter();
}  // namespace

}  // namespace corvessa::filter
