// The Convolver's DSP: feedback, pre-delay, zero-latency partitioned convolution, tone and mix.
#include "Convolver.h"
#include "ConvolverFft.h"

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

ConvolutionSegment::ConvolutionSegment(int order, int partitions)
    : order_(order), partitions_(std::max(partitions, 2)), m_(std::int32_t{1} << order), n_(m_ / 2) {
  groups_ = spectrumGroups(order);
  history_.assign(static_cast<std::size_t>(partitions_), nullptr);
  auto make = [](std::size_t floats) {
    float* b = allocateFftArray(static_cast<std::int32_t>(floats));
    std::memset(b, 0, sizeof(float) * floats);
    return b;
  };
  try {
    for (float*& b : packed_) b = make(static_cast<std::size_t>(m_));
    for (float*& b : results_) b = make(static_cast<std::size_t>(m_));
    for (float*& b : history_) b = make(spectrumFloats(order));
    accumulator_ = make(spectrumFloats(order));
  } catch (...) {
    for (float* b : packed_) freeFftArray(b);
    for (float* b : results_) freeFftArray(b);
    for (float* b : history_) freeFftArray(b);
    throw;
  }
  plan_.prepare(order);
  avx_ = getCpuFeatures().avx;
  const SegmentSchedule& s = segmentSchedule();
  forwardEnd_ = static_cast<std::int32_t>(std::int64_t{n_} * s.forward / s.total());
  productsEnd_ = static_cast<std::int32_t>(std::int64_t{n_} * (s.forward + s.products) / s.total());
}

ConvolutionSegment::~ConvolutionSegment() {
  for (float* b : packed_) freeFftArray(b);
  for (float* b : results_) freeFftArray(b);
  for (float* b : history_) freeFftArray(b);
  freeFftArray(accumulator_);
}

void ConvolutionSegment::reset() {
  pos_ = 0;
  generation_ = -1;
  stage_ = 0;
  groupsDone_ = 0;
  historyGroupsDone_ = 0;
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
  // Counted far enough for the overlap (2) and for every partition's block to be known (P - 1).
  generation_ = std::min(generation_ + 1, std::max(3, partitions_));
  rotate();
  addResults(left + first, right + first, 0, n - first);
  pos_ = n - first;
}

void ConvolutionSegment::writeInput(const float* left, const float* right, std::int32_t n) {
  auto store = [this](float* re, float* im, std::int32_t at, const float* l, const float* r, std::int32_t count) {
    std::memcpy(re + at, l, sizeof(float) * static_cast<std::size_t>(count));
    std::memcpy(im + at, r, sizeof(float) * static_cast<std::size_t>(count));
    // The upper half is the transform's zero padding (the buffer held a spectrum before).
    std::memset(re + at + n_, 0, sizeof(float) * static_cast<std::size_t>(count));
    std::memset(im + at + n_, 0, sizeof(float) * static_cast<std::size_t>(count));
  };
  if (inputBeforeEnd_ == 0) {
    store(inputRe(), inputIm(), inputAt_, left, right, n);
    return;
  }
  // The block that ended within these samples has moved on to be transformed.
  store(workRe(), workIm(), inputAt_, left, right, inputBeforeEnd_);
  store(inputRe(), inputIm(), 0, left + inputBeforeEnd_, right + inputBeforeEnd_, n - inputBeforeEnd_);
}

void ConvolutionSegment::process(float left, float right, float& outLeft, float& outRight) {
  addOutput(&outLeft, &outRight, 1);
  writeInput(&left, &right, 1);
}

void ConvolutionSegment::rotate() {
  // The filled block goes to be transformed (the one transformed is kept as spectra only), every
  // spectrum moves one block back, and the oldest one's buffer takes the next block's spectra.
  std::swap(packed_[0], packed_[2]);
  std::swap(packed_[1], packed_[3]);
  std::rotate(history_.begin(), history_.end() - 1, history_.end());
  auto rotatePairs = [this](Result a, Result b, Result c) {  // a -> b -> c -> a
    for (int part = 0; part < 2; ++part) {
      float* last = results_[2 * c + part];
      results_[2 * c + part] = results_[2 * b + part];
      results_[2 * b + part] = results_[2 * a + part];
      results_[2 * a + part] = last;
    }
  };
  rotatePairs(Product, ResultNew, ResultPrevious);
}

