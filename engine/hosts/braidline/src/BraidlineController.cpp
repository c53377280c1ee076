/*
 * Reacts to the events of one instance's model: it offers each added knotlet the inputs of its
 * lane, keeps the active splits in order, sets the multiplier of modulation slots and lays out the
 * lane latencies along the signal path. The constructor subscribes the handlers, which write their
 * results back into the same model. The two split handlers share adjustingSplits_, so their own
 * writes do not start them again, and modelReading_ holds them off during a load. After a state
 * body is read, afterStateBody converts older split modulation amounts with the same multiplier
 * that the routing handler assigns.
 */
#include <corvessa/braidline/BraidlineController.h>

#include <corvessa/braidline/BraidlineDsp.h>
#include <corvessa/braidline/Crossover.h>
#include <corvessa/knotlets/KnotletInstance.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace corvessa::braidline {

// Works out to 6.9314718 / ln 200, about 1.308. The slot multiplier and the conversion of older
// states both rely on it, so the two must keep using one value.
float splitModulationMultiplier() {
  static const float m = 6.9314718f / (std::log(12000.0f) - std::log(60.0f));
  return m;
}

namespace {

// Order matters: the constructor takes entry 1, External, for the pre-split lane. The third fields
// equal the AudioSource values in BraidlineDsp.h: External 0, Main 1, Band 1 to Band 5 as 2 to 6.
InputSourceOptions laneInputs() {
  return {{L"Main", 0x6D61696E, 1, true},   {L"External", 0x00657874, 0, true}, {L"Band 1", 0x62643030, 2, true},
          {L"Band 2", 0x62643031, 3, true}, {L"Band 3", 0x62643032, 4, true},   {L"Band 4", 0x62643033, 5, true},
          {L"Band 5", 0x62643034, 6, true}};
}

}  // namespace

BraidlineController::BraidlineController(boost::shared_ptr<BraidlineEditorModel> model, HostContext context)
    : LaneHostController(std::move(model), context, kTraits, laneInputs()) {
  // The std::move above may have emptied the model argument, so the body goes through
  // editorModel_.
  BraidlineEditorModel& m = *editorModel_;
  const InputSourceOptions inputs = laneInputs();
  const auto token = getEventToken();
  for (auto& lane : m.lanes) {
    lane.knotlets.knotletAdded.then(token, [this](KnotletList& list, boost::shared_ptr<KnotletInstance> k, int) {
      onKnotletAdded(list, k);
    });
    // A knotlet leaving a lane of an attached instance leaves the root context with it.
    lane.knotlets.knotletRemoved.then(token, [this](KnotletList&, boost::shared_ptr<KnotletInstance> k, int) {
      RootContext* root = editorModel_->getRootContext();
      if (k && root != nullptr && editorModel_->isAttached()) k->detachFromRootContext(root);
    });
  }
  // "Lane 6" runs before the split, when no band exists yet, so its knotlets are offered External
  // alone.
  preSplitInputs_ = boost::make_shared<const InputSourceOptions>(InputSourceOptions{inputs[1]});
  bandLaneInputs_ = boost::make_shared<const InputSourceOptions>(inputs);
  postSumInputs_ = boost::make_shared<const InputSourceOptions>(inputs);

  // Only the five band lanes decide which splits are boundaries. Toggling one can make splits
  // neighbours that were not compared before, so the whole order is resolved again.
  for (int l = 0; l < 5; ++l)
    m.lanes[static_cast<std::size_t>(l)].enabled.changedEvent.then(
        token, [this](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) { resolveSplitOrder(); },
        ChangeFlags::All);
  for (auto& split : m.splitFrequency)
    split.changedEvent.then(
        token, [this](const ParameterBase& p, ParameterRawData, ParameterRawData, std::uint32_t) { onSplitChanged(p); },
        ChangeFlags::All);
  // While a load is under way, a split could be compared with a neighbour that still holds its old
  // value and be moved for no reason; the flag prevents that.
  m.loadBegin.then(token, [this](EditorModel&, PersistenceLevel) { modelReading_ = true; });
  m.loadEnd.then(token, [this](EditorModel&, PersistenceLevel) { modelReading_ = false; });
  // Either end of a routing can change the multiplier's basis, so both are watched. Slots count
  // from 0 here but are passed on from 1; the handler subtracts the 1 again.
  for (int s = 0; s < GlobalsEditorModel::kSlots; ++s) {
    ModulationEditorModel& slot = m.globalsModel.slot(s);
    auto routing = [this, s](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) {
      onModulationRoutingChanged(s + 1);
    };
    slot.source.changedEvent.then(token, routing, ChangeFlags::All);
    slot.target.changedEvent.then(token, routing, ChangeFlags::All);
  }
}

BraidlineController::~BraidlineController() = default;

