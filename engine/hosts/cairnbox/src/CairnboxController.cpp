/*
 * Offers the side inputs to the knotlets of an instance's lanes and keeps the lanes' latencies
 * aligned. The constructor subscribes to added knotlets and to the routing switches: the first
 * hands the shared input list to the new knotlet, the second asks for a latency update. That
 * update walks the lanes group by group and writes time offsets, compensation delays and the total
 * into the editor model.
 */
#include <corvessa/cairnbox/CairnboxController.h>

#include <corvessa/cairnbox/CairnboxDsp.h>
#include <corvessa/knotlets/KnotletInstance.h>

#include <boost/make_shared.hpp>

#include <algorithm>

namespace corvessa::cairnbox {

namespace {

// The side input of the instance and its main input, as knotlets and modulators choose them.
InputSourceOptions inputs() { return {{L"External", 0x00657874, 0, true}, {L"Main", 0x6D61696E, 1, true}}; }

}  // namespace

CairnboxController::CairnboxController(boost::shared_ptr<CairnboxEditorModel> model, HostContext context)
    : LaneHostController(std::move(model), context, kTraits, inputs()) {
  // The model argument has been moved into the base by now, so the body goes through editorModel_.
  CairnboxEditorModel& m = *editorModel_;
  const auto token = getEventToken();
  for (auto& lane : m.lanes)
    lane.knotlets.knotletAdded.then(
        token, [this](KnotletList&, boost::shared_ptr<KnotletInstance> k, int) { onKnotletAdded(k); });
  publishedInputs_ = boost::make_shared<const InputSourceOptions>(inputs());
  for (auto& r : m.routing)
    r.changedEvent.then(
        token, [this](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) { requestLatencyUpdate(); },
        ChangeFlags::All);
}

CairnboxController::~CairnboxController() = default;

boost::shared_ptr<MasterDsp> CairnboxController::createMasterDsp(float) {
  return createCairnboxMasterDsp(*editorModel_, getHostContext());
}

// --- lanes ------------------------------------------------------------------------------------------

void CairnboxController::onKnotletAdded(const boost::shared_ptr<KnotletInstance>& knotlet) {
  if (knotlet) knotlet->setAvailableInputs(publishedInputs_);
}

void CairnboxController::requestLatencyUpdate() {
  // The root context runs the update at once, or when the open change batch ends.
  if (RootContext* root = editorModel_->getRootContext())
    root->getLatencyUpdateHandler().onChange();
  else if (!editorModel_->isInChangeBatch())
    updateLatency();
}

// Lanes of a group start at the same offset, and the slowest sets the group's latency. With only
// the first switch on, t = 0 and chains of 100, 40, 30 and then zeros, lanes 1 and 2 start at 0
// with delays 0 and 60, lane 3 starts at 100 and the total is 130.
void CairnboxController::updateLatency() {
  CairnboxEditorModel& m = *editorModel_;
  const std::uint32_t host = ChangeFlags::Interactive;
  bool joined[CairnboxEditorModel::kRoutings];
  for (int i = 0; i < CairnboxEditorModel::kRoutings; ++i) joined[i] = m.routing[static_cast<std::size_t>(i)].getValue() != 0;
  const int t = m.gto.getValue();
  int accumulated = 0;
  int first = 0;
  while (first < CairnboxEditorModel::kLanes) {
    // A group runs from `first` to `last` while the routing between neighbours is on.
    int last = first;
    while (last < CairnboxEditorModel::kLanes - 1 && joined[last]) ++last;
    int chain[CairnboxEditorModel::kLanes] = {};
    int longest = 0;
    for (int i = first; i <= last; ++i) {
      LaneEditorModel& lane = m.lanes[static_cast<std::size_t>(i)];
      lane.gto.setValue(t + accumulated, host);
      chain[i] = static_cast<int>(lane.knotlets.updateTimeOffsets(t + accumulated));
      longest = std::max(longest, chain[i]);
    }
    // Needs a second pass, as longest is final only once the whole group is measured; being the
    // maximum, it makes no delay negative.
    for (int i = first; i <= last; ++i)
      m.lanes[static_cast<std::size_t>(i)].latencyCompensationDelay.setValue(longest - chain[i], host);
    accumulated += longest;
    first = last + 1;
  }
  // t shifts the lanes' offsets but is not counted in this total.
  m.defaultsModel.latency.setValue(accumulated, host);
  if (automationController_) automationController_->refreshSlots();
}

}  // namespace corvessa::cairnbox
