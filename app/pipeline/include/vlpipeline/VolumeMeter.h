#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Loudness and peak meter of the processing passes. Every frame updates fixed-size histograms;
// the loudness is computed from the counts when asked. With the gain probes switched on, nine
// further meters simulate the audio raised by a fixed gain and held under full scale by a
// limiter, from which the gain that reaches a target loudness is predicted.

// One measuring channel pair.
class LevelMeter {
 public:
  static constexpr std::size_t binCount = 256;

  LevelMeter(double gainDb = 0.0, bool limiterSimulation = false);

  void setSampleRate(double sampleRate);
  void setMode(std::int32_t mode, double gateDb);
  void reset();

  // Feeds one frame. Fixed work, no allocation.
  void process(float left, float right);
  // Feeds `frames` frames, the n-th at left[n × stride] and right[n × stride]: the same as one
  // call per frame, with the meter's state held in registers across the block.
  void process(const float* left, const float* right, std::size_t frames, std::size_t stride);
  // Feeds the same frames to several meters at once, each exactly as its own process() would. The
  // meters' filters are chains where every step waits for the one before; stepping all meters
  // frame by frame lets the processor run the chains side by side.
  static void process(LevelMeter* const* meters, std::size_t count, const float* left, const float* right,
                      std::size_t frames, std::size_t stride);

  // Loudness in dB against the reference level (dB); -200 when nothing was measured.
  double volume(double referenceDb) const;
  // The largest magnitude seen, after gain.
  float peak() const { return peak_; }
  double gainDb() const { return gainDb_; }
  double sampleRate() const { return sampleRate_; }
  std::int32_t lookaheadLength() const { return lookaheadLength_; }
  std::size_t ringSize() const { return lookaheadRing_.size(); }

 private:
  template <bool limiter, bool follower>
  void run(const float* left, const float* right, std::size_t frames, std::size_t stride);
  template <bool follower>
  static void runLimited(LevelMeter* const* meters, std::size_t count, const float* left, const float* right,
                         std::size_t frames, std::size_t stride);
  void computeCoefficients();
  static std::size_t binOf(float value);

  double releaseTime_ = 0.023;
  double attackTime_ = 1e-9;
  double followerTime_ = 0.025;
  double sampleRate_ = 44100.0;
  std::array<std::uint64_t, binCount> magnitudeHistogram_{};
  std::array<std::uint64_t, binCount> followerHistogram_{};
  std::int32_t lookaheadLength_ = 0;
  std::vector<float> lookaheadRing_;
  std::int32_t ringPosition_ = 0;
  float peak_ = 0.0f;
  bool limiterSimulation_ = false;
  double gainDb_ = 0.0;
  double gain_ = 1.0;
  float envelope_ = 1.0f;
  double followerLeft_ = 0.0;
  double followerRight_ = 0.0;
  std::int32_t mode_ = 1;
  double gateDb_ = -36.0;
  double releaseCoefficient_ = 0.0;
  double attackCoefficient_ = 0.0;
  double followerCoefficient_ = 0.0;
};

// The handle that the pipeline holds.
class VolumeMeter {
 public:
  VolumeMeter();

  void process(float left, float right) {
    main.process(left, right);
    for (auto& probe : probes) probe->process(left, right);
  }
  void process(float sample) { process(sample, sample); }
  void process(const float* left, const float* right, std::size_t frames, std::size_t stride) {
    main.process(left, right, frames, stride);
    LevelMeter* bank[16];
    std::size_t count = 0;
    for (auto& probe : probes) {
      bank[count++] = probe.get();
      if (count == 16) {
        LevelMeter::process(bank, count, left, right, frames, stride);
        count = 0;
      }
    }
    if (count > 0) LevelMeter::process(bank, count, left, right, frames, stride);
  }

  LevelMeter main;
  std::vector<std::unique_ptr<LevelMeter>> probes;  // in the order of their gains
  bool probesEnabled = false;
  double sampleRate = 44100.0;
  std::int32_t mode = 1;
  double gateDb = -36.0;
};

VolumeMeter* VolumeMeterCreate();
void VolumeMeterFree(VolumeMeter* meter);
// Mode 1: magnitude histogram with a hard gate at -36 dB; any other mode: level followers
// with a soft gate, gate -28 dB.
void VolumeMeterSetMode(VolumeMeter* meter, std::int32_t mode);
void VolumeMeterSetGainProbes(VolumeMeter* meter, bool enabled);
void VolumeMeterSetSampleRate(VolumeMeter* meter, double sampleRate);
void VolumeMeterReset(VolumeMeter* meter);
double VolumeMeterGetVolume(VolumeMeter* meter, double referenceDb);
double VolumeMeterGetPeak(VolumeMeter* meter);
// The gain in dB that brings the loudness to the target: a cut when the audio is louder,
// otherwise read from the probes' loudness-over-gain curve. 0 without probes.
double VolumeMeterGetGainForVolume(VolumeMeter* meter, double targetDb);

// RAII owner for the handle.
struct VolumeMeterDeleter {
  void operator()(VolumeMeter* meter) const { VolumeMeterFree(meter); }
};
using VolumeMeterPtr = std::unique_ptr<VolumeMeter, VolumeMeterDeleter>;
