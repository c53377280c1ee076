// The meters, gain ramp and reference frames both equalisers run.
#include <corvessa/effects/EqualiserDsp.h>

#include <corvessa/effects/SideInput.h>

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvessa::graphiceq {

namespace {

// sum[j] += weights[k + j] x term(x[k + j]) for the frames k + j of each whole group of four, in
// frame order, with term s x s (`squares`) or |s| in double precision; the lanes of the vector
// form are the four partial sums, each summed as the scalar one is. Returns the frames taken.
std::int32_t meterGroupSums(const float* x, const double* weights, std::int32_t n, bool squares, double sum[4]) {
  std::int32_t k = 0;
#if defined(__SSE2__)
  __m128d low = _mm_loadu_pd(sum), high = _mm_loadu_pd(sum + 2);
  const __m128d sign = _mm_set1_pd(-0.0);
  for (; k + 4 <= n; k += 4) {
    const __m128 v = _mm_loadu_ps(x + k);
    __m128d a = _mm_cvtps_pd(v), b = _mm_cvtps_pd(_mm_movehl_ps(v, v));
    a = squares ? _mm_mul_pd(a, a) : _mm_andnot_pd(sign, a);
    b = squares ? _mm_mul_pd(b, b) : _mm_andnot_pd(sign, b);
    low = _mm_add_pd(low, _mm_mul_pd(_mm_loadu_pd(weights + k), a));
    high = _mm_add_pd(high, _mm_mul_pd(_mm_loadu_pd(weights + k + 2), b));
  }
  _mm_storeu_pd(sum, low);
  _mm_storeu_pd(sum + 2, high);
#else
  for (; k + 4 <= n; k += 4)
    for (int j = 0; j < 4; ++j) {
      const double v = x[k + j];
      sum[j] += weights[k + j] * (squares ? v * v : std::abs(v));
    }
#endif
  return k;
}

// The largest |x[k]| and 0, a NaN never taken (as std::max(peak, |x|) takes them one by one).
float meterBlockPeak(const float* x, std::int32_t n) {
  std::int32_t k = 0;
  float peak = 0.0f;
#if defined(__SSE2__)
  __m128 lanes = _mm_setzero_ps(), more = _mm_setzero_ps();
  const __m128 sign = _mm_set1_ps(-0.0f);
  // maxps(v, lanes) keeps the lane where v is a NaN; magnitudes have no -0, so the order of the
  // maxima does not change the result (two sets of lanes: a block's maxima do not wait on each other).
  for (; k + 8 <= n; k += 8) {
    lanes = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(x + k)), lanes);
    more = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(x + k + 4)), more);
  }
  for (; k + 4 <= n; k += 4) lanes = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(x + k)), lanes);
  lanes = _mm_max_ps(more, lanes);
  alignas(16) float part[4];
  _mm_store_ps(part, lanes);
  for (const float v : part) peak = std::max(peak, v);
#endif
  for (; k < n; ++k) peak = std::max(peak, std::abs(x[k]));
  return peak;
}

}  // namespace

void OutputMeters::setSampleRate(float rate) {
  rate_ = rate;
  const double fs = static_cast<double>(rate);
  msCoefficient_ = 1.0 - std::exp2(-1.0 / (0.1 * fs));
  if (std::abs(rate - coefficientRate_) > 1.0f / 1048576.0f) {
    coefficientRate_ = rate;
    attackCoefficient_ = 1.0;  // attack time 0: an instant rise
    releaseCoefficient_ = 1.0 - std::exp2(-1.0 / (0.05 * fs));
  }
}

void OutputMeters::reset() {
  meanSquare_ = {};
  for (PeakFollower& p : peaks_) p = PeakFollower{};
}

