#include "Reverb.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

namespace corvessa::reverb {

namespace {

constexpr std::int32_t kPrimeLimit = 1 << 18;

// Line times in seconds at "Size" 1.
constexpr std::array<float, kLines> kBaseTimes = {
    0.01346582267433405f, 0.017605358734726906f, 0.02336512692272663f, 0.029582109302282333f,
    0.03046582266688347f, 0.031697798520326614f, 0.03460535779595375f, 0.03636512905359268f,
    0.039582110941410065f, 0.041697800159454346f, 0.05234523117542267f, 0.062003038823604584f,
    0.07015039771795273f, 0.08322542160749435f, 0.09005223214626312f, 0.10037088394165039f};

// The input of each line: from the right channel or the left, through the early path (odd
// lines) or the late one (even lines), with its own gain.
constexpr std::array<bool, kLines> kFromRight = {false, false, true, false, true,  true,  false, true,
                                                 false, false, true, false, true,  true,  false, true};
constexpr std::array<float, kLines> kInputGains = {0.3f, 0.9f, 0.4f, 0.8f, -0.5f, 1.0f, -0.6f, 0.6f,
                                                   0.7f, 0.7f, 0.8f, 0.5f, -0.9f, 0.4f, -1.0f, 0.3f};

struct PrimeTable {
  std::array<std::uint64_t, kPrimeLimit / 64> bits{};

  PrimeTable() {
    // Sieve: set every number, then clear 0, 1 and the multiples of each prime.
    bits.fill(~std::uint64_t{0});
    clear(0);
    clear(1);
    for (std::int32_t p = 2; p * p < kPrimeLimit; ++p)
      if (test(p))
        for (std::int32_t m = p * p; m < kPrimeLimit; m += p) clear(m);
  }
  bool test(std::int32_t n) const { return ((bits[static_cast<std::size_t>(n) >> 6] >> (n & 63)) & 1u) != 0; }
  void clear(std::int32_t n) { bits[static_cast<std::size_t>(n) >> 6] &= ~(std::uint64_t{1} << (n & 63)); }
};

const PrimeTable& primes() {
  static const PrimeTable table;  // built once, on first use, by whichever thread comes first
  return table;
}

// The smallest prime at or above n; candidates past the table are taken as they are.
std::int32_t primeAtOrAbove(std::int32_t n) {
  if (n < 3) return 2;
  std::int32_t c = (n % 2 == 0) ? n + 1 : n;
  while (c < kPrimeLimit && !primes().test(c)) c += 2;
  return c;
}

// Direct form II, in double precision.
inline double runSection(const BiquadSection& s, double x, double& w1, double& w2) {
  const double w0 = x - s.a1 * w1 - s.a2 * w2;
  const double y = s.b0 * w0 + s.b1 * w1 + s.b2 * w2;
  w2 = w1;
  w1 = w0;
  return y;
}

}  // namespace

bool isSmallPrime(std::int32_t n) { return n >= 0 && n < kPrimeLimit && primes().test(n); }

void DelayNetwork::compute(float size, float decay, float dampen, float sampleRate) {
  std::int32_t previous = 0;
  std::int64_t sum = 0;
  for (int j = 0; j < kLines; ++j) {
    const float d = kBaseTimes[static_cast<std::size_t>(j)] * size * sampleRate + 0.5f;
    const auto n = std::max(static_cast<std::int32_t>(std::floor(d)), previous);
    lengths[static_cast<std::size_t>(j)] = primeAtOrAbove(n);
    previous = lengths[static_cast<std::size_t>(j)] + 1;
    sum += lengths[static_cast<std::size_t>(j)];
  }
  const float meanSeconds = static_cast<float>(sum) / (16.0f * sampleRate);
  // 2^-9.965784 is 1/1000: after "Decay" seconds the network has lost 60 dB.
  feedbackGain = std::exp2(-9.965784f * meanSeconds / decay);
  shelfGainDb = -dampen * meanSeconds;
  designBiquad(damping, BiquadType::HighShelf, sampleRate, 1300.0, 0.4000000059604645, shelfGainDb);
  // The Hadamard pattern over 4 (1 / sqrt 16) is orthogonal: the gain alone sets the loss per pass.
  const float scale = feedbackGain * 0.25f;
  for (int i = 0; i < kLines; ++i)
    for (int j = 0; j < kLines; ++j)
      matrix[static_cast<std::size_t>(i * kLines + j)] =
          (std::popcount(static_cast<unsigned>(i & j)) % 2 == 0) ? scale : -scale;
}

void DelayNetwork::reserve(std::int32_t minimum) {
  const std::int32_t wanted = static_cast<std::int32_t>(std::bit_ceil(static_cast<std::uint32_t>(std::max(minimum, 1))));
  if (wanted <= ringSize) return;
  ringSize = wanted;
  ringMask = wanted - 1;
  for (auto& ring : rings) {
    ring.clear();
    ring.resize(static_cast<std::size_t>(wanted));
  }
  writePosition &= ringMask;
}

void DelayNetwork::clear() {
  writePosition = 0;
  for (auto& ring : rings) std::fill(ring.begin(), ring.end(), Element{});
  w1.fill(0.0);
  w2.fill(0.0);
}

void ReverbDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  (void)primes();  // built here, never first on the audio thread
  network_.reserve(static_cast<std::int32_t>(std::ceil(0.25 * static_cast<double>(rate))));
  designBiquad(dcBlocker_, BiquadType::HighPass, rate, 10.0, 0.70710677, 0.0);
}

