#pragma once

#include <vlplatform/Export.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

// Energy character of a track: per-block spectra, band levels and band onsets of 2048-frame
// blocks every 682 frames, from which the classifier input of each 32-beat segment is made.
class VL_EXPORT EnergyFeatureExtractor {
 public:
  // One segment's results as handed to callers.
  struct SegmentFeatures {
    double tempo = 0.0;      // beats per minute
    double startTime = 0.0;  // seconds
    double endTime = 0.0;    // seconds
    std::vector<double> features;
    double volume = 0.0;  // dB
    bool skipped = false;
  };

  struct Sample {
    float left;
    float right;
  };

  // One 32-beat segment as the tempo and segmentation stage describes it. The band tables hold
  // one vector per band; the four grids hold 256 eighth-beat points per band.
  struct SegmentDescription {
    double tempo = 0.0;             // beats per minute, the same in every description
    double lengthInSegments = 0.0;  // blocks of the track / blocks of a segment
    std::vector<double> bandLevelRms;
    std::vector<std::vector<double>> spareTableA;  // kept empty
    std::vector<std::vector<double>> spareTableB;  // kept empty
    std::vector<std::vector<double>> onsetGrid;
    std::vector<std::vector<double>> positiveOnsetGrid;
    std::vector<std::vector<double>> levelGrid;
    std::vector<std::vector<double>> smoothedLevelGrid;
    double rms = 0.0;  // linear
    bool skipped = false;
  };

  // The classifier input of one description.
  struct SegmentSvmInput {
    double tempo = 0.0;
    std::vector<double> features;
  };

  static constexpr int kGridPoints = 256;
  static constexpr int kFeatureCount = 1 + 13 * 14;
  static constexpr int kAutoCorrelationLags = 1024;
  static constexpr int kSalienceCount = 535;  // beat periods from 60/193 to 60/71 s by 1 ms
  static constexpr double kShortestPeriod = 0.31088082901554404;

  static constexpr int kBlock = 2048;
  static constexpr int kHop = 682;
  static constexpr int kBins = kBlock / 2 + 1;
  static constexpr int kBands = 14;

  // `version` is limited to 1..2. `startFraction` and `endFraction` of `duration` are excluded.
  EnergyFeatureExtractor(int sampleRate, double duration, double startFraction, double endFraction, int version);
  ~EnergyFeatureExtractor();
  EnergyFeatureExtractor(const EnergyFeatureExtractor&) = delete;
  EnergyFeatureExtractor& operator=(const EnergyFeatureExtractor&) = delete;

  static int GetMaximumSupportedVersion() { return 2; }

  // Interleaved frames; counts below 1 do nothing.
  void AddAudio(const float* samples, int channels, int frames);
  void AddAudio(const std::int16_t* samples, int channels, int frames);
  // Analyses every complete block in the buffer; answers the read position.
  int Process();
  // Analyses the 2048 frames at `block`, whose first frame is `position` in the whole track.
  void ProcessBlock(const Sample* block, long long position);

  // Tempo and segmentation of the whole track from the per-block series (after the last block).
  void ProcessSpectrum();
  // Multiplies every value of `table` by the reciprocal of the 95th percentile of the analysed
  // blocks' weighted levels (at least 0.0001); answers that factor.
  double NormalizeBands(std::vector<std::vector<float>>& table) const;
  // `series` read at a fractional position through a Catmull-Rom cubic, indices below 0 mirrored;
  // 0 outside.
  static double ReadAutoCorrelation(const std::vector<float>& series, double x);

  // Runs the segmentation when no description exists yet, then makes one classifier input per
  // description (a second call appends them again).
  void Finished();
  int GetSegmentCount() const { return static_cast<int>(svmInputs_.size()); }
  // Clears `features`; false for an index outside the classifier inputs.
  bool GetSegmentResults(int index, SegmentFeatures& features) const;
  void AddSegmentDescription(const SegmentDescription& description) { descriptions_.push_back(description); }
  // An all-zero, all-empty description for an index outside the list.
  void GetSegmentDescription(SegmentDescription& description, int index) const;
  void OutputToSvm(const SegmentDescription& description);
  // Counts the grid points (every `step`-th from `start`, paired with the point `lag` later) that
  // reach `factor` times the `fraction` percentile, which goes to `reference`.
  static double CountBeats(const std::vector<double>& grid, int start, int step, double& reference, double fraction,
                           double factor, int lag);

  const std::deque<SegmentDescription>& segmentDescriptions() const { return descriptions_; }
  const std::vector<SegmentSvmInput>& segmentSvmInputs() const { return svmInputs_; }
  // The tempo of the last segmentation (0 before one ran).
  double tempo() const { return tempo_; }

  // Percentile of ascending values, interpolated; 0 for none.
  static double LookupValue(const float* sorted, std::size_t count, double fraction);
  static double LookupValue(const std::vector<double>& sorted, double fraction);

  int version() const { return version_; }
  const std::vector<std::pair<int, int>>& bandBins() const { return bandBins_; }
  const std::vector<float>& blockRms() const { return blockRms_; }
  const std::vector<float>& weightedLevels() const { return weightedLevels_; }
  const std::vector<std::vector<float>>& bandLevels() const { return bandLevels_; }
  const std::vector<std::vector<float>>& bandOnsets() const { return bandOnsets_; }
  // First and one past the last block that was analysed (not excluded).
  std::pair<long long, long long> analysedRange() const { return {rangeStart_, rangeEnd_}; }
  const std::vector<float>& weights() const { return weights_; }

 private:
  struct Fft;

  double rate_;
  double duration_;
  double startFraction_;
  double endFraction_;
  int version_;
  std::array<std::pair<double, double>, kBands> bands_;
  std::vector<float> weights_;
  std::vector<float> window_;
  std::vector<Sample> buffer_;
  std::size_t read_ = 0;
  long long framesReceived_ = 0;
  std::vector<std::pair<int, int>> bandBins_;
  std::vector<float> blockRms_;
  std::vector<float> weightedLevels_;
  std::vector<std::vector<float>> bandLevels_;
  std::vector<std::vector<float>> bandOnsets_;
  long long rangeStart_ = -1;
  long long rangeEnd_ = -1;
  std::array<std::vector<float>, 8> floorHistory_;  // [0] newest
  std::unique_ptr<Fft> fft_;
  std::deque<SegmentDescription> descriptions_;
  std::vector<SegmentSvmInput> svmInputs_;
  double tempo_ = 0.0;
};

// Scale tables for layouts with more bands (the extractor's 14 bands use none of them).
// Every value to 1.
VL_EXPORT void ResetScales(std::vector<double>& scales);
// Eleven 1.0 values after each of the first 14 values.
VL_EXPORT void ModifyBandScales(std::vector<double>& scales);
// 143 values of 1.0 inserted at 14 + 156 i for i = 0 to 13.
VL_EXPORT void ModifyFeatureScales(std::vector<double>& scales);
