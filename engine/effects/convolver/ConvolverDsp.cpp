// The Convolver's DSP: feedback, pre-delay, zero-latency partitioned convolution, tone and mix.
#include "Convolver.h"
#include "ConvolverFft.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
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

ConvolutionSegment::ConvolutionSegment(int order)
    : order_(order), m_(std::int32_t{1} << order), n_(m_ / 2) {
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

void ConvolutionSegment::outputSpan(float* left, float* right, std::int32_t from, std::int32_t count) const {
  // Results of blocks from before a construction or reset stay out: result 1 of the latest
  // transformed block from generation 1, the overlaps and result 2 as the generations fill.
  if (generation_ < 1) {
    std::fill_n(left, count, 0.0f);
    std::fill_n(right, count, 0.0f);
    return;
  }
  const float* r1 = re(Result1New) + from;
  const float* i1 = im(Result1New) + from;
  if (generation_ == 1) {
    std::copy_n(r1, count, left);
    std::copy_n(i1, count, right);
    return;
  }
  const float* r1p = re(Result1Previous) + from + n_;
  const float* i1p = im(Result1Previous) + from + n_;
  const float* r2p = re(Result2Previous) + from;
  const float* i2p = im(Result2Previous) + from;
  if (generation_ == 2) {
    for (std::int32_t k = 0; k < count; ++k) {
      left[k] = r1[k] + r1p[k] + r2p[k];
      right[k] = i1[k] + i1p[k] + i2p[k];
    }
    return;
  }
  const float* r2b = re(Result2BeforePrevious) + from + n_;
  const float* i2b = im(Result2BeforePrevious) + from + n_;
  for (std::int32_t k = 0; k < count; ++k) {
    left[k] = r1[k] + r1p[k] + r2p[k] + r2b[k];
    right[k] = i1[k] + i1p[k] + i2p[k] + i2b[k];
  }
}

void ConvolutionSegment::output(float* left, float* right, std::int32_t n) {
  inputAt_ = pos_;
  const std::int32_t first = std::min(n, n_ - pos_);
  outputSpan(left, right, pos_, first);
  pos_ += first;
  inputBeforeEnd_ = 0;
  if (pos_ < n_) return;
  inputBeforeEnd_ = first;
  advance();
  pos_ = 0;
  generation_ = std::min(generation_ + 1, 3);
  rotate();
  outputSpan(left + first, right + first, 0, n - first);
  pos_ = n - first;
}

void ConvolutionSegment::writeInput(const float* left, const float* right, std::int32_t n) {
  auto store = [this](float* re, float* im, std::int32_t at, const float* l, const float* r, std::int32_t count) {
    std::copy_n(l, count, re + at);
    std::copy_n(r, count, im + at);
    // The upper half is the transform's zero padding (the buffer held a spectrum before).
    std::fill_n(re + at + n_, count, 0.0f);
    std::fill_n(im + at + n_, count, 0.0f);
  };
  if (inputBeforeEnd_ == 0) {
    store(re(Input), im(Input), inputAt_, left, right, n);
    return;
  }
  // The block that ended within these samples has moved on to be transformed; its last samples
  // go there before its transform starts.
  store(re(Work), im(Work), inputAt_, left, right, inputBeforeEnd_);
  store(re(Input), im(Input), 0, left + inputBeforeEnd_, right + inputBeforeEnd_, n - inputBeforeEnd_);
}

void ConvolutionSegment::process(float left, float right, float& outLeft, float& outRight) {
  float l = 0.0f, r = 0.0f;
  output(&l, &r, 1);
  writeInput(&left, &right, 1);
  outLeft += l;
  outRight += r;
}

void ConvolutionSegment::rotate() {
  // Each role of the chain takes the buffers of the next one; the last takes the first's.
  auto rotateRoles = [this](std::initializer_list<Role> chain) {
    for (int part = 0; part < 2; ++part) {
      const Role* r = chain.begin();
      float* first = buffers_[2 * r[0] + part];
      for (std::size_t i = 0; i + 1 < chain.size(); ++i) buffers_[2 * r[i] + part] = buffers_[2 * r[i + 1] + part];
      buffers_[2 * r[chain.size() - 1] + part] = first;
    }
  };
  // The filled block goes to be transformed; the transformed one's buffers are refilled.
  rotateRoles({Input, Work});
  // Each product becomes its new result, and every result moves one block back; the oldest
  // result's buffers take the next products.
  rotateRoles({Result1Previous, Result1New, Product1});
  rotateRoles({Result2BeforePrevious, Result2Previous, Result2New, Product2});
}

namespace {

// Bins q..q+3 of the two channels packed in one spectrum (left real, right imaginary):
// L = (X[q] + conj X[M-q]) / 2, R = (X[q] - conj X[M-q]) / 2i; `mirror` is M - q - 3.
struct ConvolverBinsFour {
  __m128 lr, li, rr, ri;
};

inline ConvolverBinsFour convolverSeparateFour(const float* re, const float* im, std::int32_t q, std::int32_t mirror) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 a = _mm_loadu_ps(re + q), b = _mm_loadu_ps(im + q);
  const __m128 c = reversedLanes(_mm_loadu_ps(re + mirror)), d = reversedLanes(_mm_loadu_ps(im + mirror));
  return {_mm_mul_ps(half, _mm_add_ps(a, c)), _mm_mul_ps(half, _mm_sub_ps(b, d)), _mm_mul_ps(half, _mm_add_ps(b, d)),
          _mm_mul_ps(half, _mm_sub_ps(c, a))};
}

// U = XL HL and W = XR HR into P[q] = U + i W and P[M-q] = conj U + i conj W.
inline void convolverProductFour(const ConvolverBinsFour& x, const float* hre, const float* him, std::int32_t q,
                                 std::int32_t mirror, float* pre, float* pim) {
  const ConvolverBinsFour h = convolverSeparateFour(hre, him, q, mirror);
  const __m128 ur = _mm_sub_ps(_mm_mul_ps(x.lr, h.lr), _mm_mul_ps(x.li, h.li));
  const __m128 ui = _mm_add_ps(_mm_mul_ps(x.lr, h.li), _mm_mul_ps(x.li, h.lr));
  const __m128 wr = _mm_sub_ps(_mm_mul_ps(x.rr, h.rr), _mm_mul_ps(x.ri, h.ri));
  const __m128 wi = _mm_add_ps(_mm_mul_ps(x.rr, h.ri), _mm_mul_ps(x.ri, h.rr));
  _mm_storeu_ps(pre + q, _mm_sub_ps(ur, wi));
  _mm_storeu_ps(pim + q, _mm_add_ps(ui, wr));
  _mm_storeu_ps(pre + mirror, reversedLanes(_mm_add_ps(ur, wi)));
  _mm_storeu_ps(pim + mirror, reversedLanes(_mm_sub_ps(wr, ui)));
}

}  // namespace

