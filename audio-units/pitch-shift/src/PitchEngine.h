#pragma once

#include <atomic>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}
struct soxr;

// The pitch engine of the unit behind the small interface the unit was written against — ask how
// many input frames the next step needs, run a step that consumes exactly that many and delivers
// output in blocks of 512 frames, set the stretch and pitch factors, reset, and report how far the
// output has come in input time.
//
// A pitch change with the time kept is done in two steps: libsoxr resamples the input by the
// pitch factor, which moves every frequency and shortens the signal, and Rubber Band 3 (R3,
// real-time mode, channels together) stretches the time back by the same factor without changing
// the pitch. Rubber Band would otherwise resample inside its own loop with a resampler that costs
// more than the stretch itself; libsoxr's polyphase resampler is faster and cleaner.
//
// R3 in real-time mode takes a whole number of input frames per hop and, when the time ratio
// times that is not whole, alternates the output hop between its two neighbours. Each of those
// hops is phased for the mean ratio rather than for its own length, which puts a faint flutter at
// the alternation rate around every steady partial (about -66 dB on a held tone corrected from 436
// to 440 Hz). So the engine never asks for such a ratio: it finds the two nearest ratios at which
// R3's hops are whole at both ends and picks one of them hop by hop, so that the frames delivered
// stay within one frame of the exact ratio.
//
// The stretcher's input starts with its preferred lead-in and its start delay is dropped from its
// output in whole frames, so that output frame k is input frame k / stretch: the engine adds no
// latency of its own.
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

 private:
  PitchEngine(double sampleRate, int channels);
  void applyPendingFactors();
  void start();
  // Input through the resampler into the stretcher's input buffer.
  void resample(const float* const* input, int frames);
  // The stretcher's input buffer into the stretcher, its output into the queue.
  void feedStretcher();
  void drainStretcher();
  // Finds the whole-hop ratios around the stretcher's time ratio (none when it has no such pair).
  void planHops(double ratio);
  // Sets the stretcher's ratio for its next hop from the plan.
  void chooseHop();

  struct SoxrDeleter {
    void operator()(soxr* r) const;
  };

  std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
  int channels_;
  double sampleRate_;
  std::atomic<double> pendingStretch_{1.0}, pendingPitch_{1.0};
  std::atomic<bool> factorsChanged_{false};
  double stretch_ = 1.0, pitch_ = 1.0;  // the factors in force on the rendering thread
  std::unique_ptr<soxr, SoxrDeleter> resampler_;  // none while the pitch factor is 1
  bool started_ = false;      // the lead-in has been fed
  long long retrieved_ = 0;   // output frames delivered
  long long toDrop_ = 0;      // stretcher output frames of its start delay still to drop
  std::vector<std::vector<float>> leadIn_;
  std::vector<std::vector<float>> resampled_;   // resampled input the stretcher has not taken
  std::size_t resampledStart_ = 0, resampledFrames_ = 0;
  std::vector<std::vector<float>> queue_;      // resampled output waiting to be delivered
  std::size_t queueStart_ = 0, queueEnd_ = 0;
  // Whole-hop ratios: input frames per hop and output frames per hop of the ratio just below
  // (index 0) and just above (1) the time ratio; `hopError_` is how far, in output frames, the
  // hops run so far are ahead of the time ratio.
  struct Hop {
    int in = 0, out = 0;
  };
  bool hopPlan_ = false, hopPlanned_ = false;
  double timeRatio_ = 1.0;
  Hop hops_[2];
  int hopChosen_ = 0;
  double hopError_ = 0.0;
  std::vector<const float*> inPointers_;  // channel pointers, kept so that a step allocates nothing
  std::vector<float*> outPointers_;
};

}  // namespace transpona
