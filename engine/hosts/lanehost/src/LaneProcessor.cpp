/*
 * Runs one lane for one voice. The input is copied to a wet buffer for the knotlets, while the
 * block itself is delayed by the chain's latency and serves as the dry signal. Both are blended,
 * delayed again for latency compensation, then scaled by gain and pan. Without a model from bind,
 * run does nothing. The delay lines, ramps and level meter carry over from block to block until
 * reset.
 */
#include <corvessa/lanehost/LaneProcessor.h>

#include <corvessa/knotlets/KnotletGroup.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvessa::braidline {

namespace {
constexpr float kHalfPi = 1.57079632679f;
constexpr float kSqrt2 = 1.41421356237f;
}  // namespace

LaneProcessor::LaneProcessor() { setSampleRate(sampleRate_); }

void LaneProcessor::bind(LaneModel* model, std::int32_t voiceIndex) {
  model_ = model;
  voiceIndex_ = voiceIndex;
}

void LaneProcessor::setSampleRate(float rate) {
  sampleRate_ = rate;
  // Makes the level cover half its distance to a steady input in vuHalfLife_ seconds: at 48000 Hz,
  // a half-life of 0.1 would take 4800 samples.
  vuCoefficient_ = 1.0f - std::pow(2.0f, -1.0f / (vuHalfLife_ * rate));
}

void LaneProcessor::setDelay(LatencyBuffer& left, LatencyBuffer& right, std::int32_t delay) {
  const std::int32_t d = std::clamp(delay, 0, LatencyBuffer::kMaxDelay);
  for (LatencyBuffer* line : {&left, &right}) {
    // updateDelays compares the unclamped latency, so one above kMaxDelay leads here on every
    // block; this check then keeps the line's contents.
    if (line->delay == d) continue;
    line->delay = d;
    if (d > 0) line->writePos = line->filled = line->tail = 0;
  }
}

void LaneProcessor::updateDelays() {
  if (model_ == nullptr) return;
  const std::int32_t chain = model_->knotletList().getDspLatency();
  if (chain != chainLeft_.delay) setDelay(chainLeft_, chainRight_, chain);
  const std::int32_t compensation = model_->latencyCompensationDelay();
  if (compensation != compensationLeft_.delay) setDelay(compensationLeft_, compensationRight_, compensation);
}

void LaneProcessor::delayPair(LatencyBuffer& left, LatencyBuffer& right, StereoBlock& block, std::int32_t n) {
  // Read before processing, so a block that lets out audio held from earlier blocks is not marked
  // silent.
  const bool wasEmpty = left.tail == 0;
  left.process(block.left, block.left, n, block.silent);
  right.process(block.right, block.right, n, block.silent);
  block.silent = block.silent && wasEmpty;
}

ProcessContext LaneProcessor::laneBlock(const ProcessContext& block) {
  ProcessContext lane = block;
  lane.main.set(wetLeft_.data(), wetRight_.data());
  lane.bypassed = false;
  return lane;
}

void LaneProcessor::publish(const ProcessContext& block) {
  if (block.publish) model_->publishVuLevel(vu_);
}

