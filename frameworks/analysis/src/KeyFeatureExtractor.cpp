/*
 * Turns audio into a vector of energy per semitone key, for the whole recording or a time range,
 * and measures loudness on request. AddAudio sums the channels into input_, and pairedFrames sends
 * half-overlapping frames through the FFT to analyzeSpectrum. There two trackers look for
 * partials: one fills keyFrames_ at once, the other stores its partials until Finished has the
 * tuning curve and builds harmonicityFrames_. Spectra must arrive in time order, because each
 * tracker compares three consecutive ones. Finished closes the input for good; GetResults and
 * GetResultsForTimeRange call it, while the real-time getters read keyFrames_ as it stands.
 */
#include <brvanalysis/KeyFeatureExtractor.h>

#include "AWeighting.h"
#include "BRVAnalysisPrecondition.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

namespace {

// The cubic c1 C + c3 C^3 rises up to C = 0.72 and returns to zero at 1.25. The tracker accepts
// peaks only below 0.7, on the rising part, and clamps neighbours to lambda, the zero.
constexpr double c1 = 1.07, c3 = -0.68;  // offset correction
constexpr double a1 = 0.41, a3 = -0.85;  // amplitude correction

double hann(double x) { return (x > 0.0 && x < 1.0) ? 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * x) : 0.0; }

// FFTW's planner is not thread-safe: every plan is made and destroyed under this lock.
std::mutex& planLock() {
  static std::mutex m;
  return m;
}

}  // namespace

struct KeyFeatureExtractor::Fft {
  explicit Fft(int n) : size(n) {
    data = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
    std::lock_guard lock(planLock());
    plan = fftwf_plan_dft_1d(n, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
  }
  ~Fft() {
    std::lock_guard lock(planLock());
    fftwf_destroy_plan(plan);
    fftwf_free(data);
  }
  std::complex<float>* z() { return reinterpret_cast<std::complex<float>*>(data); }
  int size;
  fftwf_complex* data;
  fftwf_plan plan;
};

// One of the two partial analyses that run on every spectrum.
struct KeyFeatureExtractor::Variant {
  double consistency;       // T
  bool harmonicity;         // left estimate of bin 1 from the peak itself
  std::deque<std::vector<SineWave>> queue;  // last three frames' partials, newest last
};

// Scales the transform with the rate so that a bin stays near 11 Hz at common rates: 44100 keeps
// 4096, 22050 gives 2048, 11025 gives 1024 and 96000 gives 8192. The result is a power of two
// between 64 and 16384, so extreme rates leave that bin width.
int KeyFeatureExtractor::FFTSizeForSampleRate(int r) {
  int N = 4096;
  long long s = r;
  if (r < 30000) {
    for (;;) {
      const bool stop = s > 14999 || N <= 129;
      s *= 2;
      N /= 2;
      if (stop) break;
    }
  }
  while (s > 60000 && N <= 16383) {
    N *= 2;
    s /= 2;
  }
  return N;
}

KeyFeatureExtractor::KeyFeatureExtractor(int sampleRate, bool withLoudness)
    : rate_(sampleRate > 0 ? sampleRate : 44100), withLoudness_(withLoudness) {
  N_ = FFTSizeForSampleRate(static_cast<int>(rate_));
  H_ = N_ / 2;
  binWidth_ = rate_ / N_;
  const long bins = std::lround(5512.5 / binWidth_);
  // One bin more than detectAndTrack scans, because its estimate for the last bin reads the next
  // one. At 44100 Hz that is bins 0 to 512.
  useful_ = static_cast<int>(std::min<long>(std::min<long>(bins, 1023), N_ / 2 - 1)) + 1;
  useful_ = std::min(useful_, N_ / 2);
  input_.reserve(131072);
  binWeights_.resize(N_);
  for (int k = 0; k < N_; ++k) binWeights_[k] = aWeightingRootSecond(k * rate_ / N_);
  halfSemitoneWeights_.resize(180);
  for (int i = 0; i < 180; ++i) halfSemitoneWeights_[i] = aWeightingRootSecond(440.0 * std::pow(2.0, i / 24.0 - 4.0));
  static const double edges[] = {0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270, 1480, 1720,
                                 2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};
  constexpr int nEdges = sizeof(edges) / sizeof(edges[0]);
  bandWidths_.assign(N_, 0.0);
  for (int b = 0; b < nEdges; ++b) {
    const long lo = std::lround(edges[b] / binWidth_);
    const long hi = b + 1 < nEdges ? std::lround(edges[b + 1] / binWidth_) : N_;
    double width = double(hi - lo);
    if (edges[b] > 440.0) width /= 1.4;
    for (long k = std::max(0L, lo); k <= hi && k < N_; ++k) bandWidths_[k] = width;
  }
  keySum_.assign(kKeys, 0.0);
  harmonicitySum_.assign(kKeys, 0.0);
  keyPath_ = std::make_unique<Variant>(Variant{0.4, false, {}});
  harmonicityPath_ = std::make_unique<Variant>(Variant{0.6, true, {}});
  fft_ = std::make_unique<Fft>(N_);
}

KeyFeatureExtractor::~KeyFeatureExtractor() = default;

void KeyFeatureExtractor::AddAudio(const float* samples, int channels, int frames) {
  if (!samples || channels <= 0 || frames <= 0 || finished_) return;
  // The channels are summed, not averaged; scale_ carries the division to the loudness. It keeps
  // the last call's value, so calls should not mix channel counts or sample types.
  scale_ = 1.0 / channels;
  const std::size_t start = input_.size();
  input_.resize(start + frames);
  float* out = input_.data() + start;
  constexpr float kLimit = 2147483648.0f;
  if (channels == 2) {
    double total = 0.0;
    for (int f = 0; f < frames; ++f) {
      out[f] = samples[2 * f] + samples[2 * f + 1];
      total += out[f];
    }
    // The negated test also catches NaN, so one NaN sample silences the whole stereo block, while
    // the branch for other channel counts drops only the affected frame.
    if (!(total <= 2147483648.0 && total >= -2147483648.0))  // also NaN: the block is silence
      std::fill(out, out + frames, 0.0f);
    else
      for (int f = 0; f < frames; ++f) out[f] = std::clamp(out[f], -kLimit, kLimit);  // infinities cancelled
  } else {
    for (int f = 0; f < frames; ++f) {
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c) sum += samples[std::size_t(f) * channels + c];
      out[f] = std::isnan(sum) ? 0.0f : std::clamp(sum, -kLimit, kLimit);
    }
  }
  pairedFrames();
}

