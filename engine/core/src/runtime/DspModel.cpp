/*
 * Holds a model's parameters and turns queued changes, ramps, automation links and modulation into
 * their current values. Changes wait in a heap ordered by time; processParameterChanges takes
 * those due in a chunk, starts or advances ramps, moves modelTime_ on and then forwards linked
 * values to other models. Modulation is a separate pass: applyAllModulation rebuilds the routing
 * table if it is marked dirty, then sums the sources of each target. An unmodulated base is kept
 * beside the modulated value, so modulation can be recomputed or removed without losing the
 * setting.
 */
#include <corvessa/model/StandardDspModels.h>
#include <corvessa/runtime/DspModel.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

namespace corvessa {

const ParameterRawData DspParameter::kNoDelay{};

namespace {

// One sequence for every model of the process: the order of changes at one sample.
std::atomic<std::uint64_t> changeSequence{0};

// NaN fails both comparisons and passes through unchanged.
float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Top of the heap = smallest time, then smallest sequence (both unsigned).
bool laterThan(const ParameterChange& a, const ParameterChange& b) {
  return a.time != b.time ? a.time > b.time : a.sequence > b.sequence;
}

}  // namespace

// Walks back from the newest entry to the first one older than t, then interpolates towards its
// successor. With entries 0.2 at time 100 and 0.6 at time 164, t = 132 gives 0.2 + 0.4 * 32 / 64 =
// 0.4. A t equal to an entry's time yields exactly that entry's value.
float ModulatorOutputRing::valueAt(std::int64_t t) const {
  int i = head;
  for (int step = 0; step < kSize; ++step) {
    const Entry& e = entries[static_cast<std::size_t>(i)];
    if (e.time < t) {
      if (i == head) return e.value;  // asked after the newest entry: hold it
      const Entry& next = entries[static_cast<std::size_t>((i + 1) % kSize)];
      // An unwritten entry has no time to interpolate from (and its distance overflows).
      if (next.time <= e.time || e.time == kUnwritten) return next.value;
      return e.value + (next.value - e.value) * static_cast<float>(t - e.time) / static_cast<float>(next.time - e.time);
    }
    // Adding kSize before the modulo keeps the index from going negative when stepping back from
    // 0.
    i = (i + kSize - 1) % kSize;
  }
  // Before the oldest entry: hold the oldest value.
  return entries[static_cast<std::size_t>((head + 1) % kSize)].value;
}

DspModel::DspModel() {
  updatedParameters_.reserve(100);
  publishList_.reserve(16);
}

DspModel::~DspModel() = default;

// A model without knotlets or input sources cannot return a reference to one, so those getters
// throw. findKnotlet returns an empty pointer instead, which the routing code tests for before
// use.
KnotletList& DspModel::getKnotletList(int) { throw std::out_of_range("DspModel: no knotlet lists"); }
boost::shared_ptr<KnotletModulationTarget> DspModel::findKnotlet(int) { return {}; }
InputSourceDsp& DspModel::getInputSource(int) { throw std::out_of_range("DspModel: no input sources"); }

// Needs parameters_ to be filled already, since the marks and capacities are sized from it. One
// ramp slot per parameter is enough because startParameterRamp reuses a running ramp. Storing each
// value again derives its normalized and base forms.
void DspModel::finishParameters() {
  const std::size_t n = parameters_.size();
  routedTargets_.reserve(n);
  ramps_.reserve(n);
  changes_.reserve(std::max<std::size_t>(256, n));
  routedMark_.assign(n, 0);
  externalMark_.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) setParameterValue(static_cast<std::uint32_t>(i), parameters_[i]->value);
}

// For a modulatable parameter with a mapper, value follows base plus modulation while baseValue
// follows the base alone: base 0.7 with modulation 0.5 gives normalized 1.0, and the base stays
// 0.7.
void DspModel::setParameterValue(std::uint32_t i, ParameterRawData raw) {
  DspParameter& p = *parameters_[i];
  if (p.modulatable && p.mapper != nullptr) {
    const float n = p.mapper->rawToNormalized(raw);
    p.normalizedBase = n;
    p.normalized = clamp01(n + p.modulation);
    if (!p.normalizedOnly) {
      p.mapper->normalizedToRaw(p.normalized, p.value);
      p.mapper->normalizedToRaw(n, p.baseValue);
    }
  } else {
    // Stored as given, with no round trip through the mapper that could alter it.
    if (!p.normalizedOnly) p.value = raw;
    // Smoothed parameters need the normalized form because ramps start from it.
    if (p.mapper != nullptr && (p.normalizedOnly || p.smoothed)) p.normalized = p.mapper->rawToNormalized(raw);
  }
  if (p.changesRouting) routingDirty_ = true;
}