void LaneProcessor::run(ProcessContext& block, bool soloMode, bool transparent) {
  if (model_ == nullptr) return;
  const std::int32_t n = std::min(block.frames, kMaxBlock);
  updateDelays();
  if (!model_->enabled()) {
    // A disabled lane still runs both delays, so its signal arrives as late as it would when
    // enabled.
    delayPair(chainLeft_, chainRight_, block.main, n);
    delayPair(compensationLeft_, compensationRight_, block.main, n);
    return;
  }
  ran_ = true;

  float* left = block.main.left;
  float* right = block.main.right;
  // Follows the mean square of both channels, measured on the input before the knotlets and the
  // gain.
  for (std::int32_t i = 0; i < n; ++i) vu_ += ((left[i] * left[i] + right[i] * right[i]) * 0.5f - vu_) * vuCoefficient_;
  // The copy must precede delayPair, which overwrites the block in place.
  std::memcpy(wetLeft_.data(), left, sizeof(float) * static_cast<std::size_t>(n));
  std::memcpy(wetRight_.data(), right, sizeof(float) * static_cast<std::size_t>(n));

  // The dry signal, delayed to meet the chain's output.
  delayPair(chainLeft_, chainRight_, block.main, n);

  // In solo mode the mute flag is ignored: a lane that is both soloed and muted is heard.
  const bool silenced = soloMode ? !model_->solo() : model_->mute();
  // A silenced transparent lane passes its delayed dry signal at unity gain and centre pan, while
  // its knotlets keep running.
  const bool dryOnly = transparent && silenced;

  ProcessContext lane = laneBlock(block);
  detectSilence(lane.main, n);
  KnotletList& list = model_->knotletList();
  processKnotletLane(list, lane, voiceIndex_, block.publish);
  // The blend can only be silent when both of its parts are.
  block.main.silent = block.main.silent && lane.main.silent;
  // Groups are left out of the check, and an empty list counts as silent.
  bool allSilent = true;
  for (int i = 0; i < list.size() && allSilent; ++i) {
    const KnotletInstance& k = *list.at(i);
    if (k.getDescriptor().id != knotletgroup::kId) allSilent = k.isSilent();
  }
  silent_ = allSilent;

  mixDryWetStereo(mixRamp_, left, right, wetLeft_.data(), wetRight_.data(), n, dryOnly ? 0.0f : model_->mix());
  delayPair(compensationLeft_, compensationRight_, block.main, n);

  float g = dryOnly ? 1.0f : model_->gain();
  if (silenced && !transparent) g = 0.0f;
  // Maps pan from -1..1 to an angle from 0 to a quarter turn. Centre gives cos = sin = 0.7071,
  // which kSqrt2 brings back to 1; full right gives 0 on the left and 1.414 on the right.
  const float theta = ((dryOnly ? 0.0f : model_->pan()) * 0.5f + 0.5f) * kHalfPi;
  const float c = std::cos(theta), s = std::sin(theta);
  // Both orders give the same product except for float rounding.
  applyGainRamp(gainLeftRamp_, left, n, gainLeadsPanFactors_ ? g * kSqrt2 * c : kSqrt2 * c * g);
  applyGainRamp(gainRightRamp_, right, n, gainLeadsPanFactors_ ? g * kSqrt2 * s : kSqrt2 * s * g);

  publish(block);
}

void LaneProcessor::processSilent(ProcessContext& block) {
  if (model_ == nullptr || !model_->enabled()) return;
  const std::int32_t n = std::min(block.frames, kMaxBlock);
  wetLeft_.fill(0.0f);
  wetRight_.fill(0.0f);
  ProcessContext lane = laneBlock(block);
  lane.main.silent = true;
  processKnotletLane(model_->knotletList(), lane, voiceIndex_, block.publish);
  // Equals n meter updates with zero input, each of which multiplies the level by 1 -
  // vuCoefficient_.
  vu_ *= std::pow(1.0f - vuCoefficient_, static_cast<float>(n));
  // The next audible block then starts at its own mix and gain instead of gliding from old values.
  mixRamp_.reset = true;
  gainLeftRamp_.reset = true;
  gainRightRamp_.reset = true;
  publish(block);
}

void LaneProcessor::passThrough(ProcessContext& block) {
  const std::int32_t n = std::min(block.frames, kMaxBlock);
  updateDelays();
  delayPair(chainLeft_, chainRight_, block.main, n);
  delayPair(compensationLeft_, compensationRight_, block.main, n);
}

void LaneProcessor::reset() {
  // Without a run since the last reset, nothing is done, not even for the knotlets.
  if (!ran_) return;
  ran_ = false;
  silent_ = false;
  vu_ = 0.0f;
  if (model_ != nullptr) model_->publishVuLevel(0.0f);
  gainLeftRamp_.reset = true;
  gainRightRamp_.reset = true;
  for (LatencyBuffer* line : {&chainLeft_, &chainRight_, &compensationLeft_, &compensationRight_})
    line->writePos = line->filled = line->tail = 0;
  if (model_ == nullptr) return;
  KnotletList& list = model_->knotletList();
  for (int i = 0; i < list.size(); ++i) list.at(i)->resetDsp(voiceIndex_);
}

void LaneProcessor::handleEvents(const DspEvent* events, std::int32_t count, const DspTiming& timing) {
  if (model_ == nullptr) return;
  KnotletList& list = model_->knotletList();
  for (int i = 0; i < list.size(); ++i) list.at(i)->processEvents(events, count, &timing, voiceIndex_);
}

}  // namespace corvessa::braidline
