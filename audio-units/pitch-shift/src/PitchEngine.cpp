#include "PitchEngine.h"

#include <rubberband/RubberBandStretcher.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace transpona {
namespace {

using RubberBand::RubberBandStretcher;

// R3 with its short window, channels together, stretching time only. Resampling ahead of the
// stretch (rather than after it) leaves the least of the original pitch around a held tone and
// measures as close to the ideal shift as R3 pitch-shifting on its own, in about 60 % of its time.
// bench/PitchQuality prints the figures.
constexpr RubberBandStretcher::Options kOptions =
    RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
    RubberBandStretcher::OptionThreadingNever | RubberBandStretcher::OptionChannelsTogether |
    RubberBandStretcher::OptionWindowShort;

// Very high quality (28-bit stop band), linear phase so that every frequency keeps its timing,
// and a pass band up to 97 % of the Nyquist frequency: a tuning correction moves the spectrum by a
// few per cent at most and the top octave must not be dulled by it.
soxr_quality_spec_t resamplerQuality() {
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  q.passband_end = 0.97;
  return q;
}

bool validFactor(double f) { return std::isfinite(f) && f >= 0.01 && f <= 100.0; }

constexpr int kStretchedChunk = 4096;
constexpr double kHopSlack = 2.0;  // output frames

// The hop lengths R3 settles on at `ratio`: input frames it asks for per hop (0 when that varies)
// and output frames per hop (0 when that varies) over a few dozen hops. Measured on a scratch stretcher
// fed silence (the hop lengths do not depend on the signal).
struct HopLengths {
  int in = 0, out = 0;
};
HopLengths hopLengths(double sampleRate, int channels, double ratio) {
  RubberBandStretcher probe(std::size_t(sampleRate), std::size_t(channels), kOptions);
  probe.setMaxProcessSize(8192);
  probe.setTimeRatio(ratio);
  const std::vector<float> zeros(16384, 0.0f);
  std::vector<float> sink(16384);
  std::vector<const float*> in(std::size_t(channels), zeros.data());
  std::vector<float*> out(std::size_t(channels), sink.data());
  probe.process(in.data(), std::min<std::size_t>(probe.getPreferredStartPad(), 8192), false);
  HopLengths found;
  for (int hop = 0; hop < 16; ++hop) {
    const auto required = std::size_t(probe.getSamplesRequired());
    if (required == 0 || required > 8192) return {};
    probe.process(in.data(), required, false);
    const int made = probe.available();
    if (made > 0) probe.retrieve(out.data(), std::size_t(std::min(made, 16384)));
    // The first hops may still be filling the stretcher's window.
    if (hop < 3) continue;
    if (hop == 3) found = {int(required), made};
    if (found.in != int(required)) return {};
    if (found.out != made) found.out = 0;
  }
  return found;
}

}  // namespace

void PitchEngine::SoxrDeleter::operator()(soxr* r) const { soxr_delete(r); }

std::unique_ptr<PitchEngine> PitchEngine::create(double sampleRate, int channels, int& status) {
  if (!(sampleRate >= 8000 && sampleRate <= 192000)) {
    status = kBadSampleRate;
    return nullptr;
  }
  if (channels < 1 || channels > 48) {
    status = kBadChannelCount;
    return nullptr;
  }
  status = kOk;
  return std::unique_ptr<PitchEngine>(new PitchEngine(sampleRate, channels));
}

PitchEngine::PitchEngine(double sampleRate, int channels)
    : stretcher_(std::make_unique<RubberBandStretcher>(std::size_t(sampleRate), std::size_t(channels), kOptions)),
      channels_(channels),
      sampleRate_(sampleRate),
      resampled_(std::size_t(channels)),
      queue_(std::size_t(channels)),
      inPointers_(std::size_t(channels)),
      outPointers_(std::size_t(channels)) {
  stretcher_->setMaxProcessSize(kMaxInput);
}

PitchEngine::~PitchEngine() = default;

void PitchEngine::applyPendingFactors() {
  if (!factorsChanged_.exchange(false, std::memory_order_acquire)) return;
  stretch_ = pendingStretch_.load(std::memory_order_relaxed);
  const double pitch = pendingPitch_.load(std::memory_order_relaxed);
  // Time stretched by the pitch factor as well: the resampler shortens it back by that much.
  planHops(stretch_ * pitch);
  stretcher_->setPitchScale(1.0);
  if (pitch == pitch_ && (resampler_ || pitch == 1.0)) return;
  pitch_ = pitch;
  // A new pitch factor takes a new resampler: the filter is designed for one ratio. What the old
  // one still held is lost, which only happens when the factor changes while audio flows.
  resampler_.reset();
  if (pitch_ == 1.0) return;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_quality_spec_t quality = resamplerQuality();
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  // Rates in the ratio of the pitch factor: the input counts pitch_ frames for every output frame.
  resampler_.reset(soxr_create(pitch_, 1.0, unsigned(channels_), &error, &io, &quality, &runtime));
  if (error) resampler_.reset();
}

