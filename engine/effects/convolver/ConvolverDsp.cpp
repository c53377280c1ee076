// The Convolver's DSP: feedback, pre-delay, zero-latency partitioned convolution, tone and mix.
#include "Convolver.h"

#include <immintrin.h>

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
  avx_ = getCpuFeatures().avx;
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
  inputAt_ = 0;
  inputBeforeEnd_ = 0;
}

void ConvolutionSegment::addResults(float* left, float* right, std::int32_t from, std::int32_t count) const {
  if (generation_ < 1) return;  // no block transformed since construction or reset has come back yet
  const float* newL = re(ResultNew) + from;
  const float* newR = im(ResultNew) + from;
  // From the second result on, the second half of the previous block's result overlaps the first
  // half of the new one.
  const bool overlap = generation_ >= 2;
  const float* oldL = re(ResultPrevious) + from + n_;
  const float* oldR = im(ResultPrevious) + from + n_;
  std::int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    __m128 l = _mm_loadu_ps(newL + k), r = _mm_loadu_ps(newR + k);
    if (overlap) {
      l = _mm_add_ps(l, _mm_loadu_ps(oldL + k));
      r = _mm_add_ps(r, _mm_loadu_ps(oldR + k));
    }
    _mm_storeu_ps(left + k, _mm_add_ps(_mm_loadu_ps(left + k), l));
    _mm_storeu_ps(right + k, _mm_add_ps(_mm_loadu_ps(right + k), r));
  }
  for (; k < count; ++k) {
    left[k] += overlap ? newL[k] + oldL[k] : newL[k];
    right[k] += overlap ? newR[k] + oldR[k] : newR[k];
  }
}

void ConvolutionSegment::addOutput(float* left, float* right, std::int32_t n) {
  inputAt_ = pos_;
  const std::int32_t first = std::min(n, n_ - pos_);
  addResults(left, right, pos_, first);
  pos_ += first;
  inputBeforeEnd_ = 0;
  if (pos_ < n_) return;
  inputBeforeEnd_ = first;
  advance();
  pos_ = 0;
  generation_ = std::min(generation_ + 1, 3);
  rotate();
  addResults(left + first, right + first, 0, n - first);
  pos_ = n - first;
}

void ConvolutionSegment::writeInput(const float* left, const float* right, std::int32_t n) {
  auto store = [this](Buffer b, std::int32_t at, const float* l, const float* r, std::int32_t count) {
    std::memcpy(re(b) + at, l, sizeof(float) * static_cast<std::size_t>(count));
    std::memcpy(im(b) + at, r, sizeof(float) * static_cast<std::size_t>(count));
    // The upper half is the transform's zero padding (the buffer held a spectrum before).
    std::memset(re(b) + at + n_, 0, sizeof(float) * static_cast<std::size_t>(count));
    std::memset(im(b) + at + n_, 0, sizeof(float) * static_cast<std::size_t>(count));
  };
  if (inputBeforeEnd_ == 0) {
    store(Input, inputAt_, left, right, n);
    return;
  }
  // The block that ended within these samples has moved on to be transformed.
  store(Work, inputAt_, left, right, inputBeforeEnd_);
  store(Input, 0, left + inputBeforeEnd_, right + inputBeforeEnd_, n - inputBeforeEnd_);
}

void ConvolutionSegment::process(float left, float right, float& outLeft, float& outRight) {
  addOutput(&outLeft, &outRight, 1);
  writeInput(&left, &right, 1);
}

void ConvolutionSegment::rotate() {
  auto rotatePairs = [this](Buffer a, Buffer b, Buffer c) {  // a -> b -> c -> a
    for (int part = 0; part < 2; ++part) {
      float* last = buffers_[2 * c + part];
      buffers_[2 * c + part] = buffers_[2 * b + part];
      buffers_[2 * b + part] = buffers_[2 * a + part];
      buffers_[2 * a + part] = last;
    }
  };
  // The filled block goes to be transformed, the transformed one is kept as the previous spectrum,
  // and the oldest spectrum's buffers take the next block.
  rotatePairs(Input, Work, Previous);
  rotatePairs(Product, ResultNew, ResultPrevious);
}

