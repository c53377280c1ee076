#pragma once

#include "CrossoverCompensator.h"
#include "VSTHost.h"

#include <array>
#include <string>
#include <vector>

namespace quarrion {

// The bridge's host: takes "<bundle path>:<entry name>", loads that plug-in on the main thread,
// and for Braidline (an entry name containing "qbrd") removes the phase its crossovers add at the
// splits between the bands marked for phase correction.
class QuarrionHost : public VSTHost {
 public:
  static constexpr int kBandCount = 5;
  static constexpr int kSplitCount = 4;

  // Waits until the main thread has loaded the plug-in (or shutdown cancelled the load).
  QuarrionHost(const std::string& core, double sampleRate);
  ~QuarrionHost() override;

  void LoadPresetFile(const std::string& path) override;
  bool Process(float** channels, std::int32_t channelCount, std::int32_t frameCount) override;
  std::int32_t GetLatency() override;
  bool Restart() override;
  void SetParameter(std::int32_t index, float value) override;

  void SetBandEnabled(int band, bool on);

  // The bundle path and entry name of a core string.
  struct CorePath {
    std::string bundlePath;
    std::string entryName;
  };
  static CorePath ParseCore(const std::string& core);
  // Split frequency in Hz of a normalised split value: 60 × 200^v.
  static double SplitFrequency(double value);

  bool IsBraidline() const { return isBraidline_; }
  // The compensated split frequencies, for tests.
  std::vector<double> CompensatedFrequencies();

 private:
  void LoadOnMainThread(const std::string& bundlePath, const std::string& entryName, double sampleRate);
  void ReadCrossoverValues();
  void EnsureCrossoverCompensation(std::int32_t channelCount);
  void BuildCrossoverCompensation(std::int32_t channelCount);

  bool isBraidline_ = false;
  bool extrasReady_ = false;
  bool compensationDirty_ = false;
  std::array<bool, kBandCount> bandEnabled_{};
  std::array<float, kSplitCount> crossoverValue_{-1.0f, 0.0f, 0.0f, 0.0f};
  std::vector<CrossoverCompensator> compensators_;
};

}  // namespace quarrion
