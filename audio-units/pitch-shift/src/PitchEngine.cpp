#include "PitchEngine.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace transpona {
namespace {

using RubberBand::RubberBandStretcher;

// R3 with its short window: against the standard (multi-resolution) window it takes less than
// half the time and, for the small shifts of a tuning correction, measures as close or closer to
// the ideal shift (log-spectral distance, leftover of the original pitch, onset rise), with the
// stereo image kept by handling the channels together. bench/PitchQuality prints the figures.
constexpr RubberBandStretcher::Options kOptions =
    RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
    RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionThreadingNever |
    RubberBandStretcher::OptionChannelsTogether;

bool validFactor(double f) { return std::isfinite(f) && f >= 0.01 && f <= 100.0; }

}  // namespace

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
      sampleRate_(sampleRate),
      channels_(channels) {
  stretcher_->setMaxProcessSize(kMaxInput);
}

PitchEngine::~PitchEngine() = default;

void PitchEngine::applyPendingFactors() {
  if (!factorsChanged_.exchange(false, std::memory_order_acquire)) return;
  stretcher_->setTimeRatio(pendingStretch_.load(std::memory_order_relaxed));
  stretcher_->setPitchScale(pendingPitch_.load(std::memory_order_relaxed));
}

int PitchEngine::inputNeeded() {
  if (!started_) start();
  if (stretcher_->available() >= kBlock) return 0;
  const auto required = int(stretcher_->getSamplesRequired());
  // The engine may hold enough input for its next hop and still ask for none; feed a block.
  return std::clamp(required > 0 ? required : kBlock, 1, kMaxInput);
}

void PitchEngine::start() {
  // The factors first: the lead-in and the start delay depend on them. The lead-in aligns the
  // output with the input after latency() frames.
  applyPendingFactors();
  const auto pad = int(stretcher_->getPreferredStartPad());
  startDelay_ = int(stretcher_->getStartDelay());
  leadIn_.assign(std::size_t(channels_), std::vector<float>(std::size_t(std::max(pad, 1)), 0.0f));
  std::vector<const float*> zeros;
  for (auto& c : leadIn_) zeros.push_back(c.data());
  for (int done = 0; done < pad; done += kMaxInput)
    stretcher_->process(zeros.data(), std::size_t(std::min(kMaxInput, pad - done)), false);
  started_ = true;
}

int PitchEngine::process(const float* const* input, int frames, float* const* output, int& produced) {
  produced = 0;
  if (frames < 0 || frames > kMaxInput || (frames > 0 && !input)) return kBadInput;
  applyPendingFactors();
  if (!started_) start();
  if (frames > 0) stretcher_->process(input, std::size_t(frames), false);
  if (stretcher_->available() >= kBlock) {
    stretcher_->retrieve(output, kBlock);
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
  started_ = false;
  retrieved_ = 0;
}

double PitchEngine::inputPosition() const {
  const double ratio = pendingStretch_.load(std::memory_order_relaxed);
  const double delivered = double(std::max<long long>(retrieved_ - startDelay_, 0));
  return ratio > 0 ? delivered / ratio : 0.0;
}

int PitchEngine::latency() const {
  if (started_) return startDelay_;
  return latencyFor(sampleRate_, channels_, pendingStretch_.load(), pendingPitch_.load());
}

int PitchEngine::latencyFor(double sampleRate, int channels, double stretch, double pitch) {
  if (sampleRate <= 0 || channels <= 0) return 0;
  RubberBandStretcher probe(std::size_t(sampleRate), std::size_t(channels), kOptions, stretch, pitch);
  return int(probe.getStartDelay());
}

}  // namespace transpona