namespace {

inline __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// The two channels' spectra at four bins q..q+3 from a spectrum packed as left + i right:
// L = (X[q] + conj X[M-q]) / 2, R = (X[q] - conj X[M-q]) / 2i.
struct Channels {
  __m128 lr, li, rr, ri;
};

inline Channels separate(const float* xr, const float* xi, std::int32_t q, std::int32_t mirror) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 a = _mm_loadu_ps(xr + q), b = _mm_loadu_ps(xi + q);
  const __m128 c = reversed(_mm_loadu_ps(xr + mirror)), d = reversed(_mm_loadu_ps(xi + mirror));
  return {_mm_mul_ps(half, _mm_add_ps(a, c)), _mm_mul_ps(half, _mm_sub_ps(b, d)), _mm_mul_ps(half, _mm_add_ps(b, d)),
          _mm_mul_ps(half, _mm_sub_ps(c, a))};
}

// Accumulates X x H per channel into u (left) and w (right).
inline void multiplyAdd(const Channels& x, const Channels& h, __m128& ur, __m128& ui, __m128& wr, __m128& wi) {
  ur = _mm_add_ps(ur, _mm_sub_ps(_mm_mul_ps(x.lr, h.lr), _mm_mul_ps(x.li, h.li)));
  ui = _mm_add_ps(ui, _mm_add_ps(_mm_mul_ps(x.lr, h.li), _mm_mul_ps(x.li, h.lr)));
  wr = _mm_add_ps(wr, _mm_sub_ps(_mm_mul_ps(x.rr, h.rr), _mm_mul_ps(x.ri, h.ri)));
  wi = _mm_add_ps(wi, _mm_add_ps(_mm_mul_ps(x.rr, h.ri), _mm_mul_ps(x.ri, h.rr)));
}

// Eight bins at a time where the processor has AVX: the same operations as the four-bin steps.
__attribute__((target("avx"))) inline __m256 reversed8(__m256 v) {
  const __m256 halves = _mm256_permute2f128_ps(v, v, 0x01);
  return _mm256_permute_ps(halves, _MM_SHUFFLE(0, 1, 2, 3));
}

struct Channels8 {
  __m256 lr, li, rr, ri;
};

__attribute__((target("avx"))) inline Channels8 separate8(const float* xr, const float* xi, std::int32_t q,
                                                          std::int32_t mirror) {
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 a = _mm256_loadu_ps(xr + q), b = _mm256_loadu_ps(xi + q);
  const __m256 c = reversed8(_mm256_loadu_ps(xr + mirror)), d = reversed8(_mm256_loadu_ps(xi + mirror));
  return {_mm256_mul_ps(half, _mm256_add_ps(a, c)), _mm256_mul_ps(half, _mm256_sub_ps(b, d)),
          _mm256_mul_ps(half, _mm256_add_ps(b, d)), _mm256_mul_ps(half, _mm256_sub_ps(c, a))};
}

__attribute__((target("avx"))) inline void multiplyAdd8(const Channels8& x, const Channels8& h, __m256& ur, __m256& ui,
                                                        __m256& wr, __m256& wi) {
  ur = _mm256_add_ps(ur, _mm256_sub_ps(_mm256_mul_ps(x.lr, h.lr), _mm256_mul_ps(x.li, h.li)));
  ui = _mm256_add_ps(ui, _mm256_add_ps(_mm256_mul_ps(x.lr, h.li), _mm256_mul_ps(x.li, h.lr)));
  wr = _mm256_add_ps(wr, _mm256_sub_ps(_mm256_mul_ps(x.rr, h.rr), _mm256_mul_ps(x.ri, h.ri)));
  wi = _mm256_add_ps(wi, _mm256_add_ps(_mm256_mul_ps(x.rr, h.ri), _mm256_mul_ps(x.ri, h.rr)));
}

// Bins [from, to) in steps of eight; returns where it stopped (fewer than eight left).
__attribute__((target("avx"))) std::int32_t products8(const float* const (&in)[8], float* pr, float* pi,
                                                      std::int32_t m, bool withPrevious, std::int32_t from,
                                                      std::int32_t to) {
  std::int32_t q = from;
  for (; q + 8 <= to; q += 8) {
    const std::int32_t mirror = m - q - 7;
    __m256 ur = _mm256_setzero_ps(), ui = _mm256_setzero_ps(), wr = _mm256_setzero_ps(), wi = _mm256_setzero_ps();
    multiplyAdd8(separate8(in[0], in[1], q, mirror), separate8(in[2], in[3], q, mirror), ur, ui, wr, wi);
    if (withPrevious)
      multiplyAdd8(separate8(in[4], in[5], q, mirror), separate8(in[6], in[7], q, mirror), ur, ui, wr, wi);
    _mm256_storeu_ps(pr + q, _mm256_sub_ps(ur, wi));
    _mm256_storeu_ps(pi + q, _mm256_add_ps(ui, wr));
    _mm256_storeu_ps(pr + mirror, reversed8(_mm256_add_ps(ur, wi)));
    _mm256_storeu_ps(pi + mirror, reversed8(_mm256_sub_ps(wr, ui)));
  }
  return q;
}

}  // namespace

