/*
 * Filters stereo blocks through a four-stage ladder, either linearly at the host rate or with a
 * saturator in each stage at the oversampled rate. processAudio packs the two channels into 4-lane
 * frames and calls filterBlock, which derives feedback and level compensation from the resonance
 * and hands over to linearBlock or saturatingBlock. The two paths keep separate stage states but
 * share the compensation and feedback ramps, whose targets filterBlock sets before either path
 * steps them once per frame. A change of path or topology runs the block twice and cross-fades.
 */
#include "Ladder.h"

#include <corvessa/dsp/ProcessContext.h>

#include <cmath>
#include <cstring>

#include <immintrin.h>

namespace corvessa::ladder {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kSqrt2 = 1.4142135f;

// The saturating paths hold one channel's four stages in one 4-lane vector (stage k in lane k)
// and run both channels side by side. Every lane does the scalar arithmetic in the same order,
// so the results are those of one stage at a time.
using V = __m128;

inline V splat(float x) { return _mm_set1_ps(x); }
inline V add(V a, V b) { return _mm_add_ps(a, b); }
inline V sub(V a, V b) { return _mm_sub_ps(a, b); }
inline V mul(V a, V b) { return _mm_mul_ps(a, b); }
// [m3, m0, m1, m2]: each stage's input is the previous stage's value.
inline V previousStage(V m) { return _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 1, 0, 3)); }
// [m1, m2, m3, 0]: each stage's next one (none after the last).
inline V nextStage(V m) { return _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(m), 4)); }
inline float lane3(V v) { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))); }

// sat(v) in every lane, as the scalar sat().
inline V satV(V v) {
  // -0.0f has only the sign bit set, so clearing that bit gives the absolute value.
  const V a = _mm_andnot_ps(splat(-0.0f), v);
  const V onePlusA = add(splat(1.0f), a);
  // The divisor is at least 1, so no input divides by zero. An input of 1 gives 2/3, and 3 gives
  // 12/13.
  return _mm_div_ps(mul(v, onePlusA), add(onePlusA, mul(v, v)));
}

// Values held for all oversampled steps of one host frame. fbFirst has 1 in lanes 1 to 3, so one
// multiplication applies the feedback to the first stage and leaves the others alone.
struct StepConstants {
  V fbFirst;  // [fb, 1, 1, 1]
  V c, d;
  V weight;   // the transistor ladder: b in every lane; the diode ladder: [b, b/2, b/2, b/2]
};

inline V firstLane(float x) { return _mm_set_ss(x); }  // [x, 0, 0, 0]

// One oversampled step of the saturating transistor ladder for one channel: midpoint estimates
// refined five times, a sixth evaluation gives the update and the output.
inline float transistorStep(float x, V& s, const StepConstants& k) {
  // The old state's term stays fixed during the refinement, so it is computed once outside the
  // loop.
  const V S = satV(add(mul(k.c, s), k.d));
  const V xIn = firstLane(x);
  V m = s, delta = _mm_setzero_ps();
  for (int it = 0; it < 6; ++it) {
    // Lane 0 takes x + fb m3 (the sum in the scalar order), lanes 1..3 the previous stage.
    const V in = add(mul(previousStage(m), k.fbFirst), xIn);
    delta = mul(k.weight, sub(satV(add(mul(k.c, in), k.d)), S));
    // The sixth delta is not folded into m; the output and the state update below use it directly.
    if (it < 5) m = add(s, delta);
  }
  const float out = lane3(add(s, delta));
  // delta is half the step: the output is taken at s + delta, and the state moves on by twice
  // that, as in the linear stages.
  s = add(s, mul(splat(2.0f), delta));
  return out;
}

inline float diodeStep(float x, V& s, const StepConstants& k) {
  // All bits set in lane 0 only, to select x there and -m in the other lanes.
  const V laneZero = _mm_castsi128_ps(_mm_set_epi32(0, 0, 0, -1));
  const V xIn = firstLane(x);
  V m = s, delta = _mm_setzero_ps();
  for (int it = 0; it < 5; ++it) {
    // Into each stage: lane 0 x + fb m3, lanes 1..3 m[k-1] - m[k]; out of it: s[k] - m[k+1].
    const V negM = _mm_xor_ps(m, splat(-0.0f));
    const V offset = _mm_or_ps(_mm_and_ps(laneZero, xIn), _mm_andnot_ps(laneZero, negM));
    const V into = add(mul(previousStage(m), k.fbFirst), offset);
    // nextStage puts 0 in the last lane, so the fourth stage uses its own state alone.
    const V outOf = sub(s, nextStage(m));
    delta = mul(k.weight, sub(satV(add(mul(k.c, into), k.d)), satV(add(mul(k.c, outOf), k.d))));
    m = add(s, delta);
  }
  s = add(s, mul(splat(2.0f), delta));
  // m still holds the old state plus delta, since only s was moved on by the full step.
  return lane3(m);
}

}  // namespace