void ConvolutionSegment::multiplyFour(std::int32_t q) {
  const std::int32_t mirror = m_ - q - 3;
  const ConvolverBinsFour x = convolverSeparateFour(re(Work), im(Work), q, mirror);
  convolverProductFour(x, kernel_->real1(), kernel_->imag1(), q, mirror, re(Product1), im(Product1));
  convolverProductFour(x, kernel_->real2(), kernel_->imag2(), q, mirror, re(Product2), im(Product2));
}

void ConvolutionSegment::advance() {
  if (generation_ < 0 || kernel_ == nullptr) return;
  const std::int64_t pos = pos_;
  const std::int64_t fe = forwardEnd_, pe = productsEnd_, n = n_;
  if (stage_ == 0) {
    const std::int64_t cost = plan_.forwardCost();
    const auto target = static_cast<std::int32_t>(std::min(cost, pos * cost / fe));
    const std::int32_t before = progress_.units;
    progress_ = plan_.forward(re(Work), im(Work), target, progress_);
    unitsDone_ += progress_.units - before;
    if (pos < fe) return;
    stage_ = 1;
    binsDone_ = 0;
    progress_ = FftProgress{};
  }
  if (stage_ == 1) {
    const std::int64_t bins = std::min(n + 1, (pos - fe) * (n + 1) / (pe - fe));
    const std::int32_t before = binsDone_;
    while (binsDone_ < bins && binsDone_ <= n_) {
      if (binsDone_ == 0) {
        // Bin 0 is real in both channels: the real parts and the imaginary parts multiply.
        re(Product1)[0] = re(Work)[0] * kernel_->real1()[0];
        im(Product1)[0] = im(Work)[0] * kernel_->imag1()[0];
        re(Product2)[0] = re(Work)[0] * kernel_->real2()[0];
        im(Product2)[0] = im(Work)[0] * kernel_->imag2()[0];
        binsDone_ = 1;
      } else {
        multiplyFour(binsDone_);
        binsDone_ += 4;
      }
    }
    unitsDone_ += binsDone_ - before;
    if (pos < pe) return;
    stage_ = 2;
  }
  const std::int64_t cost = plan_.inverseCost();
  const auto target = static_cast<std::int32_t>(std::min(cost, (pos - pe) * cost / (n - pe)));
  const std::int32_t before = progress_.units;
  // Both inverse transforms advance in step from the same progress.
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

void ConvolutionEngine::headOutput(float& left, float& right) const {
  const float* tapsLeft = kernel_->head();
  const float* tapsRight = kernel_->head() + 128;
  // History not yet written is zero (restart clears the ring), so the full sum is right from the
  // first sample. Four taps against four consecutive history samples per step; the mirrored
  // entries spare the wrap.
  const float* ringL = historyLeft_.ring.data();
  const float* ringR = historyRight_.ring.data();
  const std::int32_t index = historyLeft_.index;
  __m128 l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps(), r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps();
  for (int g = 0; g < 128; g += 8) {
    const std::int32_t a = (index - g - 3) & 127, b = (index - g - 7) & 127;
    l0 = _mm_add_ps(l0, _mm_mul_ps(_mm_load_ps(tapsLeft + g), _mm_loadu_ps(ringL + a)));
    r0 = _mm_add_ps(r0, _mm_mul_ps(_mm_load_ps(tapsRight + g), _mm_loadu_ps(ringR + a)));
    l1 = _mm_add_ps(l1, _mm_mul_ps(_mm_load_ps(tapsLeft + g + 4), _mm_loadu_ps(ringL + b)));
    r1 = _mm_add_ps(r1, _mm_mul_ps(_mm_load_ps(tapsRight + g + 4), _mm_loadu_ps(ringR + b)));
  }
  // Horizontal sums of both channels at once.
  __m128 l = _mm_add_ps(l0, l1), r = _mm_add_ps(r0, r1);
  const __m128 lo = _mm_unpacklo_ps(l, r), hi = _mm_unpackhi_ps(l, r);  // l0 r0 l1 r1 / l2 r2 l3 r3
  const __m128 s = _mm_add_ps(lo, hi);                                   // l02 r02 l13 r13
  const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));                   // l r . .
  left = _mm_cvtss_f32(t);
  right = _mm_cvtss_f32(_mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 1, 1, 1)));
}

