// The energy classifier's input: 183 rhythm and level measures per segment, and the segment
// results handed to callers. The scale tables are part of the format: a classifier trained on
// these vectors expects exactly these values.
#include <brvanalysis/EnergyFeatureExtractor.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kBands = EnergyFeatureExtractor::kBands;
constexpr int kPoints = EnergyFeatureExtractor::kGridPoints;

// Per band: level, beat strength, beat count, odd-point level, even-point level.
constexpr double kS1[kBands] = {0.000478186933892305, 0.000440605922962275, 0.000341413263841263,
                                0.000377247759686684, 0.000244596067124684, 0.000321465801466569,
                                0.000194977051906688, 0.000278710048016757, 0.000241507244419719,
                                0.000331219168216141, 0.000308580577822138, 0.000458896863922195,
                                0.000463907040596261, 0.000322224807973294};
constexpr double kS2[kBands] = {0.038, 0.015, 0.011, 0.014, 0.01, 0.014, 0.0072,
                                0.012, 0.01,  0.011, 0.012, 0.016, 0.015, 0.091};
constexpr double kS3[kBands] = {0.013,
                                0.0118,
                                0.01287,
                                0.0147727272727273,
                                0.0144444444444444,
                                0.013,
                                0.0135416666666667,
                                0.013,
                                0.0131313131313131,
                                0.0141304347826087,
                                0.0123809523809524,
                                0.0115044247787611,
                                0.0115044247787611,
                                0.0115044247787611};
constexpr double kS4[kBands] = {0.0175, 0.0168, 0.0106, 0.0149, 0.00919, 0.0125608421279077, 0.0073,
                                0.00965, 0.0104336771957232, 0.0139364837077332, 0.0115958609046135,
                                0.0173039353415394, 0.015926138794741, 0.0120369847769597};
constexpr double kS5[kBands] = {0.0193,
                                0.0171,
                                0.0103479017225771,
                                0.0148157432495652,
                                0.00916088825250974,
                                0.0134534229395446,
                                0.0072457157102603,
                                0.0104925188824041,
                                0.0104709335782586,
                                0.0144059012515482,
                                0.0117765276640642,
                                0.0175385252949456,
                                0.0171818808878416,
                                0.0127736532260606};