float saturatingStep(std::int32_t topology, float x, float (&s)[4], float fb, float b, float c, float d) {
  StepConstants k{_mm_set_ps(1.0f, 1.0f, 1.0f, fb), splat(c), splat(d), splat(b)};
  V lanes = _mm_loadu_ps(s);
  float out = 0.0f;
  // Any value other than Transistor runs the diode step.
  if (topology == LadderConstants::Transistor) {
    out = transistorStep(x, lanes, k);
  } else {
    const float h = 0.5f * b;
    k.weight = _mm_set_ps(h, h, h, b);
    out = diodeStep(x, lanes, k);
  }
  _mm_storeu_ps(s, lanes);
  return out;
}

LadderDsp::LadderDsp() { resetState(); }

void LadderDsp::setSampleRate(float rate) {
  oversampler_.setSampleRate(rate);
  rate_ = rate;
  // The 15 Hz high pass is used by the saturating path, where a biased, uneven saturator can shift
  // the signal's average.
  designBiquad(dc_, BiquadType::HighPass, rate, 15.0, 0.70710677f, 0.0);
}

void LadderDsp::resetState() {
  oversampler_.reset();
  std::memset(dcState_, 0, sizeof dcState_);
  std::memset(linear_, 0, sizeof linear_);
  std::memset(saturating_, 0, sizeof saturating_);
  driveRamp_.rearm();
  compRamp_.rearm();
  feedbackRamp_.rearm();
  cutoffGainRamp_.rearm();
  biasRamp_.rearm();
  // 2 is neither a valid Saturate value nor a topology, so it marks the path as not chosen yet.
  // The next processAudio then adopts the current settings without a cross-fade.
  activeSaturate_ = 2;
  activeTopology_ = 2;
}

void LadderDsp::processAudio(ProcessContext& context) {
  LadderDspModel* m = model();
  if (m == nullptr) return;
  // packed_ and old_ hold 64 frames, so a block must not be longer than that.
  const std::int32_t n = context.frames;
  const std::int32_t saturate = m->ownInt(Saturate) & 1;
  const std::int32_t topology = m->ownInt(Topology);
  if (activeSaturate_ == 2 || activeTopology_ == 2) {
    activeSaturate_ = saturate;
    activeTopology_ = topology;
  }
  float* left = context.main.left;
  float* right = context.main.right;
  for (std::int32_t k = 0; k < n; ++k) {
    packed_[k][0] = left[k];
    packed_[k][1] = right[k];
    packed_[k][2] = packed_[k][3] = 0.0f;
  }
  if (activeSaturate_ == saturate && activeTopology_ == topology) {
    filterBlock(packed_, packed_, n);
  } else {
    // One block of smoothstep cross-fade from the old path into the new one, which starts clean.
    filterBlock(packed_, old_, n);
    // This must follow the old path's run, which needs its states, and precede the two assignments
    // below, because it sets both active values back to 2. The old output went to old_ so that
    // packed_ still holds the input for the new path.
    resetState();
    activeSaturate_ = saturate;
    activeTopology_ = topology;
    filterBlock(packed_, packed_, n);
    for (std::int32_t i = 0; i < n; ++i) {
      float t = static_cast<float>(i) / static_cast<float>(n);
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
      // The weight is 0 at the first frame, so the fade starts on the old path. With 64 frames it
      // is 0.5 at i = 32 and about 0.9993 at i = 63, and the next block is wholly new.
      const float w = t * t * (3.0f - 2.0f * t);
      for (int c = 0; c < 2; ++c) packed_[i][c] = old_[i][c] + w * (packed_[i][c] - old_[i][c]);
    }
  }
  for (std::int32_t k = 0; k < n; ++k) {
    left[k] = packed_[k][0];
    right[k] = packed_[k][1];
  }
}

