// The 3-Band EQ's model: parameters, texts, state order, descriptor and registration.
#include "QuickEq.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::quickeq {

namespace {

using namespace effects;
using M = QuickEqEditorModel;

// The range is symmetric and linear, so the 0 dB default sits at normalized 0.5.
const boost::shared_ptr<const LinearMapper<float>> kGainMapper(new LinearMapper<float>(-16.0f, 16.0f));
const boost::shared_ptr<const RawFormatter<float>> kGainFormatter(new RawFormatter<float>(true, false, 2, L"dB"));
// Equal knob travel multiplies the frequency by an equal factor: halfway is sqrt(25 * 600), about
// 122.5 Hz. The 600 Hz top must stay below the high split's 700 Hz bottom, or the two could cross.
const boost::shared_ptr<const ExponentialMapper<float>> kLowSplitMapper(new ExponentialMapper<float>(25.0f, 600.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kHighSplitMapper(
    new ExponentialMapper<float>(700.0f, 15000.0f));
const boost::shared_ptr<const HzFormatter<float>> kSplitFormatter(new HzFormatter<float>(false));

// Both models are finished from this one table, so the editor's members and the values the DSP
// reads by index stay matched.
const ParameterTable kTable({kModelVersion, 0, 1011, 1015, 1016}, kOwnFirstOrder, {
    knob<&M::low>(Low, L"Low", 0.0f, kGainMapper, kGainFormatter, L"Bass gain.").ownUnitsModulation(),
    knob<&M::mid>(Mid, L"Mid", 0.0f, kGainMapper, kGainFormatter, L"Midrange gain.").ownUnitsModulation(),
    knob<&M::high>(High, L"High", 0.0f, kGainMapper, kGainFormatter, L"Treble gain.").ownUnitsModulation(),
    knob<&M::lowSplit>(LowSplit, L"Low Split", 220.0f, kLowSplitMapper, kSplitFormatter, L"Low/Mid split frequency."),
    knob<&M::highSplit>(HighSplit, L"High Split", 2200.0f, kHighSplitMapper, kSplitFormatter, L"Mid/High split frequency."),
}, kEnabledHostLast);

// Class identifier bytes 72 b5 96 d6 bc 44 33 00 b5 c4 72 00 12 1c a1 00, as little-endian words.
const EffectIdentity kIdentity{
    L"qnqe", L"3-Band EQ", L"qRn 3-Band EQ", kModelVersion, 3, 0xFF98A4EEu, 0,
    {0xD696B572u, 0x003344BCu, 0x0072C4B5u, 0x00A11C12u}};

}  // namespace

void getQuickEqDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

QuickEqEditorModel::QuickEqEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // Belongs in the body: the table's member pointers reach low to highSplit, which are constructed
  // only by then.
  finishEffect(kTable);
}

QuickEqDspModel::QuickEqDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

// Both models co-own one ring, which endBlock fills through the DSP model's pointer.
void QuickEqUnit::connectPeers(QuickEqEditorModel& model, const boost::shared_ptr<QuickEqDspModel>& dsp) {
  auto stream = DisplayStream::create();
  model.displayStream = stream;
  dsp->displayStream = stream;
}

bool registerQuickEq() {
  // The function-local static registers on the first call; later calls return that first result.
  static const bool registered = registerEffect<QuickEqUnit>();
  return registered;
}

namespace {
// Registers during static initialization, after the constants defined above it.
const bool kRegistered = registerQuickEq();
}  // namespace

}  // namespace corvessa::quickeq