namespace {

// One group of eight bins of both channels: acc (+)= x * h per channel, complex.
__attribute__((target("avx"))) inline void multiplyGroup8(const float* x, const float* h, float* acc, bool add) {
  __m256 ur = _mm256_sub_ps(_mm256_mul_ps(_mm256_load_ps(x), _mm256_load_ps(h)),
                            _mm256_mul_ps(_mm256_load_ps(x + 8), _mm256_load_ps(h + 8)));
  __m256 ui = _mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(x), _mm256_load_ps(h + 8)),
                            _mm256_mul_ps(_mm256_load_ps(x + 8), _mm256_load_ps(h)));
  __m256 wr = _mm256_sub_ps(_mm256_mul_ps(_mm256_load_ps(x + 16), _mm256_load_ps(h + 16)),
                            _mm256_mul_ps(_mm256_load_ps(x + 24), _mm256_load_ps(h + 24)));
  __m256 wi = _mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(x + 16), _mm256_load_ps(h + 24)),
                            _mm256_mul_ps(_mm256_load_ps(x + 24), _mm256_load_ps(h + 16)));
  if (add) {
    ur = _mm256_add_ps(_mm256_load_ps(acc), ur);
    ui = _mm256_add_ps(_mm256_load_ps(acc + 8), ui);
    wr = _mm256_add_ps(_mm256_load_ps(acc + 16), wr);
    wi = _mm256_add_ps(_mm256_load_ps(acc + 24), wi);
  }
  _mm256_store_ps(acc, ur);
  _mm256_store_ps(acc + 8, ui);
  _mm256_store_ps(acc + 16, wr);
  _mm256_store_ps(acc + 24, wi);
}

__attribute__((target("avx"))) void multiplyGroups8(const float* x, const float* h, float* acc, bool add,
                                                    std::size_t from, std::size_t to) {
  for (std::size_t g = from; g < to; ++g) multiplyGroup8(x + 32 * g, h + 32 * g, acc + 32 * g, add);
}

// The same four bins at a time, with the same operations per element.
inline void multiplyHalf4(const float* x, const float* h, float* acc, bool add) {
  __m128 ur = _mm_sub_ps(_mm_mul_ps(_mm_load_ps(x), _mm_load_ps(h)), _mm_mul_ps(_mm_load_ps(x + 8), _mm_load_ps(h + 8)));
  __m128 ui = _mm_add_ps(_mm_mul_ps(_mm_load_ps(x), _mm_load_ps(h + 8)), _mm_mul_ps(_mm_load_ps(x + 8), _mm_load_ps(h)));
  __m128 wr =
      _mm_sub_ps(_mm_mul_ps(_mm_load_ps(x + 16), _mm_load_ps(h + 16)), _mm_mul_ps(_mm_load_ps(x + 24), _mm_load_ps(h + 24)));
  __m128 wi =
      _mm_add_ps(_mm_mul_ps(_mm_load_ps(x + 16), _mm_load_ps(h + 24)), _mm_mul_ps(_mm_load_ps(x + 24), _mm_load_ps(h + 16)));
  if (add) {
    ur = _mm_add_ps(_mm_load_ps(acc), ur);
    ui = _mm_add_ps(_mm_load_ps(acc + 8), ui);
    wr = _mm_add_ps(_mm_load_ps(acc + 16), wr);
    wi = _mm_add_ps(_mm_load_ps(acc + 24), wi);
  }
  _mm_store_ps(acc, ur);
  _mm_store_ps(acc + 8, ui);
  _mm_store_ps(acc + 16, wr);
  _mm_store_ps(acc + 24, wi);
}

}  // namespace

void ConvolutionSegment::multiply(int first, int last, bool accumulate, std::size_t from, std::size_t to) {
  for (int p = first; p <= last; ++p) {
    const float* x = history_[static_cast<std::size_t>(p)];
    const float* h = kernel_->spectrum(p);
    const bool add = accumulate || p > first;
    if (avx_) {
      multiplyGroups8(x, h, accumulator_, add, from, to);
      continue;
    }
    for (std::size_t g = from; g < to; ++g) {
      multiplyHalf4(x + 32 * g, h + 32 * g, accumulator_ + 32 * g, add);
      multiplyHalf4(x + 32 * g + 4, h + 32 * g + 4, accumulator_ + 32 * g + 4, add);
    }
  }
}

