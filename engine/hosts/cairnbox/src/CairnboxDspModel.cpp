/*
 * Fills in the DSP-side records of the host's own parameters, the shared ones first, then the
 * routing switches and the beat phase, and publishes the phase.
 */
#include <corvessa/cairnbox/CairnboxDspModel.h>

namespace corvessa::cairnbox {

void CairnboxDspTraits::initOwnParameters(std::array<DspParameter, CairnboxEditorModel::kOwnParameters>& own) {
  lanehost::initSharedOwnRecords(own, CairnboxDspModel::DspLatency);
  // Six switches, off: the lanes run one after another.
  for (int k = 0; k < CairnboxDspModel::kRoutings; ++k)
    lanehost::initRecord(own[static_cast<std::size_t>(CairnboxDspModel::Routing12 + k)],
                         {L"Routing", TwinMapper::Int, 0, 1, 0, 0});
  lanehost::initRecord(own[CairnboxDspModel::BeatPhase], {L"Beat Phase", TwinMapper::Lin, 0, 1, 0, 0});
}

CairnboxDspModel::~CairnboxDspModel() = default;

void CairnboxDspModel::publishBeatPhase(float phase) {
  // The value is addressed by the index stored in the record, not by the enum value BeatPhase.
  publishValue(ownRecord(BeatPhase).index, ParameterRawData::fromFloat(phase));
}

}  // namespace corvessa::cairnbox