void LadderDsp::filterBlock(const float (*in)[4], float (*out)[4], std::int32_t n) {
  LadderDspModel* m = model();
  if (m == nullptr || n <= 0) return;
  const float fc = m->ownFloat(Cutoff);
  const float r = m->ownFloat(Resonance);
  // Just below half the sample rate, where the tangent used for the cutoff would run off to
  // infinity.
  const float limit = 0.499f * rate_;
  const float fcc = fc < limit ? fc : limit;
  float fb = 0.0f, comp = 1.0f;
  if (activeTopology_ == LadderConstants::Transistor) {
    // A four-stage ladder starts to oscillate at a loop gain of 4; full resonance stops just
    // short, at 3.92.
    fb = -3.92f * r;
    // The second factor undoes the level lost to feedback at low frequencies, and the first takes
    // back up to a quarter. At r = 1 this is 0.75 * 4.92 = 3.69.
    comp = (1.0f - 0.25f * r) * (1.0f + 3.92f * r);
  } else if (activeTopology_ == LadderConstants::Diode) {
    // The diode ladder has feedback even at r = 0. There fb is -0.87876 and comp is 1.87876, so
    // comp is again 1 - fb times the resonance trim.
    fb = -(0.87876f + 15.798816f * r);
    comp = (1.0f - 0.25f * r) * (1.87876f + 15.798816f * r);
  }
  compRamp_.setTarget(comp, n);
  feedbackRamp_.setTarget(fb, n);
  if (activeSaturate_ == 0)
    linearBlock(in, out, n, fcc);
  else
    saturatingBlock(in, out, n, fcc);
}

// Both channels run together in lanes 0 and 1 of each vector (lanes 2 and 3 carry zeros).
void LadderDsp::linearBlock(const float (*in)[4], float (*out)[4], std::int32_t n, float fcc) {
  const float g = std::tan(kPi * fcc / rate_);
  driveRamp_.rearm();
  cutoffGainRamp_.rearm();
  V st[4];
  for (int k = 0; k < 4; ++k) st[k] = _mm_set_ps(0.0f, 0.0f, linear_[k][1], linear_[k][0]);
  if (activeTopology_ == LadderConstants::Transistor) {
    const float G = g / (1.0f + g);
    const float G2 = G * G, G3 = G2 * G, G4 = G2 * G2;
    const float onePlusG = 1.0f + g;
    const V vG = splat(G), vG2 = splat(G2), vG3 = splat(G3);
    for (std::int32_t i = 0; i < n; ++i) {
      const float comp = compRamp_.next();
      const float fb = feedbackRamp_.next();
      // The part of the fourth stage's output that comes from the stored states, still to be
      // divided by 1 + g.
      const V sigma = add(add(add(mul(vG3, st[0]), mul(vG2, st[1])), mul(vG, st[2])), st[3]);
      // Solves the feedback loop for the current sample instead of using the previous output. With
      // fb at or below zero the divisor is at least 1.
      V input = _mm_div_ps(add(mul(splat(comp), _mm_loadu_ps(in[i])), mul(splat(fb / onePlusG), sigma)),
                           splat(1.0f - fb * G4));
      for (int k = 0; k < 4; ++k) {
        const V v = mul(vG, sub(input, st[k]));
        const V y = add(st[k], v);
        st[k] = add(y, v);
        input = y;
      }
      _mm_storeu_ps(out[i], input);
    }
  } else {
    const float gp = kSqrt2 * g;
    const float G = gp / (1.0f + gp), N = 1.0f / (1.0f + gp);
    const float E = G / 2.0f, E2 = E * E;
    const float F = E2 / (1.0f - E2);
    const float a = E / (1.0f - F);
    const float z = 1.0f - a * G;
    const float q = G * a * F / z;
    const V vG = splat(G), vN = splat(N), vE = splat(E), vF = splat(F), va = splat(a), half = splat(0.5f);
    const V oneMinusE2 = splat(1.0f - E2), oneMinusF = splat(1.0f - F), vz = splat(z);
    const V en = splat(E * N), aF = splat(a * F), gOverZ = splat(G / z), eOver = splat(E / (1.0f - E2));
    for (std::int32_t i = 0; i < n; ++i) {
      const float comp = compRamp_.next();
      const float fb = feedbackRamp_.next();
      V& s1 = st[0];
      V& s2 = st[1];
      V& s3 = st[2];
      V& s4 = st[3];
      // Neighbouring diode stages load each other, so the four equations are solved from the last
      // stage back. beta, kappa and lambda are the parts of y3, y2 and y1 that come from the
      // states, sigma is that of y4, and q is the gain from u to y4.
      const V beta = _mm_div_ps(add(mul(vN, s3), mul(en, s4)), oneMinusE2);
      const V kappa = _mm_div_ps(add(mul(vN, s2), mul(vE, beta)), oneMinusF);
      const V lambda = _mm_div_ps(add(mul(vN, s1), mul(vG, kappa)), vz);
      const V sigma = add(add(add(mul(vE, beta), mul(vN, s4)), mul(vF, kappa)), mul(aF, lambda));
      const V u = _mm_div_ps(add(mul(splat(comp), _mm_loadu_ps(in[i])), mul(splat(fb), sigma)), splat(1.0f - fb * q));
      const V y1 = add(lambda, mul(gOverZ, u));
      const V y2 = add(kappa, mul(va, y1));
      const V y3 = add(beta, mul(eOver, y2));
      const V y4 = add(mul(vN, s4), mul(vE, y3));
      // Each state becomes its output plus the same increment again. y1 to y4 were solved from the
      // old states, so they must be complete before the first one is overwritten.
      s1 = add(mul(vG, add(sub(u, s1), y2)), y1);
      s2 = add(mul(vG, sub(mul(add(y1, y3), half), s2)), y2);
      s3 = add(mul(vG, sub(mul(add(y2, y4), half), s3)), y3);
      s4 = add(mul(vG, sub(mul(y3, half), s4)), y4);
      _mm_storeu_ps(out[i], y4);
    }
  }
  for (int k = 0; k < 4; ++k) {
    alignas(16) float v[4];
    _mm_store_ps(v, st[k]);
    linear_[k][0] = v[0];
    linear_[k][1] = v[1];
  }
}

