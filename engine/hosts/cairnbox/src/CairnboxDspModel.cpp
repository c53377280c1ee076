#include <corvessa/cairnbox/CairnboxDspModel.h>

namespace corvessa::cairnbox {

void CairnboxDspTraits::initOwnParameters(std::array<DspParameter, kOwnParameters>& own) {
  constexpr auto Int = TwinMapper::Int;
  constexpr auto Lin = TwinMapper::Lin;
  using M = CairnboxDspModel;
  lanehost::initRecord(own[M::FocusedVoice], {L"Focused Voice", Int, 0, 100, 0, 0});
  lanehost::initRecord(own[M::DspLatency], {L"DSP Latency", Lin, 0, 100, 0, 0});
  for (int k = 0; k < M::kRoutings; ++k)
    lanehost::initRecord(own[static_cast<std::size_t>(M::Routing12 + k)], {L"Routing", Int, 0, 1, 0, 0});
  lanehost::initRecord(own[M::BeatPhase], {L"Beat Phase", Lin, 0, 1, 0, 0});
  lanehost::initRecord(own[M::Gto], {L"GTO", Int, 0, 1048576.0f, 0, 0});
}

CairnboxDspModel::~CairnboxDspModel() = default;

void CairnboxDspModel::publishBeatPhase(float phase) {
  publishValue(ownRecord(BeatPhase).index, ParameterRawData::fromFloat(phase));
}

}  // namespace corvessa::cairnbox