void KeyFeatureExtractor::AddAudio(const std::int16_t* samples, int channels, int frames) {
  if (!samples || channels <= 0 || frames <= 0 || finished_) return;
  scale_ = 1.0 / (channels * 32768.0);
  for (int f = 0; f < frames; ++f) {
    long sum = 0;
    for (int c = 0; c < channels; ++c) sum += samples[std::size_t(f) * channels + c];
    input_.push_back(static_cast<float>(sum));
  }
  pairedFrames();
}

void KeyFeatureExtractor::compact(std::size_t limit) {
  if (read_ > limit) {
    // Read samples are erased in multiples of 16, and only past the limit, so that the copying
    // stays rare. Pointers into input_ do not survive this; pairedFrames takes them anew on each
    // pass.
    const std::size_t drop = read_ & ~std::size_t(15);
    input_.erase(input_.begin(), input_.begin() + drop);
    read_ -= drop;
  }
}

// Transforms two real frames with one complex FFT, the first as real part and the second, H_
// later, as imaginary part. Samples that do not fill both frames wait for the next call, so frame
// positions do not depend on the size of the caller's blocks.
void KeyFeatureExtractor::pairedFrames() {
  std::complex<float>* z = fft_->z();
  std::vector<std::complex<float>> A(N_ / 2 + 1), B(N_ / 2 + 1);
  while (input_.size() - read_ >= std::size_t(H_ + N_)) {
    const float* x1 = input_.data() + read_;
    const float* x2 = x1 + H_;
    for (int n = 0; n < N_; ++n) z[n] = {x1[n], x2[n]};
    fftwf_execute(fft_->plan);
    const int count = withLoudness_ ? N_ / 2 : useful_;
    A[0] = {2.0f * z[0].real(), 0.0f};
    B[0] = {0.0f, -2.0f * z[0].imag()};
    for (int j = 1; j < count; ++j) {
      // Bins j and N_ - j together separate the two: A becomes twice the first spectrum, B the
      // second times -2i. That fixed phase has no effect, because the analysis uses only
      // magnitudes and products with a conjugate.
      const std::complex<float> mirror = std::conj(z[N_ - j]);
      A[j] = z[j] + mirror;
      B[j] = mirror - z[j];
    }
    analyzeSpectrum(A.data());
    analyzeSpectrum(B.data());
    read_ += 2 * H_;
    compact(32768);
  }
}

