// Tempo estimation and 32-beat segmentation of the energy extractor's per-block series.
#include <brvanalysis/EnergyFeatureExtractor.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kLags = EnergyFeatureExtractor::kAutoCorrelationLags;
constexpr int kChunkBytes = 1396736;  // the analysed stretch: 2048 blocks of 682 frames
constexpr double kLongestPeriod = 0.8450704225352113;
constexpr double kLogOf128 = 4.852030263919617;
constexpr double kLn2 = 0.6931471805599453;

// The `fraction` percentile of the values in [first, last), sorted in `scratch`.
double percentileOf(const float* first, const float* last, double fraction, std::vector<float>& scratch) {
  scratch.assign(first, last);
  std::sort(scratch.begin(), scratch.end());
  return EnergyFeatureExtractor::LookupValue(scratch.data(), scratch.size(), fraction);
}

// Σ a[s + k + u] a[s + k] for k below min(2048, m - u).
double lagProduct(const std::vector<float>& a, std::size_t s, long long m, int u, int chunk) {
  // Pairs may reach past the chunk into the blocks after it, but never past the series: with m =
  // 2100 and a lag of 100 only 2000 products remain, and a lag of m or more gives 0.
  const long long count = std::min<long long>(chunk, m - u);
  double sum = 0.0;
  const float* x = a.data() + s;
  for (long long k = 0; k < count; ++k) sum += double(x[k + u]) * x[k];
  return sum;
}

}  // namespace

// Cubic interpolation through the four values around x; a whole x returns the stored value itself.
// Halfway, the outer two weigh -1/16 each and the inner two 9/16, so the result can dip below zero
// between positive values, which is why the segment grids clamp it. Besides autocorrelations it
// also reads the onset and level series.
double EnergyFeatureExtractor::ReadAutoCorrelation(const std::vector<float>& v, double x) {
  if (!std::isfinite(x)) return 0.0;
  const double fi = std::floor(x);
  const long long n = static_cast<long long>(v.size());
  // Positions down to -1 are read by mirroring, index -1 as 1 and -2 as 2. Below that, and from n
  // - 2 up, the result is 0, so callers may step past the data.
  if (fi < -1.0 || n < 4 || fi + 2.0 >= double(n)) return 0.0;
  const long long i = static_cast<long long>(fi);
  const double t = x - fi;
  auto at = [&](long long j) { return double(v[static_cast<std::size_t>(j < 0 ? -j : j)]); };
  return ((2 - 5 * t * t + 3 * t * t * t) * at(i) + (-t + 2 * t * t - t * t * t) * at(i - 1) +
          (t + 4 * t * t - 3 * t * t * t) * at(i + 1) + (t * t * t - t * t) * at(i + 2)) /
         2.0;
}

double EnergyFeatureExtractor::NormalizeBands(std::vector<std::vector<float>>& table) const {
  std::vector<float> levels;
  if (rangeStart_ >= 0 && rangeEnd_ > rangeStart_)
    levels.assign(weightedLevels_.begin() + rangeStart_, weightedLevels_.begin() + rangeEnd_);
  std::sort(levels.begin(), levels.end());
  const double top = std::max(0.0001, LookupValue(levels.data(), levels.size(), 0.95));
  const double scale = 1.0 / top;
  for (auto& band : table)
    for (float& v : band) v = static_cast<float>(v * scale);
  return scale;
}

