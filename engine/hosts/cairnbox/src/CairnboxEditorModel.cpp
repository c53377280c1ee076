#include <corvessa/cairnbox/CairnboxEditorModel.h>

namespace corvessa::cairnbox {

CairnboxEditorModel::CairnboxEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : LaneHostEditorModel(descriptor, context) {
  // Own parameters. Each has mapper and formatter objects of its own, shared by every instance.
  static const boost::shared_ptr<const BoolMapper> routingMappers[kRoutings] = {
      make<BoolMapper>(), make<BoolMapper>(), make<BoolMapper>(), make<BoolMapper>(), make<BoolMapper>(), make<BoolMapper>()};
  static const boost::shared_ptr<const RawFormatter<bool>> routingTexts[kRoutings] = {
      make<RawFormatter<bool>>(), make<RawFormatter<bool>>(), make<RawFormatter<bool>>(),
      make<RawFormatter<bool>>(), make<RawFormatter<bool>>(), make<RawFormatter<bool>>()};
  static const auto phaseMapper = make<LinearMapper<float>>(0.0f, 1.0f);
  static const auto phaseText = make<RawFormatter<float>>(false, false, 3, L"");

  initSharedParameters(focusedVoice, dspLatency);
  // One text per routing with its two lane numbers:
  //   "Process lane 1 and 2 in parallel instead of in sequence."
  //   "Process lane 2 and 3 in parallel instead of in sequence."
  //   "Process lane 3 and 4 in parallel instead of in sequence."
  //   "Process lane 4 and 5 in parallel instead of in sequence."
  //   "Process lane 5 and 6 in parallel instead of in sequence."
  //   "Process lane 6 and 7 in parallel instead of in sequence."
  for (int i = 0; i < kRoutings; ++i) {
    const std::wstring a = std::to_wstring(i + 1), b = std::to_wstring(i + 2);
    routing[static_cast<std::size_t>(i)].init(L"Routing " + a + L"-" + b, 0, routingMappers[i], routingTexts[i], false,
                                              L"Process lane " + a + L" and " + b +
                                                  L" in parallel instead of in sequence.",
                                              false, 1, 2, true, true);
  }
  beatPhase.init(L"Beat Phase", 0.0f, phaseMapper, phaseText, false, L"", false, 2, 0, false, true);
  beatPhase.ownUnitsModulation = true;
  buildLaneHost();
}

CairnboxEditorModel::~CairnboxEditorModel() = default;

ParameterBase* CairnboxEditorModel::rawParameter(int i) {
  switch (i) {
    case 0: return &focusedVoice;
    case 1: return &dspLatency;
    case 2: case 3: case 4: case 5: case 6: case 7: return &routing[static_cast<std::size_t>(i - 2)];
    case 8: return &beatPhase;
    case 9: return &gto;
    default: return nullptr;
  }
}

}  // namespace corvessa::cairnbox