void ReverbDsp::rearmRamps() {
  dryRamp_.rearm();
  wetRamp_.rearm();
  widthRamp_.rearm();
  earlyRamp_.rearm();
}

void ReverbDsp::resetState() {
  rearmRamps();
  dcW1_.fill(0.0);
  dcW2_.fill(0.0);
  network_.clear();
  cachedSize_ = cachedDecay_ = cachedDampen_ = -1.0f;
}

void ReverbDsp::onWake() { rearmRamps(); }

void ReverbDsp::processSilent(ProcessContext& context) {
  DelayNetwork& net = network_;
  if (net.ringSize == 0) return;
  // Clear ahead of the write position, so that waking up starts from silence.
  for (std::int32_t i = 0; i < context.frames; ++i) {
    for (auto& ring : net.rings) ring[static_cast<std::size_t>(net.writePosition)] = DelayNetwork::Element{};
    net.writePosition = (net.writePosition + 1) & net.ringMask;
  }
}

void ReverbDsp::processAudio(ProcessContext& context) {
  ReverbDspModel* m = model();
  DelayNetwork& net = network_;
  if (m == nullptr || net.ringSize == 0) return;
  const std::int32_t n = context.frames;

  const float size = m->ownFloat(SizeParameter);
  const float decay = m->ownFloat(DecayParameter);
  const float dampen = m->ownFloat(DampenParameter);
  constexpr float kHalfPi = 1.5707964f;
  const float mix = m->ownFloat(MixParameter);
  dryRamp_.setTarget(std::cos(mix * kHalfPi), n);
  wetRamp_.setTarget(std::sin(mix * kHalfPi) * 0.25f, n);
  widthRamp_.setTarget(m->ownFloat(WidthParameter), n);
  earlyRamp_.setTarget(m->ownFloat(EarlyParameter), n);
  if (std::fabs(size - cachedSize_) > 1e-5f || std::fabs(decay - cachedDecay_) > 1e-5f ||
      std::fabs(dampen - cachedDampen_) > 1e-5f) {
    cachedSize_ = size;
    cachedDecay_ = decay;
    cachedDampen_ = dampen;
    net.compute(size, decay, dampen, sampleRate_);
    tailBase_ = net.lengths[1] + net.lengths[2];
  }

  float* left = context.main.left;
  float* right = context.main.right;
  std::array<float, kLines> x;
  std::array<float, kLines> y;
  std::array<float, kLines> damped;
  for (std::int32_t s = 0; s < n; ++s) {
    const float dry = dryRamp_.next();
    const float wet = wetRamp_.next();
    const float width = widthRamp_.next();
    const float early = earlyRamp_.next();
    const float late = 1.0f - 0.5f * early;
    const float inL = left[s];
    const float inR = right[s];

    for (int j = 0; j < kLines; ++j) {
      const auto at = static_cast<std::size_t>((net.writePosition - net.lengths[static_cast<std::size_t>(j)]) & net.ringMask);
      x[static_cast<std::size_t>(j)] = net.rings[static_cast<std::size_t>(j >> 2)][at].lane[static_cast<std::size_t>(j & 3)];
    }
    // y = M x, a column at a time: the matrix is symmetric, so each y[i] sums M[i][j] x[j] in
    // the order of j as a row would, and the sixteen lanes run side by side.
    y.fill(0.0f);
    for (int j = 0; j < kLines; ++j) {
      const float* column = net.matrix.data() + j * kLines;
      const float xj = x[static_cast<std::size_t>(j)];
      for (int i = 0; i < kLines; ++i) y[static_cast<std::size_t>(i)] += column[i] * xj;
    }
    // The sixteen damping sections, side by side (direct form II, double precision).
    const BiquadSection& d = net.damping;
    for (std::size_t i = 0; i < kLines; ++i) {
      const double w0 = static_cast<double>(y[i]) - d.a1 * net.w1[i] - d.a2 * net.w2[i];
      damped[i] = static_cast<float>(d.b0 * w0 + d.b1 * net.w1[i] + d.b2 * net.w2[i]);
      net.w2[i] = net.w1[i];
      net.w1[i] = w0;
    }
    const float pathGains[2] = {late, early};  // even lines late, odd lines early
    const auto w = static_cast<std::size_t>(net.writePosition);
    for (std::size_t k = 0; k < 4; ++k) {
      DelayNetwork::Element& e = net.rings[k][w];
      for (std::size_t t = 0; t < 4; ++t) {
        const std::size_t lane = 4 * k + t;
        const float source = kFromRight[lane] ? inR : inL;
        e.lane[t] = damped[lane] + source * pathGains[t & 1] * kInputGains[lane];
      }
    }
    net.writePosition = (net.writePosition + 1) & net.ringMask;

    const float rawL = x[9] + x[13] - x[1] - x[5];
    const float rawR = x[3] + x[7] - x[11] - x[15];
    const auto yl = static_cast<float>(runSection(dcBlocker_, rawL, dcW1_[0], dcW2_[0]));
    const auto yr = static_cast<float>(runSection(dcBlocker_, rawR, dcW1_[1], dcW2_[1]));
    const float side = (yl - yr) * width;
    const float mid = yl + yr;
    left[s] = (mid + side) * wet + inL * dry;
    right[s] = (mid - side) * wet + inR * dry;
  }
}

}  // namespace corvessa::reverb
