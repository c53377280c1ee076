#include <corvessa/lanehost/LaneHostDsp.h>

#include <corvessa/knotlets/HostProxy.h>

#include <algorithm>
#include <cmath>

namespace corvessa::braidline {

namespace {
constexpr float kRateTolerance = 9.5367432e-7f;  // 2^-20: rates closer than this are the same rate
}  // namespace

void OutputMeters::setSampleRate(float rate) {
  sampleRate = rate;
  vuCoefficient = 1.0f - std::pow(2.0f, -1.0f / (vuHalfLife * rate));
  if (std::fabs(rate - peakRate) > kRateTolerance) {
    peakRate = rate;
    attackCoefficient = attackTime <= 0.0f ? 1.0f : 1.0f - std::pow(2.0f, -1.0f / (attackTime * rate));
    releaseCoefficient = releaseHalfLife <= 0.0f ? 1.0f : 1.0f - std::pow(2.0f, -1.0f / (releaseHalfLife * rate));
  }
}

void OutputMeters::reset() {
  meanSquare = {0.0f, 0.0f};
  peak = {peakFloor, peakFloor};
}

void OutputMeters::run(const float* left, const float* right, std::int32_t n) {
  const float* channels[2] = {left, right};
  for (int c = 0; c < 2; ++c) {
    float ms = meanSquare[static_cast<std::size_t>(c)];
    float pk = peak[static_cast<std::size_t>(c)];
    const float* x = channels[c];
    for (std::int32_t i = 0; i < n; ++i) {
      ms += (x[i] * x[i] - ms) * vuCoefficient;
      const float v = std::max(std::fabs(x[i]), peakFloor);
      pk += (v - pk) * (v <= pk ? releaseCoefficient : attackCoefficient);
    }
    meanSquare[static_cast<std::size_t>(c)] = ms;
    peak[static_cast<std::size_t>(c)] = pk;
  }
}

hostproxy::HostProxyDspModel* parentProxyModel(const HostContext& context) {
  if (context.kind != HostKnotlet || context.parent == nullptr) return nullptr;
  return dynamic_cast<hostproxy::HostProxyDspModel*>(context.parent->dspModel.get());
}

std::int32_t selectedSideInput(const hostproxy::HostProxyDspModel* proxy) {
  return proxy != nullptr ? proxy->externalInput.current.load(std::memory_order_relaxed) : 0;
}

}  // namespace corvessa::braidline