void OutputMeters::update(const float* left, const float* right, std::int32_t n) {
  if (n <= 0) return;
  const double holdTime = 0.5, step = 1.0 / static_cast<double>(rate_);
  const float* const channels[2] = {left, right};

  // The mean squares as one pole over the block: ms(n) = d^n ms(0) + c sum d^(n-1-k) s(k)^2 with
  // d = 1 - c; the weights are kept for the block length and coefficient in use.
  if (n <= kMaxBlock) {
    if (n != weightCount_ || msCoefficient_ != weightCoefficient_) {
      const double d = 1.0 - msCoefficient_;
      double dn = 1.0;
      for (std::int32_t k = n - 1; k >= 0; --k) {
        weights_[static_cast<std::size_t>(k)] = msCoefficient_ * dn;
        dn *= d;
      }
      carry_ = dn;
      weightCount_ = n;
      weightCoefficient_ = msCoefficient_;
    }
    for (int c = 0; c < 2; ++c) {
      const float* x = channels[c];
      // Four partial sums: the block's samples do not wait on each other.
      double sum[4] = {0.0, 0.0, 0.0, 0.0};
      std::int32_t k = meterGroupSums(x, weights_.data(), n, true, sum);
      for (; k < n; ++k) {
        const double s = x[k];
        sum[0] += weights_[static_cast<std::size_t>(k)] * (s * s);
      }
      double& ms = meanSquare_[static_cast<std::size_t>(c)];
      ms = carry_ * ms + ((sum[0] + sum[1]) + (sum[2] + sum[3]));
    }
  } else {
    for (std::int32_t k = 0; k < n; ++k)
      for (int c = 0; c < 2; ++c) {
        const double s = channels[c][k];
        double& ms = meanSquare_[static_cast<std::size_t>(c)];
        ms += (s * s - ms) * msCoefficient_;
      }
  }

  // The release as one pole over the block, like the mean square: valid while no sample reaches
  // the falling follower, which is sure when the block's peak stays below the lowest it can fall to.
  if (n <= kMaxBlock && (n != releaseCount_ || releaseCoefficient_ != releaseWeightCoefficient_)) {
    const double d = 1.0 - releaseCoefficient_;
    double dn = 1.0;
    for (std::int32_t k = n - 1; k >= 0; --k) {
      releaseWeights_[static_cast<std::size_t>(k)] = releaseCoefficient_ * dn;
      dn *= d;
    }
    releaseCarry_ = dn;
    releaseCount_ = n;
    releaseWeightCoefficient_ = releaseCoefficient_;
  }
  for (int c = 0; c < 2; ++c) {
    PeakFollower& p = peaks_[static_cast<std::size_t>(c)];
    const float* x = channels[c];
    const float peak = meterBlockPeak(x, n);
    const bool steady = p.published == p.state && attackCoefficient_ == 1.0 && !std::isnan(peak);
    // While the hold lasts the whole block, the follower only rises to the block's peak and the
    // hold restarts after its first occurrence; nothing falls.
    if (steady && static_cast<double>(p.held + n) * step < holdTime) {
      if (static_cast<double>(peak) > p.state) {
        std::int32_t at = 0;
        while (std::abs(x[at]) != peak) ++at;
        p.state = peak;
        p.held = n - at;
      } else {
        p.held += n;
      }
      p.published = p.state;
      continue;
    }
    if (steady && n <= kMaxBlock && static_cast<double>(p.held) * step >= holdTime &&
        static_cast<double>(peak) <= releaseCarry_ * p.state) {
      double sum[4] = {0.0, 0.0, 0.0, 0.0};
      std::int32_t k = meterGroupSums(x, releaseWeights_.data(), n, false, sum);
      for (; k < n; ++k) sum[0] += releaseWeights_[static_cast<std::size_t>(k)] * std::abs(static_cast<double>(x[k]));
      p.state = releaseCarry_ * p.state + ((sum[0] + sum[1]) + (sum[2] + sum[3]));
      p.held += n;
      p.published = p.state;
      continue;
    }
    for (std::int32_t k = 0; k < n; ++k) {
      const double a = std::abs(static_cast<double>(x[k]));
      double input = a;
      if (a > p.published)
        p.held = 0;
      else if (static_cast<double>(p.held) * step < holdTime)
        input = p.published;
      ++p.held;
      p.state += (input - p.state) * (input > p.state ? attackCoefficient_ : releaseCoefficient_);
      p.published = p.state;
    }
  }
}

void OutputMeters::decay(std::int32_t n) {
  const double d = std::pow(1.0 - msCoefficient_, n);
  for (double& ms : meanSquare_) ms *= d;
  for (PeakFollower& p : peaks_) {
    p.held += n;
    if (static_cast<double>(p.held) / static_cast<double>(rate_) > 0.5) {
      p.state *= std::pow(1.0 - releaseCoefficient_, n);
      p.published = p.state;
    }
  }
}