// Normalized counterpart of setParameterValue, used by ramps and links. Only the modulated sum is
// clamped; v itself is stored as it comes.
void DspModel::setNormalizedValue(std::uint32_t i, float v) {
  DspParameter& p = *parameters_[i];
  if (p.modulatable) {
    p.normalizedBase = v;
    p.normalized = clamp01(v + p.modulation);
  } else {
    p.normalized = v;
  }
  if (!p.normalizedOnly && p.mapper != nullptr) {
    p.mapper->normalizedToRaw(p.normalized, p.value);
    if (p.modulatable) p.mapper->normalizedToRaw(v, p.baseValue);
  }
  if (p.changesRouting) routingDirty_ = true;
}

// The change gets an absolute due time, so it stays correct however many chunks pass before it is
// reached. The parameter's own delay is added on top of the caller's offset.
void DspModel::queueParameterChange(std::uint32_t i, ParameterRawData raw, std::uint32_t offset, std::uint32_t rampLength) {
  ParameterChange c;
  // Relaxed order is enough: the counter only has to hand out distinct, rising numbers.
  c.sequence = changeSequence.fetch_add(1, std::memory_order_relaxed) + 1;
  c.time = modelTime_ + offset + static_cast<std::uint64_t>(static_cast<std::int64_t>(parameters_[i]->delay->asInt()));
  c.index = i;
  c.rampLength = rampLength;
  c.isNormalized = 0;
  c.value = raw;
  changes_.push_back(c);
  std::push_heap(changes_.begin(), changes_.end(), laterThan);
}

void DspModel::queueNormalizedParameterChange(std::uint32_t i, std::uint32_t offset, std::uint32_t rampLength, float n) {
  ParameterChange c;
  c.sequence = changeSequence.fetch_add(1, std::memory_order_relaxed) + 1;
  c.time = modelTime_ + offset + static_cast<std::uint64_t>(static_cast<std::int64_t>(parameters_[i]->delay->asInt()));
  c.index = i;
  c.rampLength = rampLength;
  // Tells processParameterChanges to read the bits as a normalized float and not pass them through
  // the mapper.
  c.isNormalized = 1;
  c.value = ParameterRawData::fromFloat(n);
  changes_.push_back(c);
  std::push_heap(changes_.begin(), changes_.end(), laterThan);
}

// A second change to a ramping parameter redirects the running ramp from wherever it is now, so
// two ramps never compete for one parameter. Without a length, or for a parameter that is not
// smoothed, the value is set at once.
void DspModel::startParameterRamp(std::uint32_t i, std::uint32_t d, float v) {
  if (d != 0 && parameters_[i]->smoothed) {
    for (auto& r : ramps_)
      if (r.index == static_cast<std::int32_t>(i)) {
        r.target = v;
        r.remaining = d;
        return;
      }
    ramps_.push_back({static_cast<std::int32_t>(i), v, d});
  } else {
    setNormalizedValue(i, v);
  }
}