void LadderDsp::saturatingBlock(const float (*in)[4], float (*out)[4], std::int32_t n, float fcc) {
  LadderDspModel* m = model();
  const float c = 0.1f * m->ownFloat(Drive);
  const float d = 0.8f * m->ownFloat(Bias);
  driveRamp_.setTarget(c, n);
  biasRamp_.setTarget(d, n);
  const std::int32_t factor = oversampler_.factor();
  const float g = std::tan(kPi * fcc / (static_cast<float>(factor) * rate_));
  const float ad = std::fabs(d);
  const float slope = (1.0f + ad + d * d);
  // (1 + 2|d|) / (1 + |d| + d^2)^2 is the slope of sat at d. Dividing by it keeps the cutoff for
  // small signals in place under bias: d = 0 gives a factor of 1, and d = 0.8 about 2.29.
  float G = g * (slope * slope) / ((1.0f + 2.0f * ad) * (1.0f + g));
  if (activeTopology_ != LadderConstants::Transistor) G *= kSqrt2;
  cutoffGainRamp_.setTarget(G, n);
  const bool transistor = activeTopology_ == LadderConstants::Transistor;
  V stages[2];
  for (int ch = 0; ch < 2; ++ch)
    stages[ch] = _mm_set_ps(saturating_[3][ch], saturating_[2][ch], saturating_[1][ch], saturating_[0][ch]);
  for (std::int32_t i = 0; i < n; ++i) {
    const float comp = compRamp_.next();
    const float cc = driveRamp_.next();
    const float gg = cutoffGainRamp_.next();
    const float fb = feedbackRamp_.next();
    const float dd = biasRamp_.next();
    // The input is copied before out[i] is written, so in and out may be the same array.
    const float frame[4] = {in[i][0] * comp, in[i][1] * comp, 0.0f, 0.0f};
    oversampler_.upsample(&over_[0][0], frame, 1);
    // Dividing by the drive cancels its gain for small signals, leaving only the added saturation.
    // Drive is at least 1, which keeps cc at 0.1 or more.
    const float b = gg / cc;
    StepConstants kc{_mm_set_ps(1.0f, 1.0f, 1.0f, fb), splat(cc), splat(dd), splat(b)};
    if (transistor) {
      for (std::int32_t k = 0; k < factor; ++k) {
        over_[k][0] = transistorStep(over_[k][0], stages[0], kc);
        over_[k][1] = transistorStep(over_[k][1], stages[1], kc);
      }
    } else {
      const float h = 0.5f * b;
      kc.weight = _mm_set_ps(h, h, h, b);
      for (std::int32_t k = 0; k < factor; ++k) {
        over_[k][0] = diodeStep(over_[k][0], stages[0], kc);
        over_[k][1] = diodeStep(over_[k][1], stages[1], kc);
      }
    }
    float down[4];
    oversampler_.downsample(down, &over_[0][0], 1);
    for (int ch = 0; ch < 2; ++ch) {
      double& w1 = dcState_[ch][0];
      double& w2 = dcState_[ch][1];
      // Direct form II in double, since the poles of a 15 Hz high pass lie very close to 1 and
      // rounding in float would be felt.
      const double w = static_cast<double>(down[ch]) - dc_.a1 * w1 - dc_.a2 * w2;
      const double y = dc_.b0 * w + dc_.b1 * w1 + dc_.b2 * w2;
      w2 = w1;
      w1 = w;
      out[i][ch] = static_cast<float>(y);
    }
    out[i][2] = out[i][3] = 0.0f;
  }
  for (int ch = 0; ch < 2; ++ch) {
    alignas(16) float v[4];
    _mm_store_ps(v, stages[ch]);
    for (int st = 0; st < 4; ++st) saturating_[st][ch] = v[st];
  }
}

}  // namespace corvessa::ladder
