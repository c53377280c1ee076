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
    const double ratio = std::ceil(static_cast<double>(targetRate_) / rate);
    factor_ = static_cast<std::int32_t>(std::clamp(ratio, 1.0, static_cast<double>(kMaxFactor)));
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
    for (int c = 0; c < 2; ++c) {
      double x1 = st[0 + c], x2 = st[2 + c], y1 = st[4 + c], y2 = st[6 + c];
      float* p = frames + c;
      for (int i = 0; i < count; ++i, p += kFrameWidth) {
        const double x = *p;
        const double y = s.b0 * x + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        *p = static_cast<float>(y);
      }
      st[0 + c] = x1;
      st[2 + c] = x2;
      st[4 + c] = y1;
      st[6 + c] = y2;
    }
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