void OutputMeters::publish(effects::EffectDspModel& model, int first) const {
  model.publishOwn(first, static_cast<float>(meanSquare_[0]));
  model.publishOwn(first + 1, static_cast<float>(peaks_[0].published));
  model.publishOwn(first + 2, static_cast<float>(meanSquare_[1]));
  model.publishOwn(first + 3, static_cast<float>(peaks_[1].published));
}

namespace {

#if defined(__SSE2__)
// One section's coefficients and state in registers.
struct Lanes {
  __m128d b0, b1, b2, a1, a2, x1, x2, y1, y2, take;

  Lanes(const StereoBiquad& c, const StereoBiquadState& z, std::uint8_t filters)
      : b0(_mm_loadu_pd(c.b0)), b1(_mm_loadu_pd(c.b1)), b2(_mm_loadu_pd(c.b2)), a1(_mm_loadu_pd(c.a1)),
        a2(_mm_loadu_pd(c.a2)), x1(_mm_loadu_pd(z.x1)), x2(_mm_loadu_pd(z.x2)), y1(_mm_loadu_pd(z.y1)),
        y2(_mm_loadu_pd(z.y2)),
        take(_mm_castsi128_pd(_mm_set_epi64x((filters & 2) != 0 ? -1 : 0, (filters & 1) != 0 ? -1 : 0))) {}

  void store(StereoBiquadState& z) const {
    _mm_storeu_pd(z.x1, x1);
    _mm_storeu_pd(z.x2, x2);
    _mm_storeu_pd(z.y1, y1);
    _mm_storeu_pd(z.y2, y2);
  }

  // One frame: the output rounded to float (and widened again for the next section).
  template <bool Partial>
  __m128d run(__m128d x) {
    __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), _mm_mul_pd(b1, x1));
    y = _mm_add_pd(y, _mm_mul_pd(b2, x2));
    y = _mm_sub_pd(y, _mm_mul_pd(a1, y1));
    y = _mm_sub_pd(y, _mm_mul_pd(a2, y2));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    const __m128d out = _mm_cvtps_pd(_mm_cvtpd_ps(y));
    if constexpr (Partial) return _mm_or_pd(_mm_and_pd(take, out), _mm_andnot_pd(take, x));
    return out;
  }
};

inline __m128d readFrame(const float* left, const float* right, std::int32_t k) {
  return _mm_cvtps_pd(_mm_setr_ps(left[k], right[k], 0.0f, 0.0f));
}

inline void writeFrame(float* left, float* right, std::int32_t k, __m128d v) {
  const __m128 o = _mm_cvtpd_ps(v);
  left[k] = _mm_cvtss_f32(o);
  right[k] = _mm_cvtss_f32(_mm_shuffle_ps(o, o, 1));
}

// Two sections over the block as a wavefront: at step t the first takes frame t while the second
// takes frame t - 1, the first's output one step before. Within a step neither waits on the other,
// and both keep coefficients and state in registers, so their recurrences overlap. Each section
// still sees its frames in order with its own state: the samples are those of running the first
// over the block and then the second.
template <bool Partial>
void cascadePair(const StereoBiquad* c, StereoBiquadState* const* z, float* left, float* right, std::int32_t n,
                 const std::uint8_t* filters) {
  Lanes first(c[0], *z[0], filters != nullptr ? filters[0] : 3);
  Lanes second(c[1], *z[1], filters != nullptr ? filters[1] : 3);
  __m128d carry = first.run<Partial>(readFrame(left, right, 0));
  for (std::int32_t t = 1; t < n; ++t) {
    const __m128d done = second.run<Partial>(carry);
    carry = first.run<Partial>(readFrame(left, right, t));
    writeFrame(left, right, t - 1, done);
  }
  writeFrame(left, right, n - 1, second.run<Partial>(carry));
  first.store(*z[0]);
  second.store(*z[1]);
}

template <bool Partial>
void cascadeOne(const StereoBiquad& c, StereoBiquadState& z, float* left, float* right, std::int32_t n,
                std::uint8_t filters) {
  Lanes section(c, z, filters);
  for (std::int32_t t = 0; t < n; ++t) writeFrame(left, right, t, section.run<Partial>(readFrame(left, right, t)));
  section.store(z);
}