void ConvolutionSegment::products(std::int32_t from, std::int32_t to) {
  // Bins [from, to), from 1 on in groups of four, with their mirrors M - q. The previous block's
  // spectrum takes part once a block has been transformed since the last reset.
  const bool withPrevious = generation_ >= 1;
  const float* const in[8] = {re(Work),        im(Work),        kernel_->re1(), kernel_->im1(),
                              re(Previous),    im(Previous),    kernel_->re2(), kernel_->im2()};
  float* pr = re(Product);
  float* pi = im(Product);
  std::int32_t q = from;
  if (avx_) q = products8(in, pr, pi, m_, withPrevious, from, to);
  for (; q < to; q += 4) {
    const std::int32_t mirror = m_ - q - 3;
    __m128 ur = _mm_setzero_ps(), ui = _mm_setzero_ps(), wr = _mm_setzero_ps(), wi = _mm_setzero_ps();
    multiplyAdd(separate(in[0], in[1], q, mirror), separate(in[2], in[3], q, mirror), ur, ui, wr, wi);
    if (withPrevious) multiplyAdd(separate(in[4], in[5], q, mirror), separate(in[6], in[7], q, mirror), ur, ui, wr, wi);
    // Packed again: P[q] = U + i W, P[M-q] = conj U + i conj W.
    _mm_storeu_ps(pr + q, _mm_sub_ps(ur, wi));
    _mm_storeu_ps(pi + q, _mm_add_ps(ui, wr));
    _mm_storeu_ps(pr + mirror, reversed(_mm_add_ps(ur, wi)));
    _mm_storeu_ps(pi + mirror, reversed(_mm_sub_ps(wr, ui)));
  }
}

void ConvolutionSegment::advance() {
  if (generation_ < 0 || kernel_ == nullptr) return;
  const std::int64_t pos = pos_;
  const std::int64_t fe = forwardEnd_, pe = productsEnd_, n = n_;
  if (stage_ == 0) {
    const std::int32_t target = plan_.forwardUnitsAt(pos, fe);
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
    if (binsDone_ == 0 && target > 0) {
      // Bin 0 is real in both channels: the real parts multiply, and the imaginary parts.
      float r = re(Work)[0] * kernel_->re1()[0];
      float i = im(Work)[0] * kernel_->im1()[0];
      if (generation_ >= 1) {
        r += re(Previous)[0] * kernel_->re2()[0];
        i += im(Previous)[0] * kernel_->im2()[0];
      }
      re(Product)[0] = r;
      im(Product)[0] = i;
      binsDone_ = 1;
    }
    if (binsDone_ < target && binsDone_ <= n_) {
      // Whole groups of four up to the target; the last group ends at bin N.
      const std::int32_t end = std::min(binsDone_ + (target - binsDone_ + 3) / 4 * 4, n_ + 1);
      products(binsDone_, end);
      binsDone_ = end;
    }
    unitsDone_ += binsDone_ - before;
    if (pos < pe) return;
    stage_ = 2;
  }
  const std::int32_t target = plan_.inverseUnitsAt(pos - pe, n - pe);
  const std::int32_t before = progress_.units;
  progress_ = plan_.inverse(re(Product), im(Product), target, progress_);
  unitsDone_ += progress_.units - before;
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
  // The segments' output for these samples depends only on earlier blocks: take it first, then
  // run the sample loop (the feedback needs each sample's output before the next input), then give
  // the segments the loop's input.
  alignas(16) float segLeft[64], segRight[64], inLeft[64], inRight[64];
  std::fill_n(segLeft, n, 0.0f);
  std::fill_n(segRight, n, 0.0f);
  for (auto& s : segments_) s->addOutput(segLeft, segRight, n);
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
    inLeft[k] = pl;
    inRight[k] = pr;
    historyLeft_.write(pl);
    historyRight_.write(pr);
    float yl, yr;
    headOutput(yl, yr);
    yl += segLeft[k];
    yr += segRight[k];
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
