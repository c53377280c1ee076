#include <brvanalysis/EnergyFeatureExtractor.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>

namespace {

// FFTW's planner is not thread-safe: plans are made and destroyed under this lock.
std::mutex& energyPlanLock() {
  static std::mutex m;
  return m;
}

constexpr float kLimit = 2147483648.0f;

float sanitised(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -kLimit, kLimit); }

}  // namespace

struct EnergyFeatureExtractor::Fft {
  Fft() {
    data = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kBlock));
    std::lock_guard lock(energyPlanLock());
    plan = fftwf_plan_dft_1d(kBlock, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
  }
  ~Fft() {
    std::lock_guard lock(energyPlanLock());
    fftwf_destroy_plan(plan);
    fftwf_free(data);
  }
  std::complex<float>* z() { return reinterpret_cast<std::complex<float>*>(data); }
  fftwf_complex* data;
  fftwf_plan plan;
};

EnergyFeatureExtractor::EnergyFeatureExtractor(int sampleRate, double duration, double startFraction,
                                               double endFraction, int version)
    : rate_(sampleRate), duration_(duration), startFraction_(startFraction), endFraction_(endFraction),
      version_(std::clamp(version, 1, 2)),
      bands_{{{0, 75}, {75, 125}, {125, 180}, {180, 250}, {250, 375}, {375, 500}, {500, 800}, {800, 1200},
              {1200, 1800}, {1800, 2500}, {2500, 3700}, {3700, 5000}, {5000, 7000}, {7000, 13000}}} {
  weights_.resize(kBins);
  for (int k = 0; k < kBins; ++k) {
    const double f = k * rate_ / kBlock;
    const double f2 = f * f;
    weights_[k] = static_cast<float>(148840000.0 * f2 * f2 /
                                     ((f2 + 424.36000000000007) * std::sqrt((f2 + 11599.29) * (f2 + 544496.4099999999)) *
                                      (f2 + 148840000.0)) *
                                     0.7071067811865476);
  }
  window_.resize(kBlock);
  for (int i = 0; i < kBlock; ++i) window_[i] = i == 0 ? 0.0f : float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kBlock));
  buffer_.reserve(32768);
  blockRms_.reserve(65536);
  weightedLevels_.reserve(65536);
  bandLevels_.resize(kBands);
  bandOnsets_.resize(kBands);
  for (int b = 0; b < kBands; ++b) {
    bandLevels_[b].reserve(65536);
    bandOnsets_[b].reserve(65536);
  }
  for (auto& f : floorHistory_) f.assign(kBins, 0.0f);
  fft_ = std::make_unique<Fft>();
}

EnergyFeatureExtractor::~EnergyFeatureExtractor() = default;

void EnergyFeatureExtractor::AddAudio(const float* samples, int channels, int frames) {
  if (!samples || channels < 1 || frames < 1) return;
  for (int f = 0; f < frames; ++f) {
    const float* frame = samples + std::size_t(f) * channels;
    const float l = sanitised(frame[0]);
    buffer_.push_back({l, channels == 1 ? l : sanitised(frame[1])});
  }
  framesReceived_ += frames;
  Process();
}

void EnergyFeatureExtractor::AddAudio(const std::int16_t* samples, int channels, int frames) {
  if (!samples || channels < 1 || frames < 1) return;
  for (int f = 0; f < frames; ++f) {
    const std::int16_t* frame = samples + std::size_t(f) * channels;
    const float l = frame[0] * 0.000030517578f;
    buffer_.push_back({l, channels == 1 ? l : frame[1] * 0.000030517578f});
  }
  framesReceived_ += frames;
  Process();
}

int EnergyFeatureExtractor::Process() {
  while (buffer_.size() - read_ >= std::size_t(kBlock)) {
    const long long buffered = static_cast<long long>(buffer_.size());
    ProcessBlock(buffer_.data() + read_, static_cast<long long>(read_) + framesReceived_ - buffered);
    read_ += kHop;
    if (read_ > 16384) {
      const std::size_t drop = read_ & ~std::size_t(15);
      buffer_.erase(buffer_.begin(), buffer_.begin() + drop);
      read_ -= drop;
    }
  }
  return static_cast<int>(read_);
}

double EnergyFeatureExtractor::LookupValue(const float* v, std::size_t n, double q) {
  if (n == 0) return 0.0;
  if (n == 1 || q <= 0.0) return v[0];
  const double x = (n - 1) * std::min(q, 1.0);
  const std::size_t i = std::min(static_cast<std::size_t>(x), n - 2);
  return v[i] + (double(v[i + 1]) - v[i]) * (x - i);
}