template <bool Partial>
void cascadeLanes(const StereoBiquad* sections, StereoBiquadState* const* states, int count, float* left, float* right,
                  std::int32_t n, const std::uint8_t* filters) {
  int i = 0;
  for (; i + 2 <= count; i += 2)
    cascadePair<Partial>(sections + i, states + i, left, right, n, filters != nullptr ? filters + i : nullptr);
  if (i < count) cascadeOne<Partial>(sections[i], *states[i], left, right, n, filters != nullptr ? filters[i] : 3);
}
#endif

}  // namespace

void runStereoCascade(const StereoBiquad* sections, StereoBiquadState* const* states, int count, float* left, float* right,
                      std::int32_t n, const std::uint8_t* filters) {
  if (count <= 0 || n <= 0) return;
#if defined(__SSE2__)
  bool partial = false;
  if (filters != nullptr)
    for (int i = 0; i < count; ++i) partial = partial || filters[i] != 3;

  if (partial)
    cascadeLanes<true>(sections, states, count, left, right, n, filters);
  else
    cascadeLanes<false>(sections, states, count, left, right, n, nullptr);
#else
  float* const channels[2] = {left, right};
  for (int i = 0; i < count; ++i) {
    const StereoBiquad& c = sections[i];
    StereoBiquadState& z = *states[i];
    for (int ch = 0; ch < 2; ++ch) {
      if (filters != nullptr && (filters[i] & (1 << ch)) == 0) continue;
      double x1 = z.x1[ch], x2 = z.x2[ch], y1 = z.y1[ch], y2 = z.y2[ch];
      float* data = channels[ch];
      for (std::int32_t k = 0; k < n; ++k) {
        const double x = data[k];
        const double y = c.b0[ch] * x + c.b1[ch] * x1 + c.b2[ch] * x2 - c.a1[ch] * y1 - c.a2[ch] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        data[k] = static_cast<float>(y);
      }
      z.x1[ch] = x1;
      z.x2[ch] = x2;
      z.y1[ch] = y1;
      z.y2[ch] = y2;
    }
  }
#endif
}

void GainRamp::apply(float* left, float* right, std::int32_t n, double gain) {
  if (first_) {
    first_ = false;
    target_ = gain;
  } else if (std::abs(gain - target_) >= 1e-15) {
    const double from = target_;
    const double step = (gain - from) / static_cast<double>(n);
    for (std::int32_t k = 0; k < n; ++k) {
      const double f = from + static_cast<double>(k) * step;
      left[k] = static_cast<float>(left[k] * f);
      right[k] = static_cast<float>(right[k] * f);
    }
    target_ = gain;
    return;
  }
  if (std::abs(target_ - 1.0) <= 1.0 / 1048576.0) return;
  for (std::int32_t k = 0; k < n; ++k) {
    left[k] = static_cast<float>(left[k] * target_);
    right[k] = static_cast<float>(right[k] * target_);
  }
}

void referenceFrames(const ProcessContext& context, std::int32_t n, bool midSide, float2* frames) {
  // Only the side input the host passed; without one the curve shows silence.
  const StereoBlock* side = effects::selectedSideInput(context, 0);
  if (side == nullptr) {
    std::fill(frames, frames + n, float2{0.0f, 0.0f});
    return;
  }
  static_assert(sizeof(float2) == 2 * sizeof(float), "frames are left/right pairs");
  std::int32_t k = 0;
#if defined(__SSE2__)
  // Four frames at a time, interleaved; mid and side formed lane by lane as below.
  float* out = reinterpret_cast<float*>(frames);
  const __m128 half = _mm_set1_ps(0.5f);
  for (; k + 4 <= n; k += 4) {
    __m128 a = _mm_loadu_ps(side->left + k), b = _mm_loadu_ps(side->right + k);
    if (midSide) {
      const __m128 mid = _mm_mul_ps(_mm_add_ps(a, b), half);
      b = _mm_mul_ps(_mm_sub_ps(a, b), half);
      a = mid;
    }
    _mm_storeu_ps(out + 2 * k, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(out + 2 * k + 4, _mm_unpackhi_ps(a, b));
  }
#endif
  if (midSide) {
    for (; k < n; ++k) {
      const float l = side->left[k], r = side->right[k];
      frames[k] = float2{(l + r) * 0.5f, (l - r) * 0.5f};
    }
  } else {
    for (; k < n; ++k) frames[k] = float2{side->left[k], side->right[k]};
  }
}

}  // namespace corvessa::graphiceq