// Changes bandLevels_ and bandOnsets_ in place, so running it twice over the same blocks would
// scale and smooth them again; Finished calls it only while descriptions_ is empty.
void EnergyFeatureExtractor::ProcessSpectrum() {
  descriptions_.clear();
  const long long n = static_cast<long long>(blockRms_.size());
  if (bandBins_.empty() || n == 0) return;
  const double r = rate_;
  const double h = kHop;
  const double hb = r / h;
  const std::size_t blocks = static_cast<std::size_t>(n);

  // 1–3: normalised, smoothed levels; onset strengths.
  NormalizeBands(bandLevels_);
  NormalizeBands(bandOnsets_);
  std::vector<float> scratch;
  for (int b = 0; b < kBands; ++b) {
    if (bandBins_[b].first >= bandBins_[b].second) continue;
    const std::vector<float>& level = bandLevels_[b];
    std::vector<float> smoothed(blocks);
    for (long long g = 0; g < n; ++g) {
      // Half width of a window centred on g, shrinking toward both ends so that it never leaves
      // the series. In a long series it is 0 at the first block, 1 at g = 3, and 6, thus 13
      // blocks, from g = 12 on.
      const long long J = (std::min(n - g, std::min(g + 1, 14LL)) - 1) / 2;
      smoothed[g] = static_cast<float>(percentileOf(level.data() + g - J, level.data() + g + J + 1, 0.4, scratch));
    }
    bandLevels_[b] = std::move(smoothed);
  }
  std::vector<std::vector<float>> positive(kBands, std::vector<float>(blocks, 0.0f));
  std::vector<std::vector<float>> strength(kBands, std::vector<float>(blocks, 0.0f));
  for (int b = 0; b < kBands; ++b) {
    const std::vector<float>& onset = bandOnsets_[b];
    for (long long g = 0; g < n; ++g) {
      const double o = (n > 2 && g > 0 && g < n - 1) ? 0.25 * onset[g - 1] + 0.5 * onset[g] + 0.25 * onset[g + 1] : 0.0;
      positive[b][g] = static_cast<float>(std::max(0.0, o));
      // Takes off a fifth of the smoothed level, so that small ripples in a loud steady band do
      // not pass for onsets: 0.5 over a level of 1 leaves 0.3.
      strength[b][g] = static_cast<float>(std::max(0.0, double(positive[b][g]) - 0.2 * bandLevels_[b][g]));
    }
  }

  // 4: the chunk of about 32 s whose onset autocorrelation holds the most energy.
  const int chunk = kChunkBytes / kHop;
  const long long chunks = (n + chunk - 1) / chunk;
  std::size_t chosen = 0;
  double bestEnergy = -1.0;
  for (long long c = 0; c < chunks; ++c) {
    const std::size_t s = static_cast<std::size_t>(c * chunk);
    const long long m = n - static_cast<long long>(s);
    double energy = 0.0;
    for (int b = 0; b < kBands; ++b)
      for (int u = 0; u < kLags; ++u) {
        const double e = 50.0 * std::sqrt(std::max(0.0, lagProduct(strength[b], s, m, u, chunk))) / chunk;
        energy += e * e;
      }
    if (energy > bestEnergy) {
      bestEnergy = energy;
      chosen = s;
    }
  }

  // 5: its autocorrelation per band.
  const long long L = std::min<long long>(chunk, n - static_cast<long long>(chosen));
  std::vector<std::vector<float>> B(kBands, std::vector<float>(kLags, 0.0f));
  for (int b = 0; b < kBands; ++b)
    for (int u = 0; u < kLags; ++u)
      B[b][u] = static_cast<float>(
          50.0 * std::sqrt(std::max(0.0, lagProduct(strength[b], chosen, n - static_cast<long long>(chosen), u, chunk)) /
                           double(L)));

  // 6: salience of every beat period, per band.
  std::vector<double> periods;
  for (double T = kShortestPeriod; T < kLongestPeriod; T += 0.001) periods.push_back(T);
  const int count = static_cast<int>(periods.size());
  std::vector<std::vector<float>> salience(kBands, std::vector<float>(count, 0.0f));
  for (int j = 0; j < count; ++j) {
    const double T = periods[j];
    const double p = T * hb;
    const double bpm = 60.0 / T;
    const double octaves = (std::log(bpm) - kLogOf128) / kLn2;
    // Preference for tempi near 128 BPM: the weight is 1 there and 2^-0.7, about 0.62, an octave
    // away at 64 or 256.
    const double prior = std::pow(2.0, -0.7 * octaves * octaves);
    for (int b = 0; b < kBands; ++b) {
      double S1 = 0, S2 = 0, S3 = 0, S4 = 0, S8 = 0;
      // Adds the autocorrelation at every multiple of the beat period, and separately at each
      // second, third, fourth and eighth one. Short periods have more multiples within kLags; the
      // factor p below makes up for that.
      for (int k = 0; k * p < kLags; ++k) {
        const double R = ReadAutoCorrelation(B[b], k * p);
        S1 += R;
        if (k % 2 == 0) S2 += R;
        if (k % 3 == 0) S3 += R;
        if (k % 4 == 0) S4 += R;
        if (k % 8 == 0) S8 += R;
      }
      // Each sum times the period, then divided by 3000 times its step, in that order.
      S1 = S1 * p / 3000.0;
      S2 = S2 * p / (3000.0 * 2);
      S3 = S3 * p / (3000.0 * 3);
      S4 = S4 * p / (3000.0 * 4);
      S8 = S8 * p / (3000.0 * 8);
      const double score = S1 + 1.4 * S2 + 2.5 * S4 - 1.3 * S3 - 3.5 * S8;
      salience[b][j] = static_cast<float>(prior * score);
    }
  }

  // 7–8: keep the peaks that stand out of their neighbourhood, then combine the bands.
  std::vector<double> combined(count, 0.0);
  for (int b = 0; b < kBands; ++b) {
    const std::vector<float>& c = salience[b];
    std::vector<char> mark(count, 0);
    std::vector<double> d(count, 0.0);
    for (int j = 0; j < count; ++j) {
      const int lo = std::max(0, j - 32), hi = std::min(count - 1, j + 32);
      scratch.assign(c.begin() + lo, c.begin() + hi + 1);
      std::sort(scratch.begin(), scratch.end());
      const double p40 = LookupValue(scratch.data(), scratch.size(), 0.40);
      const double p45 = LookupValue(scratch.data(), scratch.size(), 0.45);
      mark[j] = c[j] >= 1.2 * p40;
      d[j] = std::max(0.0, c[j] - p45);
    }
    for (int j = 0; j < count; ++j) {
      char near = 0;
      for (int k = std::max(0, j - 2); k <= std::min(count - 1, j + 2); ++k) near = std::max(near, mark[k]);
      const double v = d[j] * near;
      // Squares are summed and the root is taken below, so bands with 3 and 4 combine to 5, and
      // one strong band can outweigh several weak ones.
      combined[j] += v * v;
    }
  }
  for (double& v : combined) v = std::sqrt(v);

  // 9: the highest local maximum (plateaus allowed), ties to the slower period's side.
  int peak = -1;
  for (int j = 2; j <= std::min(532, count - 1); ++j) {
    const double v = combined[j];
    // Only a strictly higher value replaces the peak, so among equal maxima the lowest index
    // stays.
    if (!(v > 0.0) || (peak >= 0 && !(v > combined[peak]))) continue;
    // Walks over equal neighbours on both sides: a plateau counts as a maximum if neither value
    // beyond it is higher, and running off the end of the table does not rule it out.
    int f = j + 1;
    while (f < count && combined[f] == v) ++f;
    if (f < count && combined[f] > v) continue;
    int k = j - 1;
    while (k >= 0 && combined[k] == v) --k;
    if (k >= 0 && combined[k] > v) continue;
    peak = j;
  }

  // 10: refine between the 1 ms steps.
  double tempo = 128.0;
  if (peak >= 0) {
    double x = peak;
    double step = 1.0;
    // Compares the energy one step to either side, halves the step and moves toward the stronger
    // one. The moves 0.5, 0.25 and so on sum to less than 1, so x stays within one candidate of
    // the peak.
    for (int iteration = 0; iteration < 24; ++iteration) {
      double pm = ((x - step) * 0.001 + kShortestPeriod) * hb;
      double pp = ((x + step) * 0.001 + kShortestPeriod) * hb;
      // Both sides add up the same number of multiples, or the one with more terms could win for
      // that alone. A period of 32 blocks gives floor(1021 / 32) - 1 = 30.
      const long long multiples = std::max({0LL, static_cast<long long>(std::floor(1021.0 / pm)) - 1,
                                            static_cast<long long>(std::floor(1021.0 / pp)) - 1});
      double energy[2] = {0.0, 0.0};
      for (int side = 0; side < 2; ++side) {
        const double p = side == 0 ? pm : pp;
        for (int b = 0; b < kBands; ++b) {
          double sum = 0.0;
          for (long long k = 0; k < multiples; ++k) sum += ReadAutoCorrelation(B[b], k * p) / 3000.0;
          energy[side] += sum * sum;
        }
      }
      step /= 2.0;
      x += energy[1] > energy[0] ? step : -step;
    }
    tempo = 60.0 / (x * 0.001 + kShortestPeriod);
  }
  tempo_ = tempo;

  // 11–12: segments of 32 beats.
  const double beat = 60.0 / tempo;
  const double G = 32.0 * beat * hb;
  // A remainder becomes a segment of its own from about 0.7 of the length up: 2.75 lengths give 3
  // segments, 2.6 give 2. Even a very short recording gets one.
  const long long segments = std::max(1LL, static_cast<long long>(std::floor(0.3 + double(n) / G)));
  const double quarter = hb * beat * 0.25;
  for (long long i = 0; i < segments; ++i) {
    SegmentDescription d;
    d.tempo = tempo;
    const long long g = static_cast<long long>(std::floor(double(i) * G));
    const long long f = std::min(n - g, static_cast<long long>(std::ceil(G)));
    // Skips a segment that begins within the opening fraction or ends within the closing one. With
    // 200 s and a start fraction of 0.1, a segment starting at 15 s is skipped.
    d.skipped = (startFraction_ > 0 && double(g) * h < startFraction_ * duration_ * r) ||
                (endFraction_ > 0 && (1.0 - endFraction_) * duration_ * r < h * double(g + f));
    if (!d.skipped) {
      double sum = 0.0;
      for (long long k = g; k < g + f; ++k) sum += double(blockRms_[k]) * blockRms_[k];
      d.rms = std::sqrt(sum / double(f));
      for (int b = 0; b < kBands; ++b) {
        double levels = 0.0;
        for (long long k = g; k < g + f; ++k) {
          const double v = std::max(0.0f, bandLevels_[b][k]);
          levels += v * v;
        }
        d.bandLevelRms.push_back(std::max(0.0, 50.0 * std::sqrt(levels / G)));
      }
      // The quarter-beat offset at which the onsets fall best on the grid.
      double bestSum = -1.0, bestOffset = 0.0;
      // Tries 257 shifts, from none to a full quarter beat, and keeps the first best.
      for (int q = 0; q <= 256; ++q) {
        const double o = q / 256.0;
        double sum = 0.0;
        for (int m = 0; m < kGridPoints; ++m) {
          const double w = version_ >= 2 ? (m > 0 && m < 255 ? 0.5 - 0.5 * std::cos(2 * M_PI * m / 255.0) : 0.0) : 1.0;
          if (w == 0.0) continue;
          // 256 quarter beats reach 64 beats from the segment's start, so the blocks after the
          // segment take part in the choice; past the end of the series they read 0.
          const double x = (o + m) * quarter + double(g);
          for (int b = 0; b < kBands; ++b) sum += ReadAutoCorrelation(strength[b], x) * w;
        }
        if (sum > bestSum) {
          bestSum = sum;
          bestOffset = o;
        }
      }
      const double x0 = bestOffset * quarter + double(g);
      // The stored grid is twice as fine: 256 points an eighth of a beat apart cover the 32 beats.
      const double spacing = quarter / 2.0;
      d.onsetGrid.assign(kBands, std::vector<double>(kGridPoints, 0.0));
      d.positiveOnsetGrid = d.levelGrid = d.smoothedLevelGrid = d.onsetGrid;
      for (int b = 0; b < kBands; ++b) {
        const auto& A = strength[b];
        const auto& P = positive[b];
        const auto& level = bandLevels_[b];
        for (int j = 0; j < kGridPoints; ++j) {
          const double x = x0 + j * spacing;
          d.onsetGrid[b][j] =
              std::max(0.0, ReadAutoCorrelation(A, x - 1) + ReadAutoCorrelation(A, x) + ReadAutoCorrelation(A, x + 1));
          d.positiveOnsetGrid[b][j] =
              std::max(0.0, ReadAutoCorrelation(P, x - 1) + ReadAutoCorrelation(P, x) + ReadAutoCorrelation(P, x + 1));
          d.levelGrid[b][j] = std::max(0.0, ReadAutoCorrelation(level, x + quarter / 4.0));
          // The weights 0.5, 1, 1, 1, 0.5 add up to 4, so the factor 0.25 makes this a mean.
          d.smoothedLevelGrid[b][j] =
              std::max(0.0, (0.5 * ReadAutoCorrelation(level, x - 2) + ReadAutoCorrelation(level, x - 1) +
                             ReadAutoCorrelation(level, x) + ReadAutoCorrelation(level, x + 1) +
                             0.5 * ReadAutoCorrelation(level, x + 2)) *
                                0.25);
        }
      }
    }
    // Skipped segments are stored too, with empty grids, so that an index still gives the position
    // in time.
    descriptions_.push_back(std::move(d));
  }
  for (auto& d : descriptions_) d.lengthInSegments = double(n) / G;
}