boost::shared_ptr<MasterDsp> BraidlineController::createMasterDsp(float) {
  // Each voice adds its "Lane 6" output to the master's spectrum.
  return lanehost::createLaneHostMaster<BraidlineMasterDsp>(
      *editorModel_, getHostContext(), [this](bool polyphonic, BraidlineMasterDsp& master) {
        return std::make_unique<BraidlineDsp>(polyphonic, &master, getHostContext());
      });
}

// --- lanes ------------------------------------------------------------------------------------------

void BraidlineController::onKnotletAdded(KnotletList& list, const boost::shared_ptr<KnotletInstance>& knotlet) {
  if (!knotlet) return;
  BraidlineEditorModel& m = *editorModel_;
  // The list's address identifies the lane: index 5 is "Lane 6", index 6 is "Lane 7", and the rest
  // are band lanes.
  if (&list == &m.lanes[5].knotlets)
    knotlet->setAvailableInputs(preSplitInputs_);
  else if (&list == &m.lanes[6].knotlets)
    knotlet->setAvailableInputs(postSumInputs_);
  else
    knotlet->setAvailableInputs(bandLaneInputs_);
  // Automation slots and links find a knotlet by name through the root context, so a knotlet that
  // joins an attached instance joins its root context too.
  RootContext* root = m.getRootContext();
  if (root != nullptr && m.isAttached()) knotlet->attachToRootContext(root);
}

void BraidlineController::attachKnotlets(RootContext& root) {
  for (auto& lane : editorModel_->lanes)
    for (int i = 0; i < lane.knotlets.size(); ++i) lane.knotlets.at(i)->attachToRootContext(&root);
}

void BraidlineController::detachKnotlets(RootContext& root) {
  for (auto& lane : editorModel_->lanes)
    for (int i = 0; i < lane.knotlets.size(); ++i) lane.knotlets.at(i)->detachFromRootContext(&root);
}

// Walks the signal path, since each stage's offset needs the latency of the stage before it. With
// s = 0, a pre-split latency of 64, band latencies 0, 32, 0, 128, 0 and a post latency of 16, the
// bands start at 64, d is 128, "Lane 7" starts at 192 and the total is 208.
void BraidlineController::updateLatency() {
  BraidlineEditorModel& m = *editorModel_;
  const std::uint32_t host = ChangeFlags::Interactive;
  const int s = m.gto.getValue();
  LaneEditorModel& pre = m.lanes[5];
  pre.gto.setValue(s, host);
  const int a = static_cast<int>(pre.knotlets.updateTimeOffsets(s));
  int bands[5];
  int d = 0;
  for (int k = 0; k < 5; ++k) {
    LaneEditorModel& lane = m.lanes[static_cast<std::size_t>(k)];
    lane.gto.setValue(s + a, host);
    bands[k] = static_cast<int>(lane.knotlets.updateTimeOffsets(s + a));
    d = std::max(d, bands[k]);
  }
  // Needs its own loop because d is known only after all five bands have been asked. In the
  // example above the delays become 128, 96, 128, 0, 128, so the bands line up again.
  for (int k = 0; k < 5; ++k) m.lanes[static_cast<std::size_t>(k)].latencyCompensationDelay.setValue(d - bands[k], host);
  LaneEditorModel& post = m.lanes[6];
  post.gto.setValue(s + a + d, host);
  post.latencyCompensationDelay.setValue(0, host);
  const int b = static_cast<int>(post.knotlets.updateTimeOffsets(s + a + d));
  // The instance's own offset s is left out: this is the latency the instance adds, not its
  // position in time.
  m.defaultsModel.latency.setValue(b + a + d, host);
  if (automationController_) automationController_->refreshSlots();
}

// --- splits ------------------------------------------------------------------------------------------

namespace {

// Rebuilt on each call from the current "Enabled" values. With only "Lane 1" and "Lane 4" on,
// there is one boundary and it uses split index 0.
ActiveBands activeBands(BraidlineEditorModel& m) {
  std::array<bool, kBandCount> enabled{};
  for (int k = 0; k < kBandCount; ++k) enabled[static_cast<std::size_t>(k)] = m.lanes[static_cast<std::size_t>(k)].enabled.getValue() != 0;
  ActiveBands bands;
  computeActiveBands(bands, enabled);
  return bands;
}

// The value boundary j should move to, if it lies outside its neighbours' bounds.
bool splitTarget(BraidlineEditorModel& m, const ActiveBands& bands, int j, float& target) {
  // Neighbours are neighbouring boundaries, not neighbouring split indices, so a split that
  // separates no active bands constrains nothing.
  auto value = [&](int boundary) {
    return m.splitFrequency[static_cast<std::size_t>(bands.boundarySplit[boundary])].getNormalized();
  };
  const float v = value(j);
  const float lo = j > 0 ? value(j - 1) + BraidlineController::kMinimumSplitDistance : 0.0f;
  const float hi = j < bands.boundaryCount - 1 ? value(j + 1) - BraidlineController::kMinimumSplitDistance : 1.0f;
  // A NaN fails `v >= lo`: it counts as lying below the lower bound.
  const bool below = !(v >= lo), above = v > hi;
  // Both hold when the neighbours are too close to leave room. Between 0.50 and 0.51, lo is 0.514
  // and hi is 0.496, so a split at 0.507 goes to the middle, 0.505.
  if (below && above) {
    target = (lo + hi) / 2.0f;
    return true;
  }
  if (below) {
    target = lo;
    return true;
  }
  if (above) {
    target = hi;
    return true;
  }
  return false;
}

}  // namespace

