/*
 * Builds the editor's side of the parameters and gives them a fixed numbering. The constructor
 * sets up the own parameters first and then has the lane host built around them; connectChildren
 * later takes over the display block, which has to be set by then. The mappers and most formatters
 * are function statics, so all instances in the process share them.
 */
#include <corvessa/braidline/BraidlineEditorModel.h>

#include <corvessa/knotlets/KnotletInstance.h>

namespace corvessa::braidline {

BraidlineEditorModel::BraidlineEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : LaneHostEditorModel(descriptor, context) {
  // Own parameters.
  static const boost::shared_ptr<const ExponentialMapper<float>> splitMappers[4] = {
      make<ExponentialMapper<float>>(60.0f, 12000.0f, 0.0f), make<ExponentialMapper<float>>(60.0f, 12000.0f, 0.0f),
      make<ExponentialMapper<float>>(60.0f, 12000.0f, 0.0f), make<ExponentialMapper<float>>(60.0f, 12000.0f, 0.0f)};
  static const boost::shared_ptr<const HzFormatter<float>> splitTexts[4] = {
      make<HzFormatter<float>>(false), make<HzFormatter<float>>(false), make<HzFormatter<float>>(false),
      make<HzFormatter<float>>(false)};
  static const auto speedMapper = make<ExponentialMapper<float>>(4.0f, 16.0f, 0.0f);
  static const auto speedText = make<RawFormatter<float>>(false, false, 1, L"");
  static const auto outputMapper = make<EnumMapper<BraidlineConstants::OutputMode>>();
  initSharedParameters(focusedVoice, dspLatency);
  static const float kSplitDefaults[4] = {169.0f, 488.0f, 1400.0f, 4040.0f};
  // Names count from 1 while the array counts from 0: i = 2 gives "Split 3 Frequency" with default
  // 1400.
  for (int i = 0; i < 4; ++i)
    splitFrequency[static_cast<std::size_t>(i)].init(L"Split " + std::to_wstring(i + 1) + L" Frequency",
                                                     kSplitDefaults[i], splitMappers[i], splitTexts[i], true, L"",
                                                     false, 1, 2, true, true);
  speed.init(L"Speed", 8.0f, speedMapper, speedText, true, L"", false, 1, 2, true, true);
  outputMode.init(L"Output Mode", 0, outputMapper, outputModeFormatter(), true,
                  L"\u00B7 MAIN: All audio is mixed to the main plugin output. \u00B7 MAIN + AUX: All audio is mixed "
                  L"to the main plugin output, but the individual bands are also routed to aux plugin outputs. "
                  L"\u00B7 AUX ONLY: Individual bands are routed to aux plugin outputs, and main plugin output is "
                  L"silent.",
                  false, 1, 1, true, true);
  buildLaneHost();
}

BraidlineEditorModel::~BraidlineEditorModel() = default;

// The numbers are positions, not array indexes: 1 to 4 are the splits, so i = 3 returns
// splitFrequency[2]. Any number outside 0 to 8 gives null, which callers must expect.
ParameterBase* BraidlineEditorModel::rawParameter(int i) {
  switch (i) {
    case 0: return &focusedVoice;
    case 1: case 2: case 3: case 4: return &splitFrequency[static_cast<std::size_t>(i - 1)];
    case 5: return &dspLatency;
    case 6: return &speed;
    case 7: return &outputMode;
    case 8: return &gto;
    default: return nullptr;
  }
}

// The base class connects first. The entry then takes displayBlock_ as it stands at this moment; a
// block set afterwards does not get there through this line.
void BraidlineEditorModel::connectChildren() {
  LaneHostEditorModel::connectChildren();
  displayBlockEntry_ = displayBlock_;
}

}  // namespace corvessa::braidline