void KeyFeatureExtractor::appendLoudness(const std::complex<float>* X) {
  double sum = 0.0;
  for (int k = 0; k < N_ / 2; ++k) sum += double(std::norm(X[k])) * binWeights_[k] * binWeights_[k];
  const double s = scale_ / (N_ / 2);
  energies_.push_back(s * s * sum);
}

// Called once per hop. It appends exactly one entry to keyFrames_ and one to kept_, even if no
// partial was found, so that list indices remain frame numbers.
void KeyFeatureExtractor::analyzeSpectrum(const std::complex<float>* X) {
  if (withLoudness_) appendLoudness(X);
  // Key path.
  const std::vector<SineWave> tracked = detectAndTrack(X, *keyPath_);
  std::vector<float> frame(kKeys, 0.0f);
  if (keyPath_->queue.size() == 3) frame = keyGrids(tracked, 0.0, false);
  for (int k = 0; k < kKeys; ++k) keySum_[k] += std::pow(double(frame[k]), p_);
  keyFrames_.push_back(frame);
  UpdateBitmap(keyFrames_.back().data());
  // Harmonicity path.
  std::vector<SineWave> partials = detectAndTrack(X, *harmonicityPath_);
  tuning_.AddPitches(partials, binWidth_);
  kept_.push_back(std::move(partials));
}

