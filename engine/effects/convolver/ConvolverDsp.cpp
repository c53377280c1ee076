// The Convolver's DSP: feedback, pre-delay, zero-latency partitioned convolution, tone and mix.
#include "Convolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace corvessa::convolver {

namespace {

constexpr float kMixFullyWet = 0.99999905f;

}  // namespace

const SegmentSchedule& segmentSchedule() {
  // Measured once, on the 128-point plan of the first segment; plan set-up allocates, so this
  // first runs while a controller builds a master DSP, never on the audio thread.
  static const SegmentSchedule schedule = [] {
    IncrementalFft plan;
    plan.prepare(kFirstSegmentOrder);
    SegmentSchedule s;
    s.forward = plan.forwardCost();
    s.products = (std::int64_t{1} << (kFirstSegmentOrder - 1)) + 1;
    s.inverse2 = 2 * std::int64_t{plan.inverseCost()};
    return s;
  }();
  return schedule;
}

// --- segment -------------------------------------------------------------------------------------------

ConvolutionSegment::ConvolutionSegment(int order) : order_(order), m_(std::int32_t{1} << order), n_(m_ / 2) {
  try {
    for (float*& b : buffers_) {
      b = allocateFftArray(m_);
      std::memset(b, 0, sizeof(float) * static_cast<std::size_t>(m_));
    }
  } catch (...) {
    for (float* b : buffers_) freeFftArray(b);
    throw;
  }
  plan_.prepare(order);
  const SegmentSchedule& s = segmentSchedule();
  forwardEnd_ = static_cast<std::int32_t>(std::int64_t{n_} * s.forward / s.total());
  productsEnd_ = static_cast<std::int32_t>(std::int64_t{n_} * (s.forward + s.products) / s.total());
}

ConvolutionSegment::~ConvolutionSegment() {
  for (float* b : buffers_) freeFftArray(b);
}

void ConvolutionSegment::reset() {
  pos_ = 0;
  generation_ = -1;
  stage_ = 0;
  binsDone_ = 0;
  progress_ = FftProgress{};
}

void ConvolutionSegment::process(float left, float right, float& outLeft, float& outRight) {
  const std::int32_t p = pos_;
  re(Input)[p] = left;
  im(Input)[p] = right;
  re(Input)[p + n_] = 0.0f;
  im(Input)[p + n_] = 0.0f;
  if (generation_ >= 1) {
    float l = re(Result1New)[p], r = im(Result1New)[p];
    if (generation_ >= 2) {
      l += re(Result1Previous)[p + n_] + re(Result2Previous)[p];
      r += im(Result1Previous)[p + n_] + im(Result2Previous)[p];
      if (generation_ >= 3) {
        l += re(Result2BeforePrevious)[p + n_];
        r += im(Result2BeforePrevious)[p + n_];
      }
    }
    outLeft += l;
    outRight += r;
  }
  pos_ = p + 1;
  if (pos_ == n_) {
    advance();
    pos_ = 0;
    generation_ = std::min(generation_ + 1, 3);
    rotate();
  }
}

void ConvolutionSegment::rotate() {
  auto swapPair = [this](Buffer a, Buffer b) {
    std::swap(buffers_[2 * a], buffers_[2 * b]);
    std::swap(buffers_[2 * a + 1], buffers_[2 * b + 1]);
  };
  swapPair(Input, Work);
  // product 1 -> result 1 new -> result 1 previous -> product 1
  swapPair(Product1, Result1New);       // R1New = P1, P1 = old R1New
  swapPair(Product1, Result1Previous);  // R1Prev = old R1New, P1 = old R1Prev
  // product 2 -> result 2 new -> previous -> before previous -> product 2
  swapPair(Product2, Result2New);
  swapPair(Product2, Result2Previous);
  swapPair(Product2, Result2BeforePrevious);
}

