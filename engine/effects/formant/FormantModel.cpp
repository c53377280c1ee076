// The Formant Filter's model: parameters, state order, descriptor, registration and the vowel
// table of its editor.
#include "Formant.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::vocalfilter {

namespace {

using namespace effects;
using M = VocalFilterEditorModel;

// Linear in Hz: equal steps of the control are equal steps in frequency.
const boost::shared_ptr<const LinearMapper<float>> kXMapper(new LinearMapper<float>(200.0f, 900.0f));
// This range overlaps X from 500 to 900 Hz, so Y can be the lower control. A normalized 0.25 gives
// 500 + 0.25 x 2000 = 1000 Hz.
const boost::shared_ptr<const LinearMapper<float>> kYMapper(new LinearMapper<float>(500.0f, 2500.0f));
// Q stays at 2 or more, so the peak gain derived from it stays positive, from 6.02 dB at 2 to
// 24.08 dB at 16.
const boost::shared_ptr<const LinearMapper<float>> kQMapper(new LinearMapper<float>(2.0f, 16.0f));
const boost::shared_ptr<const RawFormatter<float>> kQFormatter(new RawFormatter<float>(false, false, 3, L""));
const boost::shared_ptr<const BoolFormatter> kOnOff(new BoolFormatter(L"On", L"Off"));

// Both models are finished from this one table. processAudio reads the values by the same indices,
// as float for X, Y and Q and as int for the switches, so an entry's index and type must stay in
// step with those reads.
const ParameterTable kTable({kModelVersion, 1011, 1029, 1037, 1038}, kEnabledFirstReservedOrder, {
    knob<&M::x>(X, L"X", 550.0f, kXMapper, formatters::hz(), L"Selects two frequencies to boost.").ownUnitsModulation(),
    knob<&M::y>(Y, L"Y", 1500.0f, kYMapper, formatters::hz(), L"Selects two frequencies to boost.").ownUnitsModulation(),
    knob<&M::q>(Q, L"Q", 4.0f, kQMapper, kQFormatter, L"Adjust how powerful and narrow the frequency boost is.")
        .ownUnitsModulation(),
    choice<&M::lows>(Lows, L"Lows", 1, mappers::boolMapper(), kOnOff, L"Allow low frequencies through the filter."),
    choice<&M::highs>(Highs, L"Highs", 1, mappers::boolMapper(), kOnOff, L"Allow high frequencies through the filter."),
    // Two positions without a parameter; their unread records keep "GTO" at record 7.
    vacant(EmptyA, dspmappers::linear(0.0f, 1.0f), ParameterRawData::fromFloat(0.0f)).fixed().at(Place::AfterMultiplier),
    vacant(EmptyB, dspmappers::linear(0.0f, 1.0f), ParameterRawData::fromFloat(0.0f)).fixed().at(Place::AfterMultiplier),
});

const EffectIdentity kIdentity{
    L"qnvf", L"Formant Filter", L"qRn Formant Filter", kModelVersion, 4, 0xFF6AB107u, 0,
    {0x716E7666u, 0x466F726Du, 0x616E7446u, 0x00020100u}};

}  // namespace

// In each row the first frequency lies within the range of X and the second within that of Y, so
// both controls can reach every vowel. A new row must keep to 200 to 900 and 500 to 2500 Hz, and
// the array size must grow with it.
const std::array<VowelFormant, 14> vowelFormantTable{{
    {L"i", 240.0f, 2400.0f},
    {L"y", 235.0f, 2100.0f},
    {L"e", 390.0f, 2300.0f},
    {L"\u00F8", 370.0f, 1900.0f},
    {L"\u025B", 610.0f, 1900.0f},
    {L"\u0153", 585.0f, 1710.0f},
    {L"a", 855.0f, 1620.0f},
    {L"\u0251", 750.0f, 940.0f},
    {L"\u0252", 700.0f, 760.0f},
    {L"\u028C", 600.0f, 1170.0f},
    {L"\u0254", 500.0f, 700.0f},
    {L"o", 360.0f, 640.0f},
    {L"\u026F", 300.0f, 1390.0f},
    {L"u", 250.0f, 595.0f},
}};

// The host kind is ignored: every host gets the same descriptor.
void getVocalFilterDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

VocalFilterEditorModel::VocalFilterEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // Called in the body because the table points at parameter members, which are constructed by
  // then.
  finishEffect(kTable);
}

VocalFilterDspModel::VocalFilterDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerVocalFilter() {
  // The local static registers once; later calls, such as those of the tests, return the stored
  // result.
  static const bool registered = registerEffect<VocalFilterUnit>();
  return registered;
}

namespace {
// Initialised after the table and identity above, in their order within this file.
const bool kRegistered = registerVocalFilter();
}  // namespace

}  // namespace corvessa::vocalfilter