std::vector<SineWave> KeyFeatureExtractor::detectAndTrack(const std::complex<float>* X, Variant& v) {
  const int M = static_cast<int>(std::min<long>({long(N_ / 2 - 1), std::lround(5512.5 / binWidth_), 1023L}));
  std::vector<double> m(std::max(M, 0)), off(std::max(M, 0), 0.0);
  for (int k = 0; k < M; ++k) m[k] = std::abs(X[k]);
  // Estimates from the two neighbours how far the true frequency lies from bin k, in bins; equal
  // neighbours give 0. It reads k - 1 and k + 1, so k must be at least 1.
  const auto delta = [&](int k) {
    const double n = std::norm(X[k]);
    if (!(n > 0.0)) return 0.0;
    return 0.45 * std::real((X[k - 1] - X[k + 1]) * std::conj(X[k])) / n;
  };
  const double lambda = std::sqrt(-c1 / c3);
  const auto limit = [lambda](double c) { return std::clamp(c, -lambda, lambda); };
  std::vector<int> peaks;
  for (int i = 1; i <= M - 2; ++i) {
    if (!(m[i - 1] <= m[i] && m[i] > m[i + 1] && m[i - 1] > 0.0 && m[i + 1] > 0.0)) continue;
    const double C = delta(i);
    if (!(std::fabs(C) < 0.7)) continue;
    const double o = c1 * C + c3 * C * C * C;
    const double e = 4.0 * a1 * C + a3 * C * C * C;
    // Raises the height of a partial that falls between bins: C = 0 changes nothing, C = 0.5 gives
    // e = 0.714 and a factor of about 1.42.
    const double mp = m[i] * std::pow(2.0, e * e);
    const double CL = limit(i == 1 ? (v.harmonicity ? o + 1.0 : 0.0) : delta(i - 1));
    // The allowed deviation grows with the peak's height over the neighbour: it is 0.8 for T = 0.4
    // and a neighbour half as high. The 0.001 term caps that ratio at 1000. One agreeing side is
    // enough, so the right neighbour is asked only if the left one fails.
    bool pass = std::fabs(c1 * CL + c3 * CL * CL * CL + 1.0 - o) < v.consistency * mp / std::max(0.001 * mp, m[i - 1]);
    if (!pass) {
      const double CR = limit(delta(i + 1));
      pass = std::fabs(c1 * CR + c3 * CR * CR * CR - 1.0 - o) < v.consistency * mp / std::max(0.001 * mp, m[i + 1]);
    }
    if (pass) {
      m[i] = mp;
      off[i] = o;
      peaks.push_back(i);
    }
  }
  v.queue.emplace_back();
  if (v.queue.size() > 3) v.queue.pop_front();
  std::vector<SineWave>& newest = v.queue.back();
  for (int i : peaks) {
    const int t = static_cast<int>(bandWidths_[i] * 0.4 - 1.0);
    if (t <= 0) continue;
    bool masked = false;
    for (int j = std::max(0, i - t); j <= std::min(M - 1, i + t) && !masked; ++j)
      masked = j != i && m[j] > 0.96 * m[i];
    if (!masked && i + off[i] >= 1.0) newest.push_back({float(i + off[i]), float(m[i])});
  }
  std::vector<SineWave> tracked;
  if (v.queue.size() < 3) return tracked;
  const auto& earlier = v.queue[0];
  const auto& middle = v.queue[1];
  const auto& latest = v.queue[2];
  if (latest.empty()) return tracked;
  const auto nearest = [](const std::vector<SineWave>& list, float p) {
    // Works only on a non-empty list in rising order of position, which the upward peak scan
    // provides: it stops at the first entry that is not closer. This is why empty lists are dealt
    // with outside.
    std::size_t best = 0;
    while (best + 1 < list.size() && std::fabs(list[best + 1].position - p) < std::fabs(list[best].position - p)) ++best;
    return list[best];
  };
  const auto kappa = [this](double p) { return 12.0 * (std::log2(p * binWidth_ / 440.0) + 4.0); };
  for (const SineWave& s : middle) {
    const SineWave n = nearest(latest, s.position);
    const double km = kappa(s.position);
    const double dn = std::fabs(km - kappa(n.position));
    double de = std::numeric_limits<double>::infinity();
    SineWave e{};
    if (!earlier.empty()) {
      e = nearest(earlier, s.position);
      de = std::fabs(km - kappa(e.position));
    }
    // Drops a partial without a partner within four semitones in either frame. With partners
    // within 0.4 on both sides it is averaged over the three frames, with weights 0.4, 0.3 and
    // 0.3; otherwise it passes unchanged.
    if (!(std::min(dn, de) < 4.0)) continue;
    SineWave out = s;
    if (dn < 0.4 && de < 0.4) {
      out.position = 0.4f * s.position + 0.3f * (e.position + n.position);
      out.amplitude = 0.4f * s.amplitude + 0.3f * (e.amplitude + n.amplitude);
    }
    tracked.push_back(out);
  }
  return tracked;
}