void DspModel::processParameterChanges(std::uint32_t n) {
  // 1. Changes due in this chunk, in (time, sequence) order.
  while (!changes_.empty() && changes_.front().time < modelTime_ + n) {
    // Copied out first, because pop_heap moves the front element to the back, where pop_back
    // destroys it.
    const ParameterChange c = changes_.front();
    std::pop_heap(changes_.begin(), changes_.end(), laterThan);
    changes_.pop_back();
    // The ramp begins at the chunk's start, so the wait until the due time is added to its length
    // and it still ends on time. At modelTime_ 1000, a change due at 1020 with rampLength 64 gives
    // d = 84.
    const auto d = static_cast<std::uint32_t>((c.time - modelTime_) + c.rampLength);
    DspParameter& p = *parameters_[c.index];
    if (c.isNormalized != 0)
      startParameterRamp(c.index, d, c.value.asFloat());
    else if (d != 0 && p.smoothed && p.mapper != nullptr)
      startParameterRamp(c.index, d, p.mapper->rawToNormalized(c.value));
    else
      setParameterValue(c.index, c.value);
  }
  // 2. Ramps advance a whole chunk at a time.
  for (auto& r : ramps_) {
    const DspParameter& p = *parameters_[static_cast<std::size_t>(r.index)];
    // A modulatable parameter ramps its base. Starting from the modulated value would write the
    // modulation into the base.
    const float current = p.modulatable ? p.normalizedBase : p.normalized;
    float v;
    if (r.remaining > n) {
      // Dividing by what remains keeps the slope constant. From 0 to 1 with 84 samples left, a
      // chunk of 64 reaches about 0.76 and leaves 20; the next chunk lands exactly on the target.
      v = current + (r.target - current) * static_cast<float>(n) / static_cast<float>(r.remaining);
      r.remaining -= n;
    } else {
      v = r.target;
      r.remaining = 0;
    }
    setNormalizedValue(static_cast<std::uint32_t>(r.index), v);
  }
  std::erase_if(ramps_, [](const ParameterRamp& r) { return r.remaining == 0; });
  // 3.
  modelTime_ += n;
  // 4. Automation links: forward a source value only when it changed since the last chunk.
  const AutomationMapping* links = getDefaults().automationSlot().get();
  if (links == nullptr) return;
  for (const AutomationBinding& link : *links) {
    // The slot indexes linkCache_, so an out-of-range one must be dropped before the lookup below.
    if (link.slot < 0 || link.slot >= kLinkCacheSize || link.targetModel == nullptr) continue;
    const DspParameter& s = *parameters_[static_cast<std::size_t>(link.sourceParameter)];
    ParameterRawData bits;
    bool normalized = true;
    if (s.normalizedOnly)
      bits = ParameterRawData::fromFloat(s.normalized);
    else if (s.mapper != nullptr)
      bits = ParameterRawData::fromFloat(s.mapper->rawToNormalized(s.value));
    else
      bits = s.value, normalized = false;
    auto& cached = linkCache_[static_cast<std::size_t>(link.slot)];
    // Bit patterns are compared, not floats, so raw integers and normalized floats can share one
    // cache.
    if (cached == bits.bits) continue;
    cached = bits.bits;
    const auto target = static_cast<std::uint32_t>(link.targetParameter);
    // The unsigned conversion turns a negative target into a huge one, so this single test rejects
    // both ends.
    if (target >= static_cast<std::uint32_t>(link.targetModel->flatParameterCount())) continue;
    if (normalized)
      link.targetModel->setNormalizedValue(target, bits.asFloat());
    else
      link.targetModel->setParameterValue(target, bits);
  }
}

// Runs time forward in steps of 1000 until no change or ramp is left. Only then may the clock
// return to 0, since queued changes carry absolute times.
void DspModel::flushParameterChanges() {
  while (!changes_.empty() || !ramps_.empty()) processParameterChanges(1000);
  modelTime_ = 0;
}

void DspModel::addUpdatedParameter(std::int32_t index) {
  updatedParameters_.push_back(index);
  routingDirty_ = true;
}

void DspModel::clearUpdatedParameters() {
  updatedParameters_.clear();
  routingDirty_ = true;
}