// Final scale of every feature (index 0 the tempo, then 13 per band).
constexpr double kFS[EnergyFeatureExtractor::kFeatureCount] = {
    1.0,
    // band 0
    1.00415598095355, 1.0, 1.0, 1.0, 0.999144525716149, 0.984051232717024, 0.971385270991076, 1.00251481138054,
    1.0, 1.0, 0.991295330003507, 0.998246287360436, 1.0,
    // band 1
    0.989770936358148, 1.01365460188997, 1.0, 1.00644022813134, 1.01240745461891, 0.974357011282983, 1.0, 1.0,
    1.0, 0.990903673081614, 1.00659326466806, 1.0, 1.00372344875183,
    // band 2
    1.0, 1.0, 1.00062647588347, 1.0, 1.0, 1.00896204152329, 1.0, 1.0, 1.00169421578138, 1.0,
    0.998231006005421, 0.987627317510837, 0.994108091645921,
    // band 3
    1.0, 1.0, 1.0, 0.994535636789881, 0.998544644598637, 1.0, 1.0, 0.995504238093507, 1.00067910446351,
    0.996752882875387, 1.0, 1.00645814980681, 1.0,
    // band 4
    1.0, 0.996569093862348, 1.0, 1.0, 0.98044130806366, 1.0, 1.0, 0.993359955504239, 1.01600516067166, 1.0,
    1.0, 1.0, 1.0,
    // band 5
    0.995128008448578, 1.0, 1.0, 1.0119109097947, 1.0, 1.01988363168197, 1.0, 1.00939687114879,
    1.00120091307731, 0.989780840205392, 1.0, 1.00695107560463, 0.989035959189774,
    // band 6
    1.0, 1.0, 1.0, 1.0, 1.00695282864475, 0.985331988129918, 0.977647718620789, 1.0, 1.01072555690339,
    0.991089159779292, 1.0, 1.0, 0.998520865726062,
    // band 7
    1.0, 0.996279403470121, 0.990886315291694, 1.00863560096996, 1.0, 1.00676488199819, 0.987346940558565, 1.0,
    1.00140970839486, 1.0, 1.0, 1.0, 1.0,
    // band 8
    1.0, 1.0, 1.00967659832196, 1.0, 0.995648264196072, 0.980799327353388, 1.0, 1.01319190775193,
    1.00503498577514, 1.00749345307355, 1.00576205736993, 0.990543485847555, 1.0,
    // band 9
    0.988994172601492, 1.0, 1.0, 1.00517036077574, 0.994169283429705, 1.0, 1.0, 1.01551823135722,
    0.994080514660608, 1.03321037069346, 0.986308522814097, 1.0, 0.997356758472676,
    // band 10
    1.0163743746776, 0.986310118721477, 0.991275525654794, 0.99382014580016, 1.0, 1.0, 1.0, 1.0,
    1.01162033006857, 1.0, 1.0, 1.0, 1.0,
    // band 11
    1.0, 1.00271589005958, 0.990089575692587, 1.01303598822469, 1.00627558819078, 0.991976894541633, 1.0,
    0.997641498135701, 0.986725647073112, 0.998772975387412, 1.0, 1.00342680033223, 1.0,
    // band 12
    1.0, 1.00061619943269, 0.996009928188757, 0.996583762751698, 0.997605736410527, 1.0, 1.0, 1.0, 1.0,
    1.00923570444539, 0.999733063324696, 1.01447555874217, 1.0,
    // band 13
    0.999513583483414, 1.0, 0.984374112491204, 1.0, 1.0, 1.0, 1.00062964771438, 1.0, 1.00299105953797, 1.0,
    1.0, 1.00721095390721, 1.00010488002333};

// A caller may hand in descriptions of any shape: every band table is brought to 14 bands of
// 256 points (missing values 0) before it is read.
void shape(std::vector<std::vector<double>>& table) {
  // Extra bands and points are cut off, just as missing ones are filled. CountBeats takes its
  // number of samples from the vector length, so a row of another length would change the counts.
  table.resize(kBands);
  for (auto& band : table) band.resize(kPoints, 0.0);
}

// Compresses loud beats: a reference twice as high gives about 1.74 times the strength. The
// reference must not be negative, or the fractional power is NaN; CountBeats keeps to this because
// it ranks magnitudes.
double strength(double reference, int band) { return std::pow(reference * kS2[band] * 1.9, 0.8) * 1.41; }

}  // namespace

// Samples x from start in strides of step, takes the value at the given fraction of the sorted
// magnitudes as the reference, and returns how many samples reach factor times it. With a factor
// of 0.5 and a reference of 4, samples from 2 up count. In a silent band the reference and the
// threshold are both 0, so all samples count rather than none.
double EnergyFeatureExtractor::CountBeats(const std::vector<double>& x, int start, int step, double& reference,
                                          double fraction, double factor, int lag) {
  reference = 0.0;
  const long long length = static_cast<long long>(x.size());
  if (step < 1 || length == 0) return 0.0;
  // Indices wrap around the 256-point grid; a shorter vector reads 0 beyond its end.
  auto at = [&](long long i) {
    // The second modulo brings negative indices into range too: -1 becomes 255, and 262 becomes 6.
    const long long wrapped = ((i % kPoints) + kPoints) % kPoints;
    return wrapped < length ? x[static_cast<std::size_t>(wrapped)] : 0.0;
  };
  std::vector<double> values;
  // The bound is on k * step, without start. With length 256 and step 2 there are 128 samples for
  // either start: 0 to 254 or 1 to 255.
  for (long long k = 0; k * step < length; ++k) {
    const long long i = start + k * step;
    // With a lag, the value is the geometric mean of two points, so 4 and 9 give 6, while a beat
    // with no partner at the lag gives 0.
    values.push_back(lag == 0 ? std::fabs(at(i)) : std::sqrt(std::fabs(at(i) * at(i + lag))));
  }
  std::sort(values.begin(), values.end());
  reference = LookupValue(values, fraction);
  const double threshold = factor * reference;
  return static_cast<double>(std::count_if(values.begin(), values.end(), [&](double v) { return v >= threshold; }));
}

