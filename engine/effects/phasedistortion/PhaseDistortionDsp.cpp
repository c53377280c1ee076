#include "PhaseDistortion.h"

#include <corvessa/dsp/Finite.h>
#include <corvessa/dsp/ProcessContext.h>

#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace corvessa::phasedistortion {

namespace {

constexpr float kFourPi = 12.566371f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr double kQ = 0.70710677;

}  // namespace

void sin4(const float in[4], float out[4]) {
  // x = k pi/2 + r with pi/2 split into three parts whose products with k (|k| < 2^11) are exact
  // or nearly so; then the sine or cosine polynomial of r, |r| <= pi/4, by quadrant.
  constexpr float kTwoOverPi = 0.63661977f;
  constexpr float kC1 = 1.5703125f;
  constexpr float kC2 = 4.8375129699707031e-4f;
  constexpr float kC3 = 7.5497899548918821e-8f;
  for (int l = 0; l < 4; ++l) {
    // Not a number: 0, whose sine is 0. Far out, where a float has no fraction left for the
    // quadrant, the argument is reduced first so that the quadrant count stays a small integer.
    float x = std::isfinite(in[l]) ? in[l] : 0.0f;
    if (std::fabs(x) > 0x1p22f) x = std::fmod(x, kTwoPi);
    const float k = std::nearbyint(x * kTwoOverPi);
    const float r = ((x - k * kC1) - k * kC2) - k * kC3;
    const float z = r * r;
    const float s = ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f) * z * r + r;
    const float c = ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f) * z * z -
                    0.5f * z + 1.0f;
    const int q = static_cast<int>(static_cast<long>(k) & 3);
    out[l] = q == 0 ? s : q == 1 ? c : q == 2 ? -s : -c;
  }
}

float approximateReciprocalSqrt(float x) {
#if defined(__SSE__)
  return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
#else
  return 1.0f / std::sqrt(x);
#endif
}

void PhaseDistortionDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  main_.setSampleRate(rate);
  side_.setSampleRate(rate);
  designBiquad(dc_, BiquadType::HighPass, rate, 30.0, kQ, 0.0);
}

void PhaseDistortionDsp::resetState() {
  mainNetwork_.clear();
  sideNetwork_.clear();
  main_.reset();
  side_.reset();
  for (auto& s : toneState_)
    for (double& v : s) v = 0.0;
  for (auto& s : dcState_)
    for (double& v : s) v = 0.0;
  drive_.rearm();
  normalize_.rearm();
  mix_.rearm();
  phase_.rearm();
}

void PhaseDistortionDsp::processAudio(ProcessContext& context) {
  PhaseDistortionDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = context.frames;
  const int factor = main_.factor();
  const float drive = m->ownFloat(Drive);
  const float spread = m->ownFloat(Spread);
  const float bias = m->ownFloat(Bias);
  drive_.setTarget(kFourPi * drive * drive, n * factor);
  phase_.setTarget({kTwoPi * bias - kPi * spread, kTwoPi * bias + kPi * spread}, n * factor);
  normalize_.setTarget(m->ownFloat(Normalize), n * factor);
  mix_.setTarget(m->ownFloat(Mix), n);
  designBiquad(tone_, BiquadType::LowPass, main_.oversampledRate(), m->ownFloat(Tone), kQ, 0.0);
  if (n < 1) return;

  // A selection whose block this host did not pass modulates with the input itself, as "Off".
  const StereoBlock* side = effects::selectedSideInput(context, m->sidechainIndex());
  float* left = context.main.left;
  float* right = context.main.right;
  constexpr int W = Oversampler::kFrameWidth;
  for (std::int32_t i = 0; i < n; ++i) {
    const float mix = mix_.next();
    // A sample that is not a number would stay in every filter state for good: it counts as
    // silence, in the dry path too, so the output never carries it.
    const float dry[2] = {finiteOrZero(left[i]), finiteOrZero(right[i])};
    const float frame[W] = {dry[0], dry[1], 0.0f, 0.0f};
    main_.upsample(up_, frame, 1);
    if (side != nullptr) {
      const float sideFrame[W] = {finiteOrZero(side->left[i]), finiteOrZero(side->right[i]), 0.0f, 0.0f};
      side_.upsample(sideUp_, sideFrame, 1);
    }
    for (int j = 0; j < factor; ++j) {
      float* f = up_ + j * W;
      const float d = drive_.next();
      const auto& theta = phase_.readAfterAdvance();
      const float nu = normalize_.next();
      float p[2], q[2], mp[2], mq[2];
      for (int ch = 0; ch < 2; ++ch) {
        const QuadratureAllPassPair::Output z = mainNetwork_.process(ch, static_cast<double>(f[ch]));
        p[ch] = static_cast<float>(z.inPhase);
        q[ch] = static_cast<float>(z.quadrature);
      }
      if (side != nullptr) {
        const float* s = sideUp_ + j * W;
        for (int ch = 0; ch < 2; ++ch) {
          const QuadratureAllPassPair::Output z = sideNetwork_.process(ch, static_cast<double>(s[ch]));
          mp[ch] = static_cast<float>(z.inPhase);
          mq[ch] = static_cast<float>(z.quadrature);
        }
      } else {
        mp[0] = p[0], mp[1] = p[1], mq[0] = q[0], mq[1] = q[1];
      }
      float args[4];
      for (int ch = 0; ch < 2; ++ch) {
        const float r = approximateReciprocalSqrt(mp[ch] * mp[ch] + mq[ch] * mq[ch] + 0.000001f);
        const double mu = static_cast<double>(mp[ch] * (3.0f + nu * (r - 3.0f)));
        double* st = toneState_[ch];
        const double y = tone_.b0 * mu + tone_.b1 * st[0] + tone_.b2 * st[1] - tone_.a1 * st[2] - tone_.a2 * st[3];
        st[1] = st[0];
        st[0] = mu;
        st[3] = st[2];
        st[2] = y;
        const float phi = theta[static_cast<std::size_t>(ch)] + d * static_cast<float>(y);
        args[2 * ch] = phi + kHalfPi;
        args[2 * ch + 1] = phi;
      }
      float sc[4];
      sin4(args, sc);
      f[0] = p[0] * sc[0] - q[0] * sc[1];
      f[1] = p[1] * sc[2] - q[1] * sc[3];
    }
    float w[W];
    main_.downsample(w, up_, 1);
    for (int ch = 0; ch < 2; ++ch) {
      double* st = dcState_[ch];
      const double u = static_cast<double>(w[ch]) - dc_.a1 * st[0] - dc_.a2 * st[1];
      const double h = dc_.b0 * u + dc_.b1 * st[0] + dc_.b2 * st[1];
      st[1] = st[0];
      st[0] = u;
      const float out = dry[ch] + mix * (static_cast<float>(h) - dry[ch]);
      (ch == 0 ? left : right)[i] = out;
    }
  }
}

}  // namespace corvessa::phasedistortion
