#include <corvessa/braidline/Crossover.h>

#include <cstring>

namespace corvessa::braidline {

void computeActiveBands(ActiveBands& out, const std::array<bool, kBandCount>& enabled) {
  out = ActiveBands{};
  int previous = -1;
  for (int b = 0; b < kBandCount; ++b) {
    if (!enabled[static_cast<std::size_t>(b)]) continue;
    out.bands[out.count++] = b;
    if (previous >= 0) out.boundarySplit[out.boundaryCount++] = previous;
    previous = b;
  }
}

template <int Channels>
void SvfSection<Channels>::run(const float* in, float* out, int n, const SvfCoefficients& target) {
  if (n <= 0) return;
  const SvfCoefficients start = first ? target : coefficients;
  first = false;
  const bool ramping = start.g != target.g || start.r != target.r || start.m0 != target.m0 ||
                       start.m1 != target.m1 || start.m2 != target.m2;
  const double inv = 1.0 / n;
  const SvfCoefficients step{(target.g - start.g) * inv, (target.r - start.r) * inv, (target.m0 - start.m0) * inv,
                             (target.m1 - start.m1) * inv, (target.m2 - start.m2) * inv};
  // Steady coefficients (the common case) need the divisor once per block.
  const double steadyD = 1.0 / (1.0 + 2.0 * start.r * start.g + start.g * start.g);
  for (int i = 0; i < n; ++i) {
    const double t = i;
    const double g = start.g + t * step.g, r = start.r + t * step.r;
    const double mHp = start.m0 + t * step.m0, mBp = start.m1 + t * step.m1, mLp = start.m2 + t * step.m2;
    const double d = ramping ? 1.0 / (1.0 + 2.0 * r * g + g * g) : steadyD;
    for (int c = 0; c < Channels; ++c) {
      auto& s = state[static_cast<std::size_t>(c)];
      const double x = in[i * Channels + c];
      const double hp = (x - (2.0 * r + g) * s[0] - s[1]) * d;
      const double bp = g * hp + s[0];
      const double lp = g * bp + s[1];
      s[0] += 2.0 * g * hp;
      s[1] += 2.0 * g * bp;
      out[i * Channels + c] = static_cast<float>(mHp * hp + mBp * bp + mLp * lp);
    }
  }
  coefficients = target;
}

template struct SvfSection<1>;
template struct SvfSection<2>;

void CrossoverStage::restart() {
  for (SvfSection<2>* s : {&lowA, &lowB, &highA, &highB}) s->restart();
  for (auto& s : allPass) s.restart();
}

void Crossover::init() {
  reserved = 0;
  activeCount = 0;
  boundaryFrequencies = {};
  for (auto& stage : stages) stage.restart();
}

void Crossover::setSampleRate(float rate) {
  for (auto& stage : stages) {
    stage.sampleRate = rate;
    stage.restart();
  }
}

SvfCoefficients crossoverCoefficients(BiquadType type, float sampleRate, float frequency) {
  BiquadSection design;
  designBiquad(design, type, sampleRate, frequency, kCrossoverQ, 0.0);
  SvfCoefficients c;
  stageCoefficients(c, design);
  return c;
}

void crossoverLowPass(CrossoverStage& stage, const float* in, float* out, int n, float frequency) {
  const SvfCoefficients c = crossoverCoefficients(BiquadType::LowPass, stage.sampleRate, frequency);
  stage.lowA.run(in, out, n, c);
  stage.lowB.run(out, out, n, c);
}

void crossoverHighPass(CrossoverStage& stage, const float* in, float* out, int n, float frequency) {
  const SvfCoefficients c = crossoverCoefficients(BiquadType::HighPass, stage.sampleRate, frequency);
  stage.highA.run(in, out, n, c);
  stage.highB.run(out, out, n, c);
}

void crossoverAllPass(CrossoverStage& stage, float* buffer, int n, int slot, float frequency) {
  const SvfCoefficients c = crossoverCoefficients(BiquadType::AllPass, stage.sampleRate, frequency);
  stage.allPass[static_cast<std::size_t>(slot)].run(buffer, buffer, n, c);
}

void crossoverSplit(CrossoverStage& stage, const float* in, float* lowOut, float* highOut, float* const* bands, int n,
                    float frequency, int m) {
  if (in != lowOut) {
    crossoverLowPass(stage, in, lowOut, n, frequency);
    crossoverHighPass(stage, in, highOut, n, frequency);
  } else {
    // The input is about to be overwritten by its low part: take the high part first.
    crossoverHighPass(stage, in, highOut, n, frequency);
    crossoverLowPass(stage, lowOut, lowOut, n, frequency);
  }
  for (int i = 0; i < m; ++i) crossoverAllPass(stage, bands[i], n, i, frequency);
}

void splitBands(Crossover& crossover, const float* inLeft, const float* inRight, float* const* left,
                float* const* right, int n) {
  const int count = crossover.activeCount;
  if (count <= 0 || n <= 0) return;
  if (n > kMaxBlock) n = kMaxBlock;
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
  if (count == 1) {
    if (left[0] != inLeft) std::memcpy(left[0], inLeft, bytes);
    if (right[0] != inRight) std::memcpy(right[0], inRight, bytes);
    return;
  }
  float input[2 * kMaxBlock];
  float work[kBandCount][2 * kMaxBlock];
  float* bands[kBandCount] = {work[0], work[1], work[2], work[3], work[4]};
  for (int i = 0; i < n; ++i) {
    input[2 * i] = inLeft[i];
    input[2 * i + 1] = inRight[i];
  }
  for (int m = 0; m < count - 1; ++m) {
    const float* from = m == 0 ? input : bands[m];
    crossoverSplit(crossover.stages[static_cast<std::size_t>(m)], from, bands[m], bands[m + 1], bands, n,
                   crossover.boundaryFrequencies[static_cast<std::size_t>(m)], m);
  }
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < n; ++i) {
      left[k][i] = bands[k][2 * i];
      right[k][i] = bands[k][2 * i + 1];
    }
  }
}

void crossoverDryAllPass(SvfSection<1>& section, float* buffer, int n, float sampleRate, float frequency) {
  section.run(buffer, buffer, n, crossoverCoefficients(BiquadType::AllPass, sampleRate, frequency));
}

}  // namespace corvessa::braidline