void PitchEngine::planHops(double ratio) {
  // The same ratio again keeps the plan and where the hops stand against it.
  if (ratio == timeRatio_ && hopPlanned_) return;
  hopPlanned_ = true;
  timeRatio_ = ratio;
  hopPlan_ = false;
  hopError_ = 0.0;
  stretcher_->setTimeRatio(ratio);
  const HopLengths nominal = hopLengths(sampleRate_, channels_, ratio);
  if (nominal.in == 0) return;
  // R3's output hop at this ratio lies between these two; with one of them kept for every hop, the
  // input hops just below and just above it bracket the ratio. The pair at which R3 really takes
  // exactly those hops is kept (the longer output hop first: R3's own at ratios near 1).
  const double exact = ratio * nominal.in;
  bool found = false;
  for (const int out : {int(std::ceil(exact)), int(std::floor(exact))}) {
    if (out < 1) continue;
    const auto longer = int(std::ceil(out / ratio)), shorter = int(std::floor(out / ratio));
    if (shorter < 1) continue;
    const HopLengths a = hopLengths(sampleRate_, channels_, double(out) / longer);
    if (a.in != longer || a.out != out) continue;
    const HopLengths b = longer == shorter ? a : hopLengths(sampleRate_, channels_, double(out) / shorter);
    if (b.in != shorter || b.out != out) continue;
    hops_[0] = {longer, out};
    hops_[1] = {shorter, out};
    found = true;
    break;
  }
  if (!found) return;
  hopPlan_ = true;
  hopChosen_ = -1;
  chooseHop();
}

void PitchEngine::chooseHop() {
  if (!hopPlan_) return;
  // The hop that leaves the output closest to the exact ratio; but the one in force is kept while
  // it leaves the output within kHopSlack frames of it: each change of ratio costs R3 about a
  // fifth of a hop's work, and with the slack it comes every seventh hop or so instead of two in
  // three, for a timing error of two frames (0.05 ms at 44.1 kHz) at most.
  const double e0 = hopError_ + hops_[0].out - timeRatio_ * hops_[0].in;
  const double e1 = hopError_ + hops_[1].out - timeRatio_ * hops_[1].in;
  int pick = std::fabs(e1) < std::fabs(e0) ? 1 : 0;
  if (hopChosen_ >= 0 && std::fabs(hopChosen_ == 0 ? e0 : e1) <= kHopSlack) pick = hopChosen_;
  if (pick != hopChosen_) {
    stretcher_->setTimeRatio(double(hops_[pick].out) / hops_[pick].in);
    hopChosen_ = pick;
  }
}

int PitchEngine::inputNeeded() {
  if (!started_) start();
  feedStretcher();
  if (queueEnd_ - queueStart_ >= std::size_t(kBlock)) return 0;
  const auto required = int(stretcher_->getSamplesRequired());
  // The stretcher may hold enough input for its next hop and still ask for none; feed a block.
  // What it asks for counts resampled frames: pitch_ input frames make one of them.
  const int missing = std::max(required - int(resampledFrames_), 0);
  const int frames = missing > 0 ? int(std::ceil(missing * pitch_)) : kBlock;
  return std::clamp(frames, 1, kMaxInput);
}

void PitchEngine::start() {
  // The factors first: the lead-in and the start delay depend on them.
  applyPendingFactors();
  const auto pad = int(stretcher_->getPreferredStartPad());
  toDrop_ = (long long)stretcher_->getStartDelay();
  leadIn_.assign(std::size_t(channels_), std::vector<float>(std::size_t(std::max(pad, 1)), 0.0f));
  std::vector<const float*> zeros;
  for (auto& c : leadIn_) zeros.push_back(c.data());
  for (int done = 0; done < pad; done += kMaxInput)
    stretcher_->process(zeros.data(), std::size_t(std::min(kMaxInput, pad - done)), false);
  started_ = true;
}

void PitchEngine::resample(const float* const* input, int frames) {
  // Room at the end of the resampled buffer; what the stretcher took is moved out of the way.
  if (resampledStart_ > 0) {
    for (auto& r : resampled_) std::memmove(r.data(), r.data() + resampledStart_, resampledFrames_ * sizeof(float));
    resampledStart_ = 0;
  }
  if (!resampler_) {
    for (int c = 0; c < channels_; ++c) {
      auto& r = resampled_[std::size_t(c)];
      if (r.size() < resampledFrames_ + std::size_t(frames)) r.resize(resampledFrames_ + std::size_t(frames));
      std::memcpy(r.data() + resampledFrames_, input[c], std::size_t(frames) * sizeof(float));
    }
    resampledFrames_ += std::size_t(frames);
    return;
  }
  // The resampler delivers about frames / pitch frames; the margin covers its rounding.
  const std::size_t room = std::size_t(std::ceil(frames / pitch_)) + 64;
  for (auto& r : resampled_)
    if (r.size() < resampledFrames_ + room) r.resize(resampledFrames_ + room);
  std::size_t consumed = 0;
  while (consumed < std::size_t(frames)) {
    for (int c = 0; c < channels_; ++c) {
      inPointers_[std::size_t(c)] = input[c] + consumed;
      outPointers_[std::size_t(c)] = resampled_[std::size_t(c)].data() + resampledFrames_;
    }
    std::size_t used = 0, made = 0;
    soxr_process(resampler_.get(), inPointers_.data(), std::size_t(frames) - consumed, &used, outPointers_.data(),
                 resampled_[0].size() - resampledFrames_, &made);
    consumed += used;
    resampledFrames_ += made;
    if (used == 0 && made == 0) break;  // cannot happen with room to spare; never spin
    if (resampled_[0].size() - resampledFrames_ < 64)
      for (auto& r : resampled_) r.resize(r.size() + room);
  }
}

