/*
 * Turns audio at one sample rate into a band-limited stream at another, runs real FFTs through
 * FFTW, and supplies small loops over float spans. The resampler's constructor samples a windowed
 * sinc into a table and, for simple rate ratios, works out the taps of each phase from it. Later
 * process calls append input to a history buffer, emit outputs whose kernel fits inside it, then
 * drop what is used up. Position is counted from the stream's start, so blocks must arrive in
 * order. FFT plans are made and destroyed under one shared lock, while transforms run outside it.
 */
#include "tuning/TuningKit.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <new>
#include <numbers>

namespace vl::tuning {

namespace {

constexpr int kTableResolution = 512;  // kernel table points per zero crossing
constexpr double kKaiserBeta = 8.6;
constexpr double kRolloff = 0.94;      // pass band as a share of the lower Nyquist frequency

// FFTW's planner is not thread-safe, and file tasks create their estimates on their own threads.
std::mutex& plannerMutex() {
  // A function-local static is built on first use, and the language makes that thread-safe.
  static std::mutex mutex;
  return mutex;
}

// The modified Bessel function I0 by its power series. std::cyl_bessel_i goes through lgamma,
// which writes the process-wide `signgam`: a data race when several tasks build their
// resamplers at once.
double besselI0(double x) {
  // Each term is the one before times q / k². For x = 8.6, q is 18.49, so terms grow up to k = 4
  // and shrink from k = 5; the loop ends once a term is too small to change a double.
  const double q = 0.25 * x * x;
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 500; ++k) {
    term *= q / (double(k) * double(k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

}  // namespace

Resampler::Resampler(double inRate, double outRate, std::int32_t maxInputFrames, int quality)
    : step_(inRate / outRate),
      cutoff_(0.5 * std::min(1.0, outRate / inRate) * kRolloff),
      zeroCrossings_(2 * std::max(quality, 1) + 4),
      maxInput_(static_cast<std::size_t>(std::max(maxInputFrames, 1))) {
  // Half the kernel's width in input samples, with one spare. For 44100 to 22050 at quality 6:
  // cutoff 0.235, 16 zero crossings, 16 / 0.47 = 34.04, rounded up to 35, plus 1 is 36.
  halfTaps_ = static_cast<int>(std::ceil(zeroCrossings_ / (2.0 * cutoff_))) + 1;
  // The two extra entries are zero, so interpolation at the kernel's edge runs down to zero and
  // stays inside the table.
  table_.resize(static_cast<std::size_t>(zeroCrossings_ * kTableResolution) + 2);
  const double norm = besselI0(kKaiserBeta);
  for (std::size_t i = 0; i < table_.size(); ++i) {
    const double u = static_cast<double>(i) / kTableResolution;
    // Past the last zero crossing, 1 - r * r below would turn negative and its root would be NaN.
    if (u >= zeroCrossings_) {
      table_[i] = 0.0f;
      continue;
    }
    const double sinc = u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
    const double r = u / zeroCrossings_;
    const double window = besselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / norm;
    // The factor 2 × cutoff brings the taps' sum close to 1, so a constant input keeps its level.
    table_[i] = static_cast<float>(2.0 * cutoff_ * sinc * window);
  }
  // Room for one full input block on top of the samples that trimming leaves behind, which are
  // fewer than 2 × halfTaps_.
  history_.assign(maxInput_ + 2 * static_cast<std::size_t>(halfTaps_) + 4, 0.0f);
  constexpr std::int64_t kMaxPhases = 2048;
  if (inRate == std::floor(inRate) && outRate == std::floor(outRate) && inRate >= 1 && outRate >= 1 &&
      inRate < 1e7 && outRate < 1e7) {
    const auto in = static_cast<std::int64_t>(inRate), out = static_cast<std::int64_t>(outRate);
    const std::int64_t g = std::gcd(in, out);
    // 48000 to 44100 has g = 300, giving p = 160 and q = 147, so a table is built. 44101 to 22050
    // has no common factor; its 22050 phases exceed the limit and process evaluates the kernel per
    // tap instead.
    if (out / g <= kMaxPhases) {
      phaseStep_ = in / g;
      phases_ = out / g;
      const auto taps = static_cast<std::size_t>(2 * halfTaps_);
      phaseTaps_.resize(static_cast<std::size_t>(phases_) * taps);
      for (std::int64_t r = 0; r < phases_; ++r) {
        const double fraction = static_cast<double>(r) / static_cast<double>(phases_);
        for (std::size_t j = 0; j < taps; ++j)
          phaseTaps_[static_cast<std::size_t>(r) * taps + j] =
              kernel(fraction + static_cast<double>(halfTaps_ - 1) - static_cast<double>(j));
      }
    }
  }
  // The stream is preceded by silence, so the first outputs have a full kernel to read.
  held_ = static_cast<std::size_t>(halfTaps_);
  // Puts input sample 0 at history_[halfTaps_], right after the silence.
  base_ = -halfTaps_;
}

std::size_t Resampler::maxOutputFrames() const {
  return static_cast<std::size_t>(std::ceil(static_cast<double>(maxInput_) / step_)) + 2;
}

float Resampler::kernel(double distance) const {
  // Converts input samples to table points; the sign is dropped because the kernel is symmetric.
  const double u = std::fabs(distance) * 2.0 * cutoff_ * kTableResolution;
  const auto i = static_cast<std::size_t>(u);
  if (i + 1 >= table_.size()) return 0.0f;
  const auto frac = static_cast<float>(u - static_cast<double>(i));
  return table_[i] + (table_[i + 1] - table_[i]) * frac;
}

std::size_t Resampler::process(std::span<const float> input, std::span<float> output) {
  std::size_t written = 0;
  while (!input.empty()) {
    const std::size_t take = std::min({input.size(), maxInput_, history_.size() - held_});
    std::memcpy(history_.data() + held_, input.data(), take * sizeof(float));
    held_ += take;
    input = input.subspan(take);

    const std::int64_t end = base_ + static_cast<std::int64_t>(held_);
    if (phases_ > 0) {
      const auto taps = static_cast<std::size_t>(2 * halfTaps_);
      while (written < output.size()) {
        // Whole-number arithmetic keeps long streams free of rounding drift. With p = 160 and q =
        // 147, output 3 has position 480: centre 3, phase 39.
        const std::int64_t position = outputCount_ * phaseStep_;
        const std::int64_t centre = position / phases_;
        // The kernel reads up to centre + halfTaps_, so this output waits until that sample has
        // arrived.
        if (centre + halfTaps_ >= end) break;
        const float* h = history_.data() + (centre - halfTaps_ + 1 - base_);
        const float* c = phaseTaps_.data() + static_cast<std::size_t>(position % phases_) * taps;
        double acc = 0.0;
        for (std::size_t j = 0; j < taps; ++j) acc += h[j] * c[j];
        output[written++] = static_cast<float>(acc);
        ++outputCount_;
      }
    }
    while (phases_ == 0 && written < output.size()) {
      // Computed afresh from the count, as adding step_ repeatedly would pile up rounding errors.
      const double t = static_cast<double>(outputCount_) * step_;
      const auto centre = static_cast<std::int64_t>(std::floor(t));
      if (centre + halfTaps_ >= end) break;
      double acc = 0.0;
      for (std::int64_t k = centre - halfTaps_ + 1; k <= centre + halfTaps_; ++k)
        acc += history_[static_cast<std::size_t>(k - base_)] * kernel(t - static_cast<double>(k));
      output[written++] = static_cast<float>(acc);
      ++outputCount_;
    }

    // Drop what no later output reads.
    const auto next = phases_ > 0 ? outputCount_ * phaseStep_ / phases_
                                  : static_cast<std::int64_t>(std::floor(static_cast<double>(outputCount_) * step_));
    // The cap at end keeps the drop from exceeding the samples held.
    const std::int64_t keepFrom = std::min(next - halfTaps_ + 1, end);
    if (keepFrom > base_) {
      const auto drop = static_cast<std::size_t>(keepFrom - base_);
      std::memmove(history_.data(), history_.data() + drop, (held_ - drop) * sizeof(float));
      held_ -= drop;
      base_ = keepFrom;
    }
    if (written == output.size() && !input.empty()) break;  // caller's buffer is full
  }
  return written;
}

RealFft::RealFft(std::size_t length) : length_(length) {
  std::lock_guard lock(plannerMutex());
  in_ = static_cast<float*>(fftwf_malloc(sizeof(float) * length));
  out_ = reinterpret_cast<std::complex<float>*>(fftwf_malloc(sizeof(fftwf_complex) * (length / 2 + 1)));
  if (in_ && out_)
    plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(length), in_, reinterpret_cast<fftwf_complex*>(out_),
                                  FFTW_ESTIMATE);
  // A throwing constructor never reaches the destructor, so both buffers are released here;
  // freeing null is harmless.
  if (!plan_) {
    fftwf_free(in_);
    fftwf_free(out_);
    throw std::bad_alloc();
  }
}

RealFft::~RealFft() {
  // Destroying a plan touches the planner's shared state too, hence the same lock.
  std::lock_guard lock(plannerMutex());
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(in_);
  fftwf_free(out_);
}

// The returned span points into out_, so the next call overwrites it and it dies with the object.
// One instance must not be used by two threads at once.
std::span<const std::complex<float>> RealFft::forward(std::span<const float> input) {
  std::memcpy(in_, input.data(), std::min(input.size(), length_) * sizeof(float));
  fftwf_execute(static_cast<fftwf_plan>(plan_));
  return {out_, length_ / 2 + 1};
}

float sum(std::span<const float> x) {
  float s = 0.0f;
  for (float v : x) s += v;
  return s;
}

// Tonart divides by this after checking that sum is nonzero, which implies a nonzero element and
// so a nonzero divisor here.
float sumOfMagnitudes(std::span<const float> x) {
  float s = 0.0f;
  for (float v : x) s += std::fabs(v);
  return s;
}

float rootMeanSquare(std::span<const float> x) {
  // Avoids 0 / 0 for an empty span.
  if (x.empty()) return 0.0f;
  float s = 0.0f;
  for (float v : x) s += v * v;
  return std::sqrt(s / static_cast<float>(x.size()));
}

void add(std::span<float> accumulator, std::span<const float> x) {
  const std::size_t n = std::min(accumulator.size(), x.size());
  for (std::size_t i = 0; i < n; ++i) accumulator[i] += x[i];
}

void scale(std::span<float> x, float factor) {
  for (float& v : x) v *= factor;
}

}  // namespace vl::tuning