void ConvolutionSegment::pack(std::size_t from, std::size_t to) {
  // Left result U and right result W into one transform: P[q] = U + i W, P[M-q] = conj U + i conj W.
  float* pr = re(Product);
  float* pi = im(Product);
  const std::size_t last = static_cast<std::size_t>(n_) / 8;  // the group that holds bin N alone
  for (std::size_t g = from; g < to; ++g) {
    const float* a = accumulator_ + 32 * g;
    const auto q0 = static_cast<std::int32_t>(8 * g);
    if (g != 0 && g != last) {
      for (int h = 0; h < 8; h += 4) {
        const __m128 ur = _mm_load_ps(a + h), ui = _mm_load_ps(a + 8 + h);
        const __m128 wr = _mm_load_ps(a + 16 + h), wi = _mm_load_ps(a + 24 + h);
        const std::int32_t q = q0 + h, mirror = m_ - q - 3;
        _mm_storeu_ps(pr + q, _mm_sub_ps(ur, wi));
        _mm_storeu_ps(pi + q, _mm_add_ps(ui, wr));
        _mm_storeu_ps(pr + mirror, reversedLanes(_mm_add_ps(ur, wi)));
        _mm_storeu_ps(pi + mirror, reversedLanes(_mm_sub_ps(wr, ui)));
      }
      continue;
    }
    for (int k = 0; k < 8; ++k) {
      const std::int32_t q = q0 + k;
      if (q > n_) break;
      const float ur = a[k], ui = a[8 + k], wr = a[16 + k], wi = a[24 + k];
      pr[q] = ur - wi;
      pi[q] = ui + wr;
      if (q == 0 || q == n_) continue;  // real in both channels: their own mirrors
      pr[m_ - q] = ur + wi;
      pi[m_ - q] = wr - ui;
    }
  }
}

void ConvolutionSegment::advance() {
  if (generation_ < 0 || kernel_ == nullptr) return;
  const std::int64_t pos = pos_;
  const std::int64_t fe = forwardEnd_, pe = productsEnd_, n = n_;
  const auto groups = static_cast<std::int64_t>(groups_);
  // The spectra of the earlier blocks are known from the period's start: their products are
  // spread over [0, pe) and always run ahead of the new block's, which add to them.
  const int history = std::min<int>(generation_, partitions_ - 1);
  auto historyTo = [&](std::int64_t target) {
    const auto to = static_cast<std::size_t>(std::min(target, groups));
    if (history == 0 || to <= historyGroupsDone_) return;
    multiply(1, history, false, historyGroupsDone_, to);
    productWork_ += 8 * static_cast<std::int64_t>(to - historyGroupsDone_) * history;
    historyGroupsDone_ = to;
  };
  const std::int64_t historyTarget = (pos * groups + pe - 1) / std::max<std::int64_t>(pe, 1);
  historyTo(historyTarget);
  if (stage_ == 0) {
    const std::int32_t target = plan_.forwardUnitsAt(pos, fe);
    const std::int32_t before = progress_.units;
    progress_ = plan_.forward(workRe(), workIm(), target, progress_);
    unitsDone_ += progress_.units - before;
    if (pos < fe) return;
    stage_ = 1;
    groupsDone_ = 0;
    progress_ = FftProgress{};
  }
  if (stage_ == 1) {
    const auto target =
        static_cast<std::size_t>(std::min(groups, ((pos - fe) * groups + (pe - fe) - 1) / (pe - fe)));
    if (groupsDone_ < target) {
      historyTo(std::max<std::int64_t>(historyTarget, static_cast<std::int64_t>(target)));
      separateSpectrum(workRe(), workIm(), order_, history_[0], groupsDone_, target);
      multiply(0, 0, history > 0, groupsDone_, target);
      pack(groupsDone_, target);
      productWork_ += 8 * static_cast<std::int64_t>(target - groupsDone_);
      groupsDone_ = target;
    }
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
    historyGroupsDone_ = 0;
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

void ConvolutionEngine::resizeSegments(const std::vector<KernelSegment>& kernel) {
  const std::size_t n = kernel.size();
  while (segments_.size() > n) segments_.pop_back();
  // Only the last segment's partition count depends on the kernel's length.
  if (!segments_.empty() && segments_.back()->partitions() != kernel[segments_.size() - 1].partitions())
    segments_.pop_back();
  while (segments_.size() < n) {
    const KernelSegment& k = kernel[segments_.size()];
    segments_.push_back(std::make_unique<ConvolutionSegment>(k.order(), k.partitions()));
  }
}

void ConvolutionEngine::setKernel(boost::shared_ptr<const FIRCombinedKernel> kernel) {
  kernel_ = std::move(kernel);
  if (!kernel_) {
    segments_.clear();
    feedbackNormaliser_ = 0.0f;
    return;
  }
  resizeSegments(kernel_->segments());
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