// Spreads partials over two interleaved grids, A on the semitones and B half a semitone above,
// shifted by the tuning offset u. Each A key then survives only if it stands out from the cells
// around it.
std::vector<float> KeyFeatureExtractor::keyGrids(const std::vector<SineWave>& partials, double u,
                                                 bool halfSemitoneWeights) const {
  double A[89] = {}, B[89] = {};
  for (const SineWave& s : partials) {
    if (!(s.position > 0.0f)) continue;
    const double P = double(s.amplitude) * s.amplitude;
    const double t = 12.0 * (std::log2(s.position * binWidth_ / 440.0) + 4.0) - u;
    if (!std::isfinite(t) || std::fabs(t) > 1e6) continue;
    for (int grid = 0; grid < 2; ++grid) {
      const double tt = grid == 0 ? t : t - 0.5;
      // Partials count only within 0.4 of a cell: t = 48.3 gives A[48] a weight of 0.15 and B[48],
      // at 48.5, a weight of 0.5. The cast cuts toward zero, but where that differs from rounding
      // tt is below -0.5 and the weight is 0.
      const long k = static_cast<long>(tt + 0.5);
      if (k < 0 || k > 88) continue;
      const double h = hann((tt - k) / 0.8 + 0.5);
      double& cell = grid == 0 ? A[k] : B[k];
      cell = std::max(cell, h * P);
    }
  }
  const auto weightOf = [&](double key) {
    if (halfSemitoneWeights) return halfSemitoneWeights_[std::min(179, static_cast<int>(std::lround(2 * key)))];
    const long bin = std::lround(440.0 * std::pow(2.0, key / 12.0 - 4.0) / binWidth_);
    return binWeights_[std::clamp(bin, 0L, long(N_ - 1))];
  };
  for (int k = 0; k <= 88; ++k) {
    if (weighting_) {
      // The exponents 3.003003 and 0.333 cancel for the weight, leaving about sqrt(weight) times
      // the sixth root of the power: 64 times the power only doubles the cell.
      A[k] = 6000000.0 * std::sqrt(std::pow(std::pow(weightOf(k), 3.003003) * A[k], 0.333));
      B[k] = 6000000.0 * std::sqrt(std::pow(std::pow(weightOf(k + 0.5), 3.003003) * B[k], 0.333));
    } else {
      A[k] *= 6000000.0;
      B[k] *= 6000000.0;
    }
  }
  std::vector<float> frame(kKeys, 0.0f);
  for (int k = 2; k <= 87; ++k) {
    double v = A[k];
    // Compares with the six cells from k - 1.5 to k + 1.5. If all are equal and not zero, v faces
    // 2.4 v and the key is cleared, so an even spread of energy leaves nothing.
    if (v >= 0.4 * (B[k - 2] + A[k - 1] + B[k - 1] + B[k] + A[k + 1] + B[k + 1])) {
      if (weighting_) v /= 440.0 * std::pow(2.0, k / 12.0 - 4.0) / binWidth_;
    } else {
      v = 0.0;
    }
    frame[k] = static_cast<float>(v);
  }
  return frame;
}

double KeyFeatureExtractor::gatedMean(double gate) const {
  std::vector<double> e = energies_;
  if (e.size() < 8) e.resize(8, 0.0);
  const std::size_t n = e.size();
  double sum = 0.0, largest = 0.0;
  int passed = 0;
  for (std::size_t s = 0; s + 8 < n; s += 2) {
    double block = 0.0;
    for (std::size_t i = s; i < s + 8; ++i) block += e[i];
    const double mean = block * 0.125;
    largest = std::max(largest, mean);
    if (mean > 0.0 && 10.0 * std::log10(mean) > gate) {
      sum += mean;
      ++passed;
    }
  }
  const double value = passed ? sum / passed : largest;
  return value > 0.0 ? 10.0 * std::log10(value) : 0.0;
}

void KeyFeatureExtractor::Finished() {
  if (finished_) return;
  std::complex<float>* z = fft_->z();
  std::vector<std::complex<float>> X(N_);
  // Fewer than H_ + N_ samples are left here, so this runs at most once; a rest shorter than N_ is
  // not analysed.
  while (input_.size() - read_ >= std::size_t(N_)) {
    for (int n = 0; n < N_; ++n) z[n] = {input_[read_ + n], 0.0f};
    fftwf_execute(fft_->plan);
    std::copy(z, z + N_, X.begin());
    analyzeSpectrum(X.data());
    read_ += H_;
    compact(16384);
  }
  tuning_.Finish();
  if (withLoudness_ && !energies_.empty()) {
    const double l1 = gatedMean(-70.0);
    loudness_ = gatedMean(std::max(l1 - 10.0, -70.0));
  }
  const auto& curve = tuning_.curve();
  for (std::size_t f = 0; f < kept_.size(); ++f) {
    const double c = f < curve.size() ? curve[f] : 0.0;
    // Leaves only the part within half a semitone: a curve value of 1.7 gives -0.3, so whole
    // semitones of drift do not move the keys.
    const double u = c - std::floor(c + 0.5);
    std::vector<float> frame = keyGrids(kept_[f], u, true);
    for (int k = 0; k < kKeys; ++k) harmonicitySum_[k] += std::pow(double(frame[k]), p_);
    harmonicityFrames_.push_back(std::move(frame));
  }
  finished_ = true;
  rawValues_.resize(kKeys);
  for (int k = 0; k < kKeys; ++k) rawValues_[k] = std::pow(keySum_[k], 1.0 / p_);
  StaticProcessFeatures(rawValues_, values_);
}