void ConvolutionSegment::products(std::int32_t q) {
  const std::int32_t m = (m_ - q) & (m_ - 1);
  const float* xr = re(Work);
  const float* xi = im(Work);
  // The two channels' input spectra at q from the packed spectrum.
  const float a = xr[q], b = xi[q], c = xr[m], d = xi[m];
  const float xlr = 0.5f * (a + c), xli = 0.5f * (b - d);
  const float xrr = 0.5f * (b + d), xri = 0.5f * (c - a);
  const float* hr[2] = {kernel_->re1(), kernel_->re2()};
  const float* hi[2] = {kernel_->im1(), kernel_->im2()};
  float* outR[2] = {re(Product1), re(Product2)};
  float* outI[2] = {im(Product1), im(Product2)};
  for (int k = 0; k < 2; ++k) {
    const float ha = hr[k][q], hb = hi[k][q], hc = hr[k][m], hd = hi[k][m];
    const float hlr = 0.5f * (ha + hc), hli = 0.5f * (hb - hd);
    const float hrr = 0.5f * (hb + hd), hri = 0.5f * (hc - ha);
    const float ur = xlr * hlr - xli * hli, ui = xlr * hli + xli * hlr;
    const float wr = xrr * hrr - xri * hri, wi = xrr * hri + xri * hrr;
    outR[k][q] = ur - wi;
    outI[k][q] = ui + wr;
    outR[k][m] = ur + wi;
    outI[k][m] = wr - ui;
  }
}

void ConvolutionSegment::advance() {
  if (generation_ < 0 || kernel_ == nullptr) return;
  const std::int64_t pos = pos_;
  const std::int64_t fe = forwardEnd_, pe = productsEnd_, n = n_;
  if (stage_ == 0) {
    const std::int64_t fc = plan_.forwardCost();
    const auto target = static_cast<std::int32_t>(std::min(fc, pos * fc / fe));
    const std::int32_t before = progress_.units;
    progress_ = plan_.forward(re(Work), im(Work), target, progress_);
    unitsDone_ += progress_.units - before;
    if (pos < fe) return;
    stage_ = 1;
    binsDone_ = 0;
    progress_ = FftProgress{};
  }
  if (stage_ == 1) {
    const auto target = static_cast<std::int32_t>(std::min(n + 1, (pos - fe) * (n + 1) / (pe - fe)));
    const std::int32_t before = binsDone_;
    while (binsDone_ < target && binsDone_ <= n_) {
      if (binsDone_ == 0) {
        for (int k = 0; k < 2; ++k) {
          float* pr = k == 0 ? re(Product1) : re(Product2);
          float* pi = k == 0 ? im(Product1) : im(Product2);
          const float* hr = k == 0 ? kernel_->re1() : kernel_->re2();
          const float* hi = k == 0 ? kernel_->im1() : kernel_->im2();
          pr[0] = re(Work)[0] * hr[0];
          pi[0] = im(Work)[0] * hi[0];
        }
        binsDone_ = 1;
      } else {
        for (std::int32_t q = binsDone_; q < binsDone_ + 4; ++q) products(q);
        binsDone_ += 4;
      }
    }
    unitsDone_ += binsDone_ - before;
    if (pos < pe) return;
    stage_ = 2;
  }
  const std::int64_t ic = plan_.inverseCost();
  const auto target = static_cast<std::int32_t>(std::min(ic, (pos - pe) * ic / (n - pe)));
  const std::int32_t before = progress_.units;
  plan_.inverse(re(Product1), im(Product1), target, progress_);
  progress_ = plan_.inverse(re(Product2), im(Product2), target, progress_);
  unitsDone_ += 2 * (progress_.units - before);
  if (pos >= n) {
    stage_ = 0;
    progress_ = FftProgress{};
  }
}

// --- engine ----------------------------------------------------------------------------------------------

ConvolutionEngine::ConvolutionEngine() {
  historyLeft_.restart();
  historyRight_.restart();
}

void ConvolutionEngine::HeadHistory::restart() {
  ring.fill(0.0f);
  index = 3;
  count = 3;
}

void ConvolutionEngine::HeadHistory::write(float v) {
  index = (index + 1) & 127;
  if (count < 128) ++count;
  ring[static_cast<std::size_t>(index)] = v;
  if (index < 3) ring[static_cast<std::size_t>(index + 128)] = v;
}

float ConvolutionEngine::headOutput(const HeadHistory& h, const float* taps) const {
  float y = 0.0f;
  if (h.count >= 128) {
    // Four taps against four consecutive history samples; the mirrored entries spare the wrap.
    for (int g = 0; g < 128; g += 4) {
      const float* x = h.ring.data() + ((h.index - g - 3) & 127);
      y += taps[g] * x[0] + taps[g + 1] * x[1] + taps[g + 2] * x[2] + taps[g + 3] * x[3];
    }
    return y;
  }
  // History not yet written reads as zero.
  for (int d = 0; d < h.count; ++d) y += taps[(d & ~3) + 3 - (d & 3)] * h.ring[static_cast<std::size_t>((h.index - d) & 127)];
  return y;
}