// Adds exactly one entry per description. A skipped segment gets its tempo and an empty feature
// vector, which keeps the entry's index equal to the description's on the first pass.
void EnergyFeatureExtractor::OutputToSvm(const SegmentDescription& description) {
  svmInputs_.push_back({description.tempo, {}});
  if (description.skipped) return;
  SegmentDescription d = description;
  // From version 2 on the alternative grids take the place of the plain ones, so the features
  // below read onsetGrid and levelGrid whatever the version. The swap comes before shape, which
  // then also fits the copied tables.
  if (version_ >= 2) {
    d.onsetGrid = d.positiveOnsetGrid;
    d.levelGrid = d.smoothedLevelGrid;
  }
  shape(d.onsetGrid);
  shape(d.positiveOnsetGrid);
  shape(d.levelGrid);
  shape(d.smoothedLevelGrid);
  d.bandLevelRms.resize(kBands, 0.0);

  double scale = 1.0;
  // Gain from the combined magnitude of all bands' levels and onsets at each grid point. The root
  // makes it only a partial correction: a 95th percentile of 600 gives sqrt(150 / 600) = 0.5 and
  // ends at 300, while one of 150 stays as it is.
  if (version_ >= 2) {
    std::vector<double> s(kPoints);
    for (int j = 0; j < kPoints; ++j) {
      double sum = 0.0;
      for (int b = 0; b < kBands; ++b) sum += d.levelGrid[b][j] * d.levelGrid[b][j] + d.onsetGrid[b][j] * d.onsetGrid[b][j];
      s[j] = std::sqrt(sum);
    }
    std::sort(s.begin(), s.end());
    const double top = LookupValue(s, 0.95);
    if (top > 0.0) scale = std::sqrt(150.0 / top);
  }
  for (auto* table : {&d.onsetGrid, &d.positiveOnsetGrid, &d.levelGrid, &d.smoothedLevelGrid})
    for (auto& band : *table)
      for (double& v : band) v *= scale;
  for (double& v : d.bandLevelRms) v *= scale;

  std::vector<double>& out = svmInputs_.back().features;
  out.reserve(kFeatureCount);
  out.push_back(0.01332 * d.tempo);
  for (int b = 0; b < kBands; ++b) {
    const std::vector<double>& O = d.onsetGrid[b];
    const std::vector<double>& L = d.levelGrid[b];
    double P = 0.0;
    out.push_back(d.bandLevelRms[b] * kS1[b]);
    // Each CountBeats call overwrites P, so strength must be taken from it before the next call.
    // The push order is the feature order that kFS is indexed by: swapping two lines pairs
    // features with the wrong scales.
    double C = CountBeats(O, 0, 2, P, 0.9, 0.5, 0);
    out.push_back(strength(P, b));
    out.push_back(C * kS3[b]);
    // Grid points lie an eighth of a beat apart, so the even points are quarter beats, and lags of
    // 2, 4 and 8 compare onsets a quarter, a half and a whole beat apart.
    C = CountBeats(O, 0, 2, P, 0.9, 0.5, 2);
    out.push_back(strength(P, b) * 0.3);
    out.push_back(C * kS3[b] * 0.5);
    C = CountBeats(O, 0, 2, P, 0.9, 0.5, 4);
    out.push_back(strength(P, b) * 0.3);
    out.push_back(C * kS3[b] * 0.5);
    C = CountBeats(O, 0, 2, P, 0.9, 0.5, 8);
    out.push_back(strength(P, b) * 0.3);
    out.push_back(C * kS3[b] * 0.48);
    C = CountBeats(O, 1, 2, P, 0.9, 0.5, 0);
    out.push_back(strength(P, b) * 0.29);
    out.push_back(C * kS3[b] * 0.8 * 0.29);
    CountBeats(L, 1, 2, P, 0.9, 0.5, 0);
    out.push_back(P * kS4[b]);
    CountBeats(L, 0, 2, P, 0.9, 0.5, 0);
    out.push_back(P * kS5[b]);
  }
  // A feature whose scale is exactly 0 leaves the vector (none in this table does).
  std::vector<double> scaled;
  scaled.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i < std::size(kFS) && kFS[i] == 0.0) continue;
    scaled.push_back(i < std::size(kFS) ? out[i] * kFS[i] : out[i]);
  }
  out = std::move(scaled);
}