// Sweeps over the boundaries until none needs to move, or for 50 passes at most. Later boundaries
// in a sweep already see the earlier ones' new values.
void BraidlineController::resolveSplitOrder() {
  if (splitsIdle()) return;
  adjustingSplits_ = true;
  BraidlineEditorModel& m = *editorModel_;
  const ActiveBands bands = activeBands(m);
  for (int pass = 0; pass < 50; ++pass) {
    // Small first steps let crowded splits give way to each other instead of one taking the whole
    // shift. Two splits at 0.5 move to about 0.4997 and 0.5003 in the first pass. The step grows
    // from 0.02 and is a full move from pass 25 on.
    const float step = std::min(0.02f + 0.04f * static_cast<float>(pass), 1.0f);
    bool changed = false;
    for (int j = 0; j < bands.boundaryCount; ++j) {
      float target = 0.0f;
      if (!splitTarget(m, bands, j, target)) continue;
      FloatParameter& split = m.splitFrequency[static_cast<std::size_t>(bands.boundarySplit[j])];
      const float v = split.getNormalized();
      split.setNormalized(v + (target - v) * step, ChangeFlags::Interactive);
      changed = true;
    }
    if (!changed) break;
  }
  // A return added above this line would leave the flag set and stop both split handlers.
  adjustingSplits_ = false;
}

// Moves only the split that changed, so it stops at its neighbours instead of pushing them: with
// the next boundary at 0.60, a value of 0.59 is set back to 0.586. A split that is no active
// boundary matches nothing and keeps its value.
void BraidlineController::onSplitChanged(const ParameterBase& changed) {
  if (splitsIdle()) return;
  adjustingSplits_ = true;
  BraidlineEditorModel& m = *editorModel_;
  const ActiveBands bands = activeBands(m);
  for (int j = 0; j < bands.boundaryCount; ++j) {
    FloatParameter& split = m.splitFrequency[static_cast<std::size_t>(bands.boundarySplit[j])];
    if (split.index != changed.index) continue;
    float target = 0.0f;
    if (splitTarget(m, bands, j, target)) split.setNormalized(target, ChangeFlags::Interactive);
  }
  adjustingSplits_ = false;
}

void BraidlineController::onModulationRoutingChanged(int slot) {
  BraidlineEditorModel& m = *editorModel_;
  ModulationEditorModel& s = m.globalsModel.slot(slot - 1);
  const ModulationTargetId target = s.target.getValue();
  bool split = false;
  // Indices are compared only for targets the model itself owns, since another owner's parameter
  // could carry the same index.
  if (target.owner == EditorModel::kOwnOwner)
    for (auto& p : m.splitFrequency) split = split || target.index == p.index;
  s.multiplier.setValue(split ? splitModulationMultiplier() : 1.0f, ChangeFlags::Interactive);
}

// --- state -------------------------------------------------------------------------------------------

// Modulation aimed at a split once moved it by a plain amount; later versions scale it by the
// split multiplier, so older amounts are scaled back (the legacy sources' up to 1008, others' up to
// 1055).
void BraidlineController::afterStateBody(int v) {
  // Dividing by the multiplier cancels the scaling slots now apply: an amount of 0.5 becomes about
  // 0.382, and 0.382 x 1.308 gives 0.5 again.
  BraidlineEditorModel& m = *editorModel_;
  const float multiplier = splitModulationMultiplier();
  auto isSplit = [&m](ModulationTargetId t) {
    if (t.owner != EditorModel::kOwnOwner) return false;
    for (auto& p : m.splitFrequency)
      if (t.index == p.index) return true;
    return false;
  };
  auto isLegacySource = [](ModulationSourceId s) {
    return s.owner == EditorModel::kOwnOwner && (s.index == 12 || s.index == 15);
  };
  for (int s = 0; s < GlobalsEditorModel::kSlots; ++s) {
    ModulationEditorModel& slot = m.globalsModel.slot(s);
    if (!isSplit(slot.target.getValue())) continue;
    const bool legacy = isLegacySource(slot.source.getValue());
    // Both limits are inclusive and depend on the source. In a version 1030 state, a legacy
    // source's amount stays as stored while another source's is divided.
    if ((legacy && v <= 1008) || (!legacy && v <= 1055))
      slot.amount.setValue(slot.amount.getValue() / multiplier, ChangeFlags::Interactive);
  }
}

}  // namespace corvessa::braidline