void ConvolutionEngine::resizeSegments(std::size_t count) {
  while (segments_.size() > count) segments_.pop_back();
  while (segments_.size() < count)
    segments_.push_back(std::make_unique<ConvolutionSegment>(static_cast<int>(segments_.size()) + kFirstSegmentOrder));
  segmentOutput_.assign(128 * count, 0.0f);
}

void ConvolutionEngine::setKernel(boost::shared_ptr<const FIRCombinedKernel> kernel) {
  kernel_ = std::move(kernel);
  if (!kernel_) {
    segments_.clear();
    feedbackNormaliser_ = 0.0f;
    return;
  }
  resizeSegments(kernel_->segments().size());
  for (std::size_t i = 0; i < segments_.size(); ++i) segments_[i]->setKernel(&kernel_->segments()[i]);
  feedbackNormaliser_ = 1.0f / kernel_->peak();
}

void ConvolutionEngine::setSampleRate(float rate) {
  sampleRate_ = rate;
  crossfadeLength_ = std::max(1, static_cast<std::int32_t>(std::lround(0.05f * rate)));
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
    // In single precision: a double product rounds many half-sample times the other way.
    const auto d = static_cast<std::int32_t>(std::lround(t * sampleRate_));
    if (d != currentDelay_) {
      const std::int32_t old = currentDelay_;
      currentDelay_ = d;
      if (old < 0)
        previousDelay_ = d;  // the first block after a reset takes the delay at once
      else
        crossfade_ = crossfadeLength_;
    }
  }
  // The segments' output for these samples depends only on earlier blocks: take it first, then
  // run the sample loop (the feedback needs each sample's output before the next input), then give
  // the segments the loop's input.
  const std::size_t count = segments_.size();
  float* out = segmentOutput_.data();
  for (std::size_t s = 0; s < count; ++s) segments_[s]->output(out + 128 * s, out + 128 * s + 64, n);
  alignas(16) float inLeft[64], inRight[64];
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
      const float w2 = w * w;  // w squared first, then the smoothstep's (3 - 2w)
      const float weight = (3.0f - 2.0f * w) * w2;
      pl += weight * (preDelay_.readLeft(previousDelay_ + 1) - pl);
      pr += weight * (preDelay_.readRight(previousDelay_ + 1) - pr);
    }
    inLeft[k] = pl;
    inRight[k] = pr;
    historyLeft_.write(pl);
    historyRight_.write(pr);
    float yl, yr;
    headOutput(yl, yr);
    // The segments' outputs follow the head's, in list order.
    for (std::size_t s = 0; s < count; ++s) {
      yl += out[128 * s + static_cast<std::size_t>(k)];
      yr += out[128 * s + 64 + static_cast<std::size_t>(k)];
    }
    lastLeft_ = yl;
    lastRight_ = yr;
    left[k] = yl;
    right[k] = yr;
  }
  for (auto& s : segments_) s->writeInput(inLeft, inRight, n);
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