// Raises high keys, compresses with a power of 0.62, fades out the edges and scales the sum to
// 0.9. The two arguments must be different vectors, because out is cleared before in is read. An
// input of the wrong size leaves out empty, which GetResults reports as failure.
void KeyFeatureExtractor::StaticProcessFeatures(const std::vector<double>& in, std::vector<double>& out) {
  out.clear();
  if (in.size() != std::size_t(kKeys)) return;
  out.resize(kKeys);
  bool allZero = true;
  for (int i = 0; i < kKeys; ++i) {
    const double c = std::pow(in[i] * std::pow(2.0, 0.0458333 * i), 0.62);
    out[i] = std::isfinite(c) ? c : 0.0;
    allZero = allZero && out[i] == 0.0;
  }
  if (allZero) std::fill(out.begin(), out.end(), 1.0);  // no content: a flat vector
  double sum = 0.0;
  for (int i = 0; i < kKeys; ++i) {
    if (i < 5 || i == 87) out[i] = 0.0;
    if (i == 5 || i == 6) out[i] *= 0.5;
    sum += out[i];
  }
  if (!(sum > 0.0)) return;
  for (double& c : out) c *= 0.9 / sum;
}

bool KeyFeatureExtractor::GetResults(Features& features) {
  Finished();
  features.values = values_;
  features.rawValues = rawValues_;
  features.tuningFrequency = 440.0;
  return !features.values.empty();
}

double KeyFeatureExtractor::GetRealtimeBufferEnd() const {
  return keyFrames_.size() > 1 ? (N_ / 2 + double(H_) * keyFrames_.size()) / rate_ : 0.0;
}

namespace {

// Frames f0..f1 (fractional indices) summed with partial weights at both ends, over the span.
bool rangeSum(const std::vector<std::vector<float>>& frames, double f0, double f1, bool medianOfThree,
              std::vector<double>& raw) {
  double e;
  // A range shorter than one frame is widened to one around its middle, so a single moment gives a
  // weighted mean of neighbouring frames rather than a sum divided by almost nothing.
  if (f1 - f0 < 1.0) {
    const double mid = 0.5 * (f0 + f1);
    f0 = mid - 0.5;
    f1 = mid + 0.5;
    e = 1.0;
  } else {
    e = f1 - f0;
  }
  if (!std::isfinite(f0) || !std::isfinite(f1)) return false;
  const long long count = static_cast<long long>(frames.size());
  const long long first = std::max(0LL, static_cast<long long>(std::floor(f0)));
  const long long last = std::min(count - 1, static_cast<long long>(std::floor(f1)));
  bool any = false;
  for (long long i = first; i <= last; ++i) {
    double w = 1.0;
    // From 10.25 to 12.5 the weights are 0.75, 1 and 0.5; they add up to e = 2.25, which makes the
    // sum a mean.
    if (i == static_cast<long long>(std::floor(f0))) w = std::floor(f0) + 1.0 - f0;
    else if (i == static_cast<long long>(std::floor(f1))) w = f1 - std::floor(f1);
    for (int k = 0; k < KeyFeatureExtractor::kKeys; ++k) {
      double v = frames[i][k];
      if (medianOfThree) {
        const double prev = i > 0 ? frames[i - 1][k] : 0.0;
        const double next = i + 1 < count ? frames[i + 1][k] : 0.0;
        // Median of the three frames: 9 between 0 and 1 becomes 1, so a spike in a single frame
        // vanishes.
        v = std::max(std::min(v, prev), std::min(std::max(v, prev), next));
      }
      raw[k] += v * w / e;
    }
    any = true;
  }
  return any;
}

}  // namespace

