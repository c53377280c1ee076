#pragma once

#include <vlplatform/Export.h>

#include <array>
#include <cstdint>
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
};