void ConvolutionEngine::resizeSegments(std::size_t n) {
  while (segments_.size() > n) segments_.pop_back();
  while (segments_.size() < n)
    segments_.push_back(std::make_unique<ConvolutionSegment>(static_cast<int>(segments_.size()) + kFirstSegmentOrder));
}

void ConvolutionEngine::setKernel(boost::shared_ptr<const FIRCombinedKernel> kernel) {
  kernel_ = std::move(kernel);
  if (!kernel_) {
    resizeSegments(0);
    feedbackNormaliser_ = 0.0f;
    return;
  }
  resizeSegments(kernel_->segments().size());
  for (std::size_t i = 0; i < segments_.size(); ++i) segments_[i]->setKernel(&kernel_->segments()[i]);
  feedbackNormaliser_ = 1.0f / kernel_->peak();
}

void ConvolutionEngine::setSampleRate(float rate) {
  sampleRate_ = rate;
  crossfadeLength_ = std::max(1, static_cast<std::int32_t>(std::lround(0.05 * static_cast<double>(rate))));
  preDelay_.setSampleRate(rate);
}

void ConvolutionEngine::reset() {
  lastLeft_ = lastRight_ = 0.0f;
  historyLeft_.restart();
  historyRight_.restart();
  crossfade_ = 0;
  if (preDelay_.length > 0) preDelay_.setSampleRate(preDelay_.sampleRate);
  currentDelay_ = previousDelay_ = -1;
  for (auto& s : segments_) s->reset();
}

void ConvolutionEngine::process(float* left, float* right, std::int32_t n, float delaySeconds, float feedbackStart,
                                float feedbackDelta) {
  if (crossfade_ < 1) {
    previousDelay_ = currentDelay_;
    const float t = std::min(std::max(delaySeconds, 0.0f), kMaxPreDelaySeconds);
    const auto d = static_cast<std::int32_t>(std::lround(static_cast<double>(t) * sampleRate_));
    if (d != currentDelay_) {
      const std::int32_t old = currentDelay_;
      currentDelay_ = d;
      if (old < 0)
        previousDelay_ = d;  // the first block after a reset takes the delay at once
      else
        crossfade_ = crossfadeLength_;
    }
  }
  const float* headLeft = kernel_->head();
  const float* headRight = kernel_->head() + 128;
  const float scale = feedbackNormaliser_;
  for (std::int32_t k = 0; k < n; ++k) {
    const float g = feedbackStart + static_cast<float>(k + 1) * feedbackDelta / static_cast<float>(n);
    const float el = left[k] + g * scale * lastLeft_;
    const float er = right[k] + g * scale * lastRight_;
    preDelay_.write(el, er);
    float pl = preDelay_.readLeft(currentDelay_ + 1);
    float pr = preDelay_.readRight(currentDelay_ + 1);
    if (crossfade_ > 0) {
      --crossfade_;
      const float w = std::clamp(static_cast<float>(crossfade_) / static_cast<float>(crossfadeLength_), 0.0f, 1.0f);
      const float weight = (3.0f - 2.0f * w) * w * w;
      pl += weight * (preDelay_.readLeft(previousDelay_ + 1) - pl);
      pr += weight * (preDelay_.readRight(previousDelay_ + 1) - pr);
    }
    historyLeft_.write(pl);
    historyRight_.write(pr);
    float yl = headOutput(historyLeft_, headLeft);
    float yr = headOutput(historyRight_, headRight);
    for (auto& s : segments_) s->process(pl, pr, yl, yr);
    lastLeft_ = yl;
    lastRight_ = yr;
    left[k] = yl;
    right[k] = yr;
  }
  for (auto& s : segments_) s->advance();
}

// --- DSP --------------------------------------------------------------------------------------------------

void ConvolverDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  engine_.setSampleRate(rate);
  dryRing_.setSampleRate(rate);
  low_.fill(0.0);
  high_.fill(0.0);
}

float ConvolverDsp::delaySeconds(double beatsPerSecond) const {
  ConvolverDspModel* m = model();
  if (m == nullptr) return 0.0f;
  DspModelComponent& p = m->preDelay;
  return preDelaySeconds(p.getParameter(DelaySyncMode).valueAsInt(), p.getParameter(DelayTime).valueAsFloat(),
                         p.getParameter(DelaySteps).valueAsInt(), p.getParameter(DelayDenominator).valueAsInt(),
                         beatsPerSecond);
}