// Runs the tempo and segment analysis only if no descriptions exist yet, then turns each
// description into one SVM input. Without any audio blocks nothing is added.
void EnergyFeatureExtractor::Finished() {
  if (descriptions_.empty()) ProcessSpectrum();
  for (const auto& d : descriptions_) OutputToSvm(d);
}

bool EnergyFeatureExtractor::GetSegmentResults(int index, SegmentFeatures& f) const {
  f = SegmentFeatures{};
  if (index < 0 || index >= GetSegmentCount()) return false;
  const SegmentSvmInput& entry = svmInputs_[static_cast<std::size_t>(index)];
  f.tempo = svmInputs_.front().tempo;
  // Times follow the tempo alone; without one they stay 0 rather than infinite.
  if (f.tempo > 0.0) {
    // 32 beats last 32 * 60 / tempo seconds. At 128 BPM that is 15 s, so index 2 runs from 30 s to
    // 45 s.
    f.startTime = index * 32 * 60 / f.tempo;
    f.endTime = (index + 1) * 32 * 60 / f.tempo;
  }
  f.features = entry.features;
  // A second Finished appends the inputs again: entry i belongs to description i modulo their count.
  const SegmentDescription* d =
      descriptions_.empty() ? nullptr : &descriptions_[static_cast<std::size_t>(index) % descriptions_.size()];
  // Level in dB: an rms of 0.1 gives -20. The floor turns silence into -1000 instead of minus
  // infinity.
  f.volume = 20.0 * std::log10(std::max(1e-50, d ? d->rms : 0.0));
  f.skipped = d && d->skipped;
  return true;
}

void EnergyFeatureExtractor::GetSegmentDescription(SegmentDescription& description, int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= descriptions_.size()) {
    description = SegmentDescription{};
    return;
  }
  description = descriptions_[static_cast<std::size_t>(index)];
}

void ResetScales(std::vector<double>& scales) { std::fill(scales.begin(), scales.end(), 1.0); }

// Widens one scale per band to twelve: each of the first 14 values is followed by eleven 1.0s, so
// value i lands at 12 * i and 14 entries become 168. Entries past the 14th are kept behind them.
void ModifyBandScales(std::vector<double>& scales) {
  std::vector<double> out;
  out.reserve(scales.size() + 14 * 11);
  for (std::size_t i = 0; i < scales.size(); ++i) {
    out.push_back(scales[i]);
    if (i < 14) out.insert(out.end(), 11, 1.0);
  }
  scales = std::move(out);
}

// Inserts 143 ones after the first 14 entries and after each further 13. Every insertion shifts
// the rest, hence the step of 156 = 143 + 13. A list of 183 grows to 183 + 14 * 143 = 2185, the
// last insertion falling exactly at its end; min appends the ones when the list is shorter.
void ModifyFeatureScales(std::vector<double>& scales) {
  for (std::size_t i = 0; i < 14; ++i) {
    const std::size_t at = std::min(scales.size(), 14 + 156 * i);
    scales.insert(scales.begin() + static_cast<std::ptrdiff_t>(at), 143, 1.0);
  }
}