double EnergyFeatureExtractor::LookupValue(const std::vector<double>& v, double q) {
  const std::size_t n = v.size();
  if (n == 0) return 0.0;
  if (n == 1 || q <= 0.0) return v[0];
  const double x = (n - 1) * std::min(q, 1.0);
  const std::size_t i = std::min(static_cast<std::size_t>(x), n - 2);
  return v[i] + (v[i + 1] - v[i]) * (x - i);
}

void EnergyFeatureExtractor::ProcessBlock(const Sample* block, long long p) {
  const int N = kBlock;
  if (bandBins_.empty()) {
    for (const auto& [f1, f2] : bands_) {
      int first = static_cast<int>(std::floor(f1 * N / rate_));
      int end = static_cast<int>(std::ceil(f2 * N / rate_));
      first = std::max(first, 0);
      end = std::min(end, kBins);
      bandBins_.push_back(first < end ? std::make_pair(first, end) : std::make_pair(0, 0));
    }
  }
  const long long excludedBefore = static_cast<long long>(startFraction_ * duration_ * rate_);
  const long long excludedAfter = static_cast<long long>((1.0 - endFraction_) * duration_ * rate_);
  const long long index = static_cast<long long>(blockRms_.size());
  if (p + N < excludedBefore || p > excludedAfter) {
    blockRms_.push_back(0.0f);
    weightedLevels_.push_back(0.0f);
    for (int b = 0; b < kBands; ++b) {
      bandLevels_[b].push_back(0.0f);
      bandOnsets_[b].push_back(0.0f);
    }
    return;
  }
  if (rangeStart_ < 0) rangeStart_ = index;
  rangeEnd_ = index + 1;

  double energy = 0.0;
  for (int i = 0; i < kHop; ++i)
    energy += double(block[i].left) * block[i].left + double(block[i].right) * block[i].right;
  blockRms_.push_back(static_cast<float>(std::sqrt(energy / (2.0 * kHop))));

  std::complex<float>* z = fft_->z();
  for (int i = 0; i < N; ++i) z[i] = {block[i].left * window_[i], block[i].right * window_[i]};
  fftwf_execute(fft_->plan);
  std::vector<float> mag(kBins);
  mag[0] = weights_[0] * std::sqrt(2.0f * std::norm(z[0]));
  for (int k = 1; k < kBins; ++k) mag[k] = weights_[k] * std::sqrt(std::norm(z[k]) + std::norm(z[(N - k) % N]));
  double sq = 0.0;
  for (float m : mag) sq += double(m) * m;
  weightedLevels_.push_back(static_cast<float>(std::sqrt(sq / kBins)));

  std::vector<float> floor(kBins);
  float window[19];
  for (int k = 0; k < kBins; ++k) {
    const int J = (std::min(kBins - k, std::min(k + 1, 20)) - 1) / 2;
    int n = 0;
    for (int j = k - J; j <= k + J; ++j) window[n++] = mag[j];
    std::sort(window, window + n);
    floor[k] = static_cast<float>(LookupValue(window, n, 0.3));
  }

  for (int b = 0; b < kBands; ++b) {
    const auto [first, end] = bandBins_[b];
    if (first >= end) {
      bandLevels_[b].push_back(0.0f);
      bandOnsets_[b].push_back(0.0f);
      continue;
    }
    double S = 0.0, F = 0.0;
    for (int k = first; k < end; ++k) {
      S += mag[k];
      double flux;
      if (version_ >= 2)
        flux = std::max(0.0f, std::min(floor[k], floorHistory_[0][k]) -
                                  std::max({floorHistory_[1][k], floorHistory_[2][k], 0.0f}));
      else
        flux = double(floor[k]) - floorHistory_[0][k];
      F += flux;
    }
    const double w = 0.5 * std::pow((bands_[b].first + bands_[b].second) / 2.0 / 16000.0, -0.5);
    bandOnsets_[b].push_back(static_cast<float>(F * w));
    bandLevels_[b].push_back(static_cast<float>((S - std::max(0.0, F)) * w));
  }
  std::rotate(floorHistory_.rbegin(), floorHistory_.rbegin() + 1, floorHistory_.rend());
  floorHistory_[0] = std::move(floor);
}