std::int32_t ConvolverDsp::tailSamples(double beatsPerSecond) {
  const float t = std::min(std::max(delaySeconds(beatsPerSecond), 0.0f), kMaxPreDelaySeconds);
  std::int64_t tail = static_cast<std::int64_t>(t * sampleRate_) + 64;
  if (const auto& k = engine_.kernel()) tail += std::int64_t{k->latency()} + k->frames();
  return static_cast<std::int32_t>(std::min<std::int64_t>(tail, 0x7FFFFFFF));
}

void ConvolverDsp::resetState() {
  engine_.reset();
  mix_.reset = true;
  if (dryRing_.length > 0) dryRing_.setSampleRate(dryRing_.sampleRate);
  feedbackFirst_ = true;
}

void ConvolverDsp::processSilent(ProcessContext& context) {
  // The delayed dry path keeps moving, so that a wake does not replay old input.
  for (std::int32_t k = 0; k < context.frames; ++k) dryRing_.write(0.0f, 0.0f);
}

namespace {

// One shelf section over a block, in double precision; state {x1, x2, y1, y2} per channel.
void runSection(const BiquadSection& s, double* state, float* x, std::int32_t n) {
  double x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
  for (std::int32_t k = 0; k < n; ++k) {
    const double in = x[k];
    const double y = s.b0 * in + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
    x[k] = static_cast<float>(y);
  }
  state[0] = x1;
  state[1] = x2;
  state[2] = y1;
  state[3] = y2;
}

}  // namespace

void ConvolverDsp::processAudio(ProcessContext& context) {
  ConvolverDspModel* m = model();
  const std::int32_t n = context.frames;
  float* left = context.main.left;
  float* right = context.main.right;
  alignas(32) float dryL[64], dryR[64], wetL[64], wetR[64];
  std::memcpy(dryL, left, sizeof(float) * static_cast<std::size_t>(n));
  std::memcpy(dryR, right, sizeof(float) * static_cast<std::size_t>(n));
  std::memcpy(wetL, left, sizeof(float) * static_cast<std::size_t>(n));
  std::memcpy(wetR, right, sizeof(float) * static_cast<std::size_t>(n));

  const float feedback = m != nullptr ? m->ownFloat(Feedback) : 0.0f;
  if (feedbackFirst_ || std::fabs(feedback - feedbackTarget_) < 1e-10f) {
    feedbackStart_ = feedbackTarget_ = feedback;
    feedbackDelta_ = 0.0f;
    feedbackFirst_ = false;
  } else {
    feedbackStart_ = feedbackTarget_;
    feedbackDelta_ = feedback - feedbackTarget_;
    feedbackTarget_ = feedback;
  }

  const double tone = m != nullptr ? m->ownFloat(Tone) : 0.0;
  BiquadSection lowShelf, highShelf;
  designBiquad(lowShelf, BiquadType::LowShelf, sampleRate_, 122.0, 0.354, -20.0 * tone);
  designBiquad(highShelf, BiquadType::HighShelf, sampleRate_, 4000.0, 0.354, 20.0 * tone);

  if (engine_.kernel()) engine_.process(wetL, wetR, n, delaySeconds(context.beatsPerSecond), feedbackStart_, feedbackDelta_);

  runSection(lowShelf, low_.data(), wetL, n);
  runSection(lowShelf, low_.data() + 4, wetR, n);
  runSection(highShelf, high_.data(), wetL, n);
  runSection(highShelf, high_.data() + 4, wetR, n);

  std::int32_t latency = m != nullptr ? m->getDefaults().getParameter(DefaultsDspModel::Latency).valueAsInt() : 0;
  latency = std::max(latency, 0);
  for (std::int32_t k = 0; k < n; ++k) {
    dryRing_.write(dryL[k], dryR[k]);
    dryL[k] = dryRing_.readLeft(latency + 1);
    dryR[k] = dryRing_.readRight(latency + 1);
  }

  const float mix = m != nullptr ? m->ownFloat(Mix) : 1.0f;
  if (mix > kMixFullyWet && mix_.current > kMixFullyWet) {
    std::memcpy(left, wetL, sizeof(float) * static_cast<std::size_t>(n));
    std::memcpy(right, wetR, sizeof(float) * static_cast<std::size_t>(n));
    return;
  }
  mixDryWetStereo(mix_, dryL, dryR, wetL, wetR, n, mix);
  std::memcpy(left, dryL, sizeof(float) * static_cast<std::size_t>(n));
  std::memcpy(right, dryR, sizeof(float) * static_cast<std::size_t>(n));
}

}  // namespace corvessa::convolver
