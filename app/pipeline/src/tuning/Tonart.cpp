#include <vlpipeline/Tuning.h>

#include "BlockWorker.h"
#include "tuning/PitchExtraction.h"
#include "tuning/TuningKit.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <new>
#include <numbers>

namespace vl::tuning {
namespace {

constexpr std::int32_t kMaxBlockSize = 16384;
constexpr int kHopSize = 512;
constexpr float kRmsThreshold = 3.0517578e-05f;  // 2^-15
constexpr int kResamplerQuality = 6;
// Rates far beyond any audio file would only make the converter's kernel enormous.
constexpr float kHighestInputRate = 1536000.0f;

// Assembles overlapping frames from the converted stream. The stream is preceded by half a
// frame of silence, so the first frame holds 2048 zeros and the first 2048 samples.
class FrameAssembler {
 public:
  explicit FrameAssembler(std::size_t maxPush) : buffer_(kFrameLength + maxPush, 0.0f) {
    held_ = kFrameLength / 2;
  }
  // Appends `samples` and calls `onFrame` for every whole frame, advancing by the hop each time.
  template <typename OnFrame>
  void push(std::span<const float> samples, OnFrame&& onFrame) {
    std::memcpy(buffer_.data() + held_, samples.data(), samples.size() * sizeof(float));
    held_ += samples.size();
    std::size_t start = 0;
    while (held_ - start >= static_cast<std::size_t>(kFrameLength)) {
      onFrame(std::span<const float>(buffer_.data() + start, kFrameLength));
      start += kHopSize;
    }
    // Less than one frame remains; keep it for the next block.
    std::memmove(buffer_.data(), buffer_.data() + start, (held_ - start) * sizeof(float));
    held_ -= start;
  }

 private:
  std::vector<float> buffer_;
  std::size_t held_ = 0;
};

class TuningFrequencyEstimation {
 public:
  TuningFrequencyEstimation(int binsPerSemitone, float lowestFrequency)
      : referenceAngle_(tuningReferenceAngle(lowestFrequency)), binsPerSemitone_(binsPerSemitone) {}

  // Adds to (re, im) the semitone-periodic component of a salience vector whose values stand at
  // `positions` (in bins, with a fraction): Σ s_i e^(-j·2π·position_i / bins per semitone).
  // With every value at its bin's centre this is the plain component of the vector; placed where
  // the spectral peaks behind them lie, the tuning no longer snaps to the nearest bin.
  void accumulate(std::span<const float> salience, std::span<const float> positions, double& re,
                  double& im) const {
    const std::size_t n = std::min(salience.size(), positions.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (salience[i] == 0.0f) continue;
      const double phase = -2.0 * std::numbers::pi * positions[i] / binsPerSemitone_;
      re += salience[i] * std::cos(phase);
      im += salience[i] * std::sin(phase);
    }
  }

  // The tuning from the semitone-periodic component (re, im); 440 Hz exactly for (0, 0).
  float estimate(float re, float im) const {
    const float phi = std::atan2(im, re);
    const float pi = std::numbers::pi_v<float>;
    const float deviation = std::fmod(referenceAngle_ - phi + pi, -2.0f * pi);
    return 440.0f * std::pow(2.0f, deviation / (24.0f * pi));
  }

  float referenceAngle() const { return referenceAngle_; }

 private:
  float referenceAngle_;
  int binsPerSemitone_;
};

class Tonart final : public tONaRTIf {
 public:
  Tonart(std::uint32_t channels, float inputRate)
      : channels_(channels),
        monoBuffer_(kMaxBlockSize, 0.0f),
        resampler_(inputRate, kAnalysisRate, kMaxBlockSize, kResamplerQuality),
        resampled_(resampler_.maxOutputFrames() + 256, 0.0f),
        frames_(resampled_.size()),
        estimation_(kBinsPerSemitone, kLowestFrequency) {
    salienceSum_.fill(0.0f);
    normalisedSum_.fill(0.0f);
    frameVector_.fill(0.0f);
  }

  std::int32_t getBlockSize() const override { return kMaxBlockSize; }

