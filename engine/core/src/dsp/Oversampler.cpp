#include <corvessa/dsp/Oversampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvessa {

Oversampler::Oversampler(float targetRate, double upCutoff, double downCutoff, float stopbandDb)
    : targetRate_(targetRate), upCutoff_(upCutoff), downCutoff_(downCutoff), stopbandDb_(stopbandDb) {
  up_.sections.fill(BiquadSection::identity());
  down_.sections.fill(BiquadSection::identity());
}

void Oversampler::setSampleRate(float rate) {
  if (std::fabs(rate - sampleRate_) > 0.001f) {
    sampleRate_ = rate;
    // The quotient of the two float rates, in float: near a whole factor the double quotient can
    // lie just above it where the float one does not.
    const float ratio = std::ceil(targetRate_ / rate);
    factor_ = static_cast<std::int32_t>(std::clamp(ratio, 1.0f, static_cast<float>(kMaxFactor)));
    dirty_ = true;
  }
  designIfDirty();
}

void Oversampler::setCutoffs(double up, double down) {
  if (std::fabs(up - upCutoff_) > 0.001) {
    upCutoff_ = up;
    dirty_ = true;
  }
  if (std::fabs(down - downCutoff_) > 0.001) {
    downCutoff_ = down;
    dirty_ = true;
  }
  designIfDirty();
}

void Oversampler::glideCutoffs(int n, double upTarget, double downTarget) {
  const double limit = n * factor_ * 0.00025;
  const auto glide = [&](double& cutoff, double target) {
    if (std::fabs(cutoff - target) <= 0.001) return;
    const double step = std::clamp(std::log(target) - std::log(cutoff), -limit, limit);
    cutoff = std::exp(std::log(cutoff) + step);
    dirty_ = true;
  };
  glide(upCutoff_, upTarget);
  glide(downCutoff_, downTarget);
  designIfDirty();
}

void Oversampler::reset() {
  up_.clear();
  down_.clear();
  dirty_ = true;
  designIfDirty();
}

double Oversampler::designFrequency(double cutoff) const {
  const double limited = std::min(std::max(cutoff, 1.0), 0.55 * sampleRate_);
  // At factor 1 the 0.55 limit lies above the Nyquist frequency, where the bilinear design turns
  // unstable; keep the edge just below it.
  return std::min(limited, 0.49 * oversampledRate());
}

void Oversampler::designIfDirty() {
  if (!dirty_) return;
  const double rate = oversampledRate();
  designInverseChebyshevLowpass(kSections, up_.sections, rate, designFrequency(upCutoff_), stopbandDb_);
  designInverseChebyshevLowpass(kSections, down_.sections, rate, designFrequency(downCutoff_), stopbandDb_);
  dirty_ = false;
  ++designCount_;
}

void Oversampler::Filter::run(float* frames, int count) {
  for (int k = 0; k < kSections; ++k) {
    const BiquadSection& s = sections[k];
    auto& st = state[k];
    // Left and right in one pass: two independent recursions keep the pipeline busy.
    double xl1 = st[0], xr1 = st[1], xl2 = st[2], xr2 = st[3];
    double yl1 = st[4], yr1 = st[5], yl2 = st[6], yr2 = st[7];
    float* p = frames;
    for (int i = 0; i < count; ++i, p += kFrameWidth) {
      const double xl = p[0], xr = p[1];
      const double yl = s.b0 * xl + s.b1 * xl1 + s.b2 * xl2 - s.a1 * yl1 - s.a2 * yl2;
      const double yr = s.b0 * xr + s.b1 * xr1 + s.b2 * xr2 - s.a1 * yr1 - s.a2 * yr2;
      xl2 = xl1;
      xl1 = xl;
      yl2 = yl1;
      yl1 = yl;
      xr2 = xr1;
      xr1 = xr;
      yr2 = yr1;
      yr1 = yr;
      p[0] = static_cast<float>(yl);
      p[1] = static_cast<float>(yr);
    }
    st = {xl1, xr1, xl2, xr2, yl1, yr1, yl2, yr2};
  }
}

void Oversampler::upsample(float* out, const float* in, int count) {
  // Backwards, so that `out` may share memory with `in`.
  for (int i = count - 1; i >= 0; --i) {
    float frame[kFrameWidth];
    std::memcpy(frame, in + i * kFrameWidth, sizeof frame);
    for (int j = factor_ - 1; j >= 0; --j)
      std::memcpy(out + (i * factor_ + j) * kFrameWidth, frame, sizeof frame);
  }
  up_.run(out, count * factor_);
}

void Oversampler::downsample(float* out, float* in, int count) {
  down_.run(in, count * factor_);
  for (int i = 0; i < count; ++i)
    std::memmove(out + i * kFrameWidth, in + i * factor_ * kFrameWidth, kFrameWidth * sizeof(float));
}

}  // namespace corvessa