void PitchEngine::feedStretcher() {
  // The resampled input, in the portions the stretcher asks for.
  for (;;) {
    const auto required = std::size_t(stretcher_->getSamplesRequired());
    const std::size_t k = std::min<std::size_t>(required > 0 ? required : kBlock, kMaxInput);
    if (resampledFrames_ < k || stretcher_->available() >= kBlock * 2) break;
    for (int c = 0; c < channels_; ++c) inPointers_[std::size_t(c)] = resampled_[std::size_t(c)].data() + resampledStart_;
    const int waiting = stretcher_->available();
    stretcher_->process(inPointers_.data(), k, false);
    resampledStart_ += k;
    resampledFrames_ -= k;
    if (hopPlan_) {
      // The hops of the chosen ratio that ran: account for them and set the ratio of the next.
      const int made = stretcher_->available() - waiting;
      const int ran = (made + hops_[hopChosen_].out / 2) / hops_[hopChosen_].out;
      if (ran > 0) {
        hopError_ += ran * (hops_[hopChosen_].out - timeRatio_ * hops_[hopChosen_].in);
        chooseHop();
      }
    }
    drainStretcher();
  }
  drainStretcher();
}

void PitchEngine::drainStretcher() {
  // Room at the end of the queue; what was delivered is moved out of the way first.
  if (queueStart_ > 0) {
    const std::size_t held = queueEnd_ - queueStart_;
    for (auto& q : queue_) std::memmove(q.data(), q.data() + queueStart_, held * sizeof(float));
    queueStart_ = 0;
    queueEnd_ = held;
  }
  for (int available; (available = stretcher_->available()) > 0;) {
    const int k = std::min(available, kStretchedChunk);
    for (auto& q : queue_)
      if (q.size() < queueEnd_ + std::size_t(k)) q.resize(queueEnd_ + std::size_t(k));
    for (int c = 0; c < channels_; ++c) outPointers_[std::size_t(c)] = queue_[std::size_t(c)].data() + queueEnd_;
    stretcher_->retrieve(outPointers_.data(), std::size_t(k));
    // The start delay is dropped here, in whole output frames.
    const int drop = int(std::min<long long>(toDrop_, k));
    toDrop_ -= drop;
    if (drop > 0)
      for (auto& q : queue_) std::memmove(q.data() + queueEnd_, q.data() + queueEnd_ + drop, std::size_t(k - drop) * sizeof(float));
    queueEnd_ += std::size_t(k - drop);
  }
}

int PitchEngine::process(const float* const* input, int frames, float* const* output, int& produced) {
  produced = 0;
  if (frames < 0 || frames > kMaxInput || (frames > 0 && !input)) return kBadInput;
  applyPendingFactors();
  if (!started_) start();
  if (frames > 0) resample(input, frames);
  feedStretcher();
  if (queueEnd_ - queueStart_ >= std::size_t(kBlock)) {
    for (int c = 0; c < channels_; ++c)
      std::memcpy(output[c], queue_[std::size_t(c)].data() + queueStart_, kBlock * sizeof(float));
    queueStart_ += kBlock;
    produced = kBlock;
    retrieved_ += kBlock;
  }
  return kOk;
}

int PitchEngine::setStretchQPitchFactor(float& stretch, float pitch) {
  if (!validFactor(stretch) || !validFactor(pitch)) return kBadFactor;
  pendingStretch_.store(stretch, std::memory_order_relaxed);
  pendingPitch_.store(pitch, std::memory_order_relaxed);
  factorsChanged_.store(true, std::memory_order_release);
  return kOk;
}

int PitchEngine::setStretchPitchQFactor(float stretch, float& pitch) { return setStretchQPitchFactor(stretch, pitch); }

void PitchEngine::reset() {
  stretcher_->reset();
  if (resampler_) soxr_clear(resampler_.get());
  hopError_ = 0.0;
  hopChosen_ = -1;
  chooseHop();
  queueStart_ = queueEnd_ = 0;
  resampledStart_ = resampledFrames_ = 0;
  toDrop_ = 0;
  started_ = false;
  retrieved_ = 0;
}

double PitchEngine::inputPosition() const {
  const double ratio = pendingStretch_.load(std::memory_order_relaxed);
  return ratio > 0 ? double(retrieved_) / ratio : 0.0;
}

}  // namespace transpona
