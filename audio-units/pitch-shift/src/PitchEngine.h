#pragma once

#include <atomic>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

// The pitch engine of the unit: Rubber Band 3 (R3 engine with its short window, real-time mode,
// channels together) behind the small
// interface the unit was written against — ask how many input frames the next step needs, run a
// step that consumes exactly that many and delivers output in blocks of 512 frames, set the
// stretch and pitch factors, reset, and report how far the output has come in input time.
//
// The start of the stream is padded with the engine's preferred lead-in, so input frame 0 comes
// out at output frame latency(); the unit reports that latency, which keeps a graph aligned.
//
// Factor changes may come from any thread: they are stored atomically and reach the engine at
// the start of the next step, on the rendering thread, because Rubber Band must not be retuned
// while it processes.
namespace transpona {

class PitchEngine {
 public:
  static constexpr int kBlock = 512;
  static constexpr int kMaxInput = 8192;
  enum Status { kOk = 0, kBadSampleRate = -1, kBadChannelCount = -2, kBadFactor = -3, kBadInput = -4 };

  // Fails (nullptr, `status` set) for rates outside 8000 to 192000 Hz or 1 to 48 channels.
  static std::unique_ptr<PitchEngine> create(double sampleRate, int channels, int& status);
  ~PitchEngine();

  int channels() const { return channels_; }
  // Input frames the next process() call needs (0 when a block is ready without input).
  int inputNeeded();
  // The most inputNeeded() ever asks for.
  int maxInputNeeded() const { return kMaxInput; }
  // Consumes `frames` frames of every channel; writes kBlock frames to `output` when a block is
  // ready and sets `produced` to kBlock, otherwise to 0.
  int process(const float* const* input, int frames, float* const* output, int& produced);

  // Time-stretch factor (output length / input length) and pitch factor. The factor passed by
  // reference comes back as the engine takes it.
  int setStretchQPitchFactor(float& stretch, float pitch);
  int setStretchPitchQFactor(float stretch, float& pitch);
  void reset();
  // Input frames that the output delivered so far accounts for.
  double inputPosition() const;
  // Output frames between an input frame and its output, for the factors in force.
  int latency() const;
  // The same for given factors, without an engine of one's own.
  static int latencyFor(double sampleRate, int channels, double stretch, double pitch);

 private:
  PitchEngine(double sampleRate, int channels);
  void applyPendingFactors();
  void start();

  std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
  double sampleRate_;
  int channels_;
  std::atomic<double> pendingStretch_{1.0}, pendingPitch_{1.0};
  std::atomic<bool> factorsChanged_{false};
  bool started_ = false;      // the lead-in has been fed
  long long retrieved_ = 0;   // output frames delivered
  int startDelay_ = 0;
  std::vector<std::vector<float>> leadIn_;
};

}  // namespace transpona