// Rebuilds the table of source-to-target entries, sorted by target and ended by an entry of
// targetKind 0. Does nothing until a routing parameter or the host's list has changed.
void DspModel::updateModulationRouting() {
  if (!routingDirty_) return;
  if (parameters_.empty()) {
    routingDirty_ = false;
    return;
  }
  GlobalsDspModel& globals = getGlobals();
  const std::size_t n = parameters_.size();
  if (routedMark_.size() != n) routedMark_.assign(n, 0), externalMark_.assign(n, 0);
  std::fill(routedMark_.begin(), routedMark_.end(), 0);
  std::fill(externalMark_.begin(), externalMark_.end(), 0);
  routedTargets_.clear();

  auto amountIndexOfRow = [&](std::uint16_t row) -> std::int32_t {
    return row < GlobalsDspModel::kRows ? globals.row(row).amount().index : -1;
  };
  // 2. Undo the old routing.
  for (auto& e : routing_) {
    if (e.targetKind == 0) break;
    std::int32_t target = -1;
    if (e.targetKind == kOwnParameter)
      target = e.targetIndex;
    else if (e.targetKind == kModulationAmount)
      target = amountIndexOfRow(e.targetIndex);
    if (target >= 0 && static_cast<std::size_t>(target) < n) {
      DspParameter& p = *parameters_[static_cast<std::size_t>(target)];
      // Every old target returns to its base, because one that is no longer routed would otherwise
      // keep its last modulation forever.
      p.modulation = p.modulationNow = 0.0f;
      p.normalized = clamp01(p.normalizedBase);
      if (p.mapper != nullptr) p.mapper->normalizedToRaw(p.normalized, p.value);
    } else if (e.knotlet) {
      e.knotlet->setParameterModulation(e.targetIndex, 0.0f, 0.0f);
      e.knotlet.reset();
    }
  }
  int count = 0;
  // Collects each target index once, however many entries lead to it.
  auto routed = [&](std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= n) return;
    if (!routedMark_[static_cast<std::size_t>(index)]) {
      routedMark_[static_cast<std::size_t>(index)] = 1;
      routedTargets_.push_back(index);
    }
  };
  auto emit = [&](ModulationRoutingEntry e) {
    // The last slot stays free for the end marker; entries beyond that are dropped.
    if (count < kRoutingSize - 1) routing_[static_cast<std::size_t>(count++)] = std::move(e);
  };
  // 3. Modulation that the enclosing host supplies.
  for (std::int32_t index : updatedParameters_) {
    if (index < 0 || static_cast<std::size_t>(index) >= n || externalMark_[static_cast<std::size_t>(index)]) continue;
    routed(index);
    externalMark_[static_cast<std::size_t>(index)] = 1;
    emit({kHostSource, 0, kOwnParameter, static_cast<std::uint16_t>(index), -1, {}});
  }
  // 4. The matrix rows.
  for (int r = 0; r < GlobalsDspModel::kRows; ++r) {
    ModulationDspModel& row = globals.row(r);
    const auto source = static_cast<std::uint32_t>(row.source().value.asInt());
    const auto target = static_cast<std::uint32_t>(row.target().value.asInt());
    // The low 16 bits hold the kind and the high 16 the index: 0x00030001 is kind 1, index 3. An
    // index with its top bit set, such as the one in -1, is skipped below.
    const auto sKind = static_cast<std::uint16_t>(source & 0xFFFF), sIndex = static_cast<std::uint16_t>(source >> 16);
    const auto tKind = static_cast<std::uint16_t>(target & 0xFFFF), tIndex = static_cast<std::uint16_t>(target >> 16);
    if (sKind == 0 || tKind == 0 || (sIndex & 0x8000) != 0 || (tIndex & 0x8000) != 0) continue;
    if (sKind == kOwnParameter) {
      // A damaged state can name a target past this model's parameters or rows: nothing to route.
      if ((tKind == kOwnParameter && tIndex >= n) || (tKind == kModulationAmount && tIndex >= GlobalsDspModel::kRows))
        continue;
      ModulationRoutingEntry e{sKind, sIndex, tKind, tIndex, r, {}};
      if (tKind == kOwnParameter)
        routed(tIndex);
      else if (tKind == kModulationAmount)
        routed(amountIndexOfRow(tIndex));
      else
        e.knotlet = findKnotlet(tKind);
      emit(std::move(e));
    } else if (tKind == kOwnParameter && tIndex < n && !externalMark_[tIndex]) {
      externalMark_[tIndex] = 1;
      emit({sKind, sIndex, tKind, tIndex, r, {}});
      routed(tIndex);
    }
  }
  // 5. Group by target.
  std::sort(routing_.begin(), routing_.begin() + count, [](const auto& a, const auto& b) {
    return a.targetKind != b.targetKind ? a.targetKind < b.targetKind : a.targetIndex < b.targetIndex;
  });
  // Clears what a longer previous table left behind, which also releases its knotlet pointers.
  for (int i = count; i < kRoutingSize; ++i) {
    if (routing_[static_cast<std::size_t>(i)].targetKind == 0 && !routing_[static_cast<std::size_t>(i)].knotlet) break;
    routing_[static_cast<std::size_t>(i)] = ModulationRoutingEntry{};
  }
  routing_[static_cast<std::size_t>(count)].targetKind = 0;
  ++routingVersion_;
  routingDirty_ = false;
}