  std::int32_t process(const float* const* channels, std::int32_t frames) override {
    if (frames < 0 || frames > kMaxBlockSize) return tONaRTInvalidArgument;
    if (frames == 0) return tONaRTNoError;
    if (!channels) return tONaRTInvalidArgument;
    for (std::uint32_t c = 0; c < channels_; ++c)
      if (!channels[c]) return tONaRTInvalidArgument;

    const float share = 1.0f / static_cast<float>(channels_);
    for (std::int32_t i = 0; i < frames; ++i) {
      float s = 0.0f;
      for (std::uint32_t c = 0; c < channels_; ++c) s += channels[c][i];
      monoBuffer_[static_cast<std::size_t>(i)] = s * share;
    }
    const std::size_t converted = resampler_.process(
        std::span<const float>(monoBuffer_.data(), static_cast<std::size_t>(frames)), resampled_);
    frames_.push(std::span<const float>(resampled_.data(), converted), [this](std::span<const float> frame) {
      AudioBufferList list;
      list.mNumberBuffers = 1;
      list.mBuffers[0].mNumberChannels = 1;
      list.mBuffers[0].mDataByteSize = UInt32(frame.size() * sizeof(float));
      list.mBuffers[0].mData = const_cast<float*>(frame.data());
      analysis_.hand(&list, UInt32(frame.size()));
    });
    return tONaRTNoError;
  }

  std::unique_ptr<tONaRTResultIf> getResult(std::int32_t /*keyFlag*/) override {
    analysis_.settle();
    // The component is that of the salience sum, each frame's values placed where its spectral
    // peaks lie between the bins.
    const float tuning = estimation_.estimate(static_cast<float>(componentRe_), static_cast<float>(componentIm_));
    return std::unique_ptr<tONaRTResultIf>(new (std::nothrow) tONaRTResultIf(tuning));
  }

  void reset() override {
    analysis_.settle();
    componentRe_ = 0.0;
    componentIm_ = 0.0;
    salienceSum_.fill(0.0f);
    normalisedSum_.fill(0.0f);
    frameVector_.fill(0.0f);
  }

 private:
  std::uint32_t channels_;
  std::vector<float> monoBuffer_;
  PitchExtraction extraction_;
  Resampler resampler_;
  std::vector<float> resampled_;
  FrameAssembler frames_;
  TuningFrequencyEstimation estimation_;
  BinVector frameVector_{};
  BinVector salienceSum_{};
  BinVector normalisedSum_{};
  double componentRe_ = 0.0;
  double componentIm_ = 0.0;

  // One frame's analysis, into the sums.
  void analyse(std::span<const float> frame) {
    if (rootMeanSquare(frame) < kRmsThreshold) return;
    frameVector_ = extraction_.process(frame);
    add(salienceSum_, frameVector_);
    estimation_.accumulate(frameVector_, extraction_.peakPositions(), componentRe_, componentIm_);
    if (sum(frameVector_) != 0.0f) {
      scale(frameVector_, 1.0f / sumOfMagnitudes(frameVector_));
      add(normalisedSum_, frameVector_);
    }
  }
  // The frames are analysed on a thread of their own, in the order they were cut, beside the
  // conversion that cuts them: the same estimate in about half the time. Last, so that it ends
  // (with every frame handed analysed) before anything it uses goes.
  vl::pipeline::BlockWorker analysis_{[this](const AudioBufferList* data, UInt32 frames) {
    analyse(std::span<const float>(static_cast<const float*>(data->mBuffers[0].mData), frames));
  }};
};

}  // namespace
}  // namespace vl::tuning

float vl::tuning::tuningReferenceAngle(float lowestFrequency) {
  // In float throughout: 12 log2(440 / 25.956539) is 49 there, and the angle lands a few ulps
  // below -pi, which still reads silence (a zero component) as exactly 440 Hz.
  const float pi = std::numbers::pi_v<float>;
  const float semitones = 12.0f * std::log2(440.0f / lowestFrequency);
  const float angle = pi - 2.0f * pi * semitones;
  return std::fmod(angle, -2.0f * pi);
}

std::int32_t tONaRTCreate(tONaRTIf** handle, std::uint32_t channels, float inputSampleRate) {
  if (!handle) return tONaRTInvalidArgument;
  *handle = nullptr;
  if (channels < 1) return tONaRTInvalidArgument;
  if (!(inputSampleRate > 0.0f) || inputSampleRate > vl::tuning::kHighestInputRate) return tONaRTInvalidArgument;
  try {
    *handle = new vl::tuning::Tonart(channels, inputSampleRate);
  } catch (const std::bad_alloc&) {
    return tONaRTMemError;
  }
  return tONaRTNoError;
}

void tONaRTDestroy(tONaRTIf*& handle) {
  delete handle;
  handle = nullptr;
}