bool KeyFeatureExtractor::GetRealtimeResultsForTimeRange(Features& features, double t0, double t1,
                                                         bool harmonicityMode) {
  BRV_REQUIRE(!harmonicityMode);
  features.values.assign(kKeys, 0.0);
  features.rawValues.assign(kKeys, 0.0);
  features.tuningFrequency = 440.0;
  const double f0 = (t0 * rate_ - N_ / 2) / H_ - 1.0;
  const double f1 = (t1 * rate_ - N_ / 2) / H_ - 1.0;
  if (!rangeSum(keyFrames_, f0, f1, false, features.rawValues)) {
    features.values.clear();
    return false;
  }
  ProcessFeatures(features.rawValues, features.values);
  return !features.values.empty();
}

bool KeyFeatureExtractor::GetResultsForTimeRange(Features& features, double t0, double t1, bool harmonicityMode) {
  Finished();
  if (!harmonicityMode) return GetRealtimeResultsForTimeRange(features, t0, t1, false);
  features.values.resize(kKeys, 0.0);
  features.rawValues.resize(kKeys, 0.0);
  const double f0 = (t0 * rate_ - N_ / 2) / H_ - 1.0;
  const double f1 = (t1 * rate_ - N_ / 2) / H_ - 1.0;
  if (!rangeSum(harmonicityFrames_, f0, f1, true, features.rawValues)) {
    features.values.clear();
    return false;
  }
  ProcessFeatures(features.rawValues, features.values);
  return !features.values.empty();
}

bool KeyAnalyzerImage::Create(int w, int h, int bits) {
  width = height = rowStride = bitsPerPixel = 0;
  pixels.clear();
  if (w <= 0 || h <= 0 || bits <= 0) return false;
  // Whole bytes per row (a 7-pixel 1-bit row still needs one), padded to a multiple of 4.
  const long long stride = ((static_cast<long long>(w) * bits + 7) / 8 + 3) / 4 * 4;
  if (stride <= 0 || stride * h > (1LL << 31)) return false;  // never allocate an absurd picture
  width = w;
  height = h;
  rowStride = static_cast<int>(stride);
  bitsPerPixel = bits;
  pixels.assign(static_cast<std::size_t>(stride * h), 0);
  return true;
}

bool KeyFeatureExtractor::GetImage(KeyAnalyzerImage& image) {
  image.Create(0, 0, 0);
  return false;
}

bool KeyFeatureExtractor::Synthesize(std::vector<float>& samples) {
  samples.clear();
  return false;
}

bool KeyFeatureExtractor::GetRealtimeImage(KeyAnalyzerImage& image, double t0, double t1, int, int, int) {
  const double half = N_ / 2;
  const double span = ((t1 - t0) * rate_ - half) / H_ - 1.0;
  const double endIndex = (t1 * rate_ - half) / H_ - 1.0;
  if (!std::isfinite(span) || !std::isfinite(endIndex) || std::fabs(endIndex) > 1e15) {
    image.Create(0, 0, 0);
    return false;
  }
  const double cap = static_cast<double>(std::numeric_limits<int>::max());
  const int width = static_cast<int>(std::clamp(std::trunc(span), 1.0, cap));
  if (!image.Create(width, kKeys, 8)) return false;
  const long long end = static_cast<long long>(std::floor(endIndex));
  const long long first = end - width;
  // Columns count from first, which may be negative; frames before the start or not yet analysed
  // stay black.
  const long long from = std::max(0LL, first);
  const long long to = std::min(static_cast<long long>(keyFrames_.size()), end);
  float largest = 0.0f;
  for (long long i = from; i < to; ++i)
    for (float v : keyFrames_[i])
      if (v > largest) largest = v;
  // An all-silent range stays black rather than dividing by zero.
  if (!(largest > 0.0f) || !std::isfinite(largest)) return true;
  for (long long i = from; i < to; ++i)
    for (int key = 0; key < kKeys; ++key) {
      const double v = keyFrames_[i][key] * 255.0 / largest;
      const auto pixel = static_cast<std::uint8_t>(v > 0.0 ? std::min(v, 255.0) : 0.0);
      image.pixels[static_cast<std::size_t>(kKeys - 1 - key) * image.rowStride + (i - first)] = pixel;
    }
  return true;
}