// Handles one group, all entries of which share a target. Two sums are built: current from the
// newest ring values, delayed from the values at the target's delay. The delayed sum sets the
// parameter's value; the current one is only stored beside it.
void DspModel::applyModulation(const ExternalModulation* input, const ModulatorOutputRing* rings,
                               const ModulationRoutingEntry* first, const ModulationRoutingEntry* end) {
  if (first == end) return;
  GlobalsDspModel& globals = getGlobals();
  const std::uint16_t tKind = first->targetKind, tIndex = first->targetIndex;
  std::int32_t targetFlat = -1;
  if (tKind == kOwnParameter)
    targetFlat = tIndex;
  else if (tKind == kModulationAmount && tIndex < GlobalsDspModel::kRows)
    targetFlat = globals.row(tIndex).amount().index;
  if (targetFlat >= 0 && static_cast<std::size_t>(targetFlat) >= parameters_.size()) return;
  // 1. The target's delay. A row's Amount has none of its own: its modulation is read at the ring's
  // newest time, whatever delay its record carries.
  std::int64_t delay = 0;
  if (tKind == kOwnParameter)
    delay = parameters_[static_cast<std::size_t>(targetFlat)]->delay->asInt();
  else if (tKind != kModulationAmount && first->knotlet)
    delay = first->knotlet->getParameterDelay(tIndex);
  // 2. The sum of both lanes.
  float current = 0.0f, delayed = 0.0f;
  for (const auto* e = first; e != end; ++e) {
    if (e->sourceKind != kOwnParameter) {
      if (input != nullptr) {
        if (input->current != nullptr) current += input->current[tIndex];
        if (input->delayed != nullptr) delayed += input->delayed[tIndex];
      }
      continue;
    }
    if (rings == nullptr || e->row < 0) continue;
    ModulationDspModel& row = globals.row(e->row);
    if (row.enabled().value.asInt() == 0) continue;
    const ModulatorOutputRing& ring = rings[e->sourceIndex];
    float v = ring.valueAt(ring.now - delay);
    float h = ring.entries[static_cast<std::size_t>(ring.head)].value;
    if (tKind == kModulationAmount) {
      const float a = globals.row(tIndex).amount().normalizedBase;
      // Pulls the other row's amount towards its middle as the source falls. With a = 0.9 and this
      // row's amount 1, v = 1 gives 0 and v = 0 gives -0.4, which brings 0.9 to 0.5.
      const float s = ((0.5f - a) + (a - 0.5f) * v) * row.amount().value.asFloat();
      current = delayed = s;
      continue;
    }
    const float c = row.curve().value.asFloat();
    if (c != 0.0f) {
      // A curve of 1/3 gives exponent 0.5, so 0.25 becomes 0.5; -1/3 gives 2, so 0.5 becomes 0.25.
      // The power is taken of the magnitude and the sign put back, since a negative base with a
      // fractional exponent yields NaN.
      const float exponent = std::exp2(-3.0f * c);
      if (exponent != 1.0f) {
        h = std::copysign(std::pow(std::fabs(h), exponent), h);
        v = std::copysign(std::pow(std::fabs(v), exponent), v);
      }
    }
    const float k = row.multiplier().value.asFloat() * row.amount().value.asFloat();
    current += k * h;
    delayed += k * v;
  }
  // 3. Apply.
  if (targetFlat >= 0 && static_cast<std::size_t>(targetFlat) < parameters_.size()) {
    DspParameter& p = *parameters_[static_cast<std::size_t>(targetFlat)];
    p.modulation = delayed;
    p.modulationNow = current;
    p.normalized = clamp01(p.normalizedBase + delayed);
    if (p.mapper != nullptr) p.mapper->normalizedToRaw(p.normalized, p.value);
  } else if (first->knotlet) {
    first->knotlet->setParameterModulation(tIndex, delayed, current);
  }
}

// Cuts the sorted table into runs with the same target and applies each run as a whole. The end
// marker differs in kind from any real target, so reaching it also applies the last run.
void DspModel::applyAllModulation(const ExternalModulation* input, const ModulatorOutputRing* rings) {
  updateModulationRouting();
  const ModulationRoutingEntry* begin = routing_.data();
  const ModulationRoutingEntry* group = begin;
  const ModulationRoutingEntry* e = begin;
  const ModulationRoutingEntry* last = begin + kRoutingSize;
  for (; e != last; ++e) {
    if (e->targetKind != group->targetKind || e->targetIndex != group->targetIndex) {
      applyModulation(input, rings, group, e);
      group = e;
    }
    if (e->targetKind == 0) break;
  }
}

MasterDsp* DspModel::getMasterDsp() {
  // The master DSP is handed to the audio thread whole; from then on this thread is its only user.
  return const_cast<MasterDsp*>(getDefaults().masterDspSlot().get());
}

}  // namespace corvessa
