#include <corvessa/dsp/BlockDriver.h>
#include <corvessa/dsp/Finite.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/state/ModelSynchronizer.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define CORVESSA_HAVE_MXCSR 1
#endif

namespace corvessa {

namespace {
constexpr unsigned kFlushToZeroBit = 0x8000;
}  // namespace

FlushToZeroScope::FlushToZeroScope() : wasOn_(isFlushToZeroOn()) {
#ifdef CORVESSA_HAVE_MXCSR
  _mm_setcsr(_mm_getcsr() | kFlushToZeroBit);
#endif
}

FlushToZeroScope::~FlushToZeroScope() {
#ifdef CORVESSA_HAVE_MXCSR
  const unsigned csr = _mm_getcsr();
  _mm_setcsr(wasOn_ ? (csr | kFlushToZeroBit) : (csr & ~kFlushToZeroBit));
#endif
}

bool FlushToZeroScope::isFlushToZeroOn() {
#ifdef CORVESSA_HAVE_MXCSR
  return (_mm_getcsr() & kFlushToZeroBit) != 0;
#else
  return false;
#endif
}

void BlockHost::processParameterChanges(MasterDsp& master, std::int32_t frames) {
  if (DspModel* model = master.model()) model->processParameterChanges(static_cast<std::uint32_t>(frames));
}

namespace {

constexpr int kMaxChannels = 2 + kMaxAuxChannels;

// finiteOrZero on every sample in place, four at a time where the CPU has the lanes: a sample
// whose magnitude is not at most FLT_MAX (a NaN or an infinity) becomes +0, every other keeps
// its bits.
void zeroNonFiniteSamples(float* samples, std::int32_t n) {
  std::int32_t k = 0;
#if defined(CORVESSA_HAVE_MXCSR)
  const __m128 sign = _mm_set1_ps(-0.0f), largest = _mm_set1_ps(FLT_MAX);
  for (; k + 4 <= n; k += 4) {
    const __m128 v = _mm_loadu_ps(samples + k);
    _mm_storeu_ps(samples + k, _mm_and_ps(v, _mm_cmple_ps(_mm_andnot_ps(sign, v), largest)));
  }
#endif
  for (; k < n; ++k) samples[k] = finiteOrZero(samples[k]);
}

// Whether every sample is a finite number, four at a time where the CPU has the lanes.
bool allSamplesFinite(const float* samples, std::int32_t n) {
  std::int32_t k = 0;
#if defined(CORVESSA_HAVE_MXCSR)
  const __m128 sign = _mm_set1_ps(-0.0f), largest = _mm_set1_ps(FLT_MAX);
  for (; k + 4 <= n; k += 4)
    if (_mm_movemask_ps(_mm_cmple_ps(_mm_andnot_ps(sign, _mm_loadu_ps(samples + k)), largest)) != 0xF) return false;
#endif
  return std::all_of(samples + k, samples + n, [](float v) { return std::isfinite(v); });
}
constexpr int kMaxPairs = kMaxChannels / 2;

// Per-call state of one processBlock: everything on the stack, nothing allocated.
class BlockRun {
 public:
  BlockRun(DspEventQueue& queue, const BlockChannelLayout& layout, BlockHost& host, const float* const* inputs,
           float sampleRate, float* const* outputs, std::int32_t frames, bool bypassed, const float* extraInput)
      : queue_(queue),
        host_(host),
        inputs_(inputs),
        outputs_(outputs),
        sampleRate_(sampleRate),
        frames_(frames),
        bypassed_(bypassed),
        extraInput_(extraInput) {
    // Channels come in pairs; an odd count gets a phantom partner (mirrored input, scratch output).
    const auto evenUp = [](std::int32_t n) {
      const std::int32_t c = std::clamp(n, 0, kMaxAuxChannels);
      return c + c % 2;
    };
    auxIn_ = evenUp(layout.auxInputs);
    auxOut_ = evenUp(layout.auxOutputs);
    declaredIn_ = 2 + std::clamp(layout.auxInputs, 0, kMaxAuxChannels);
    declaredOut_ = 2 + std::clamp(layout.auxOutputs, 0, kMaxAuxChannels);
  }

  void run() {
    master_ = host_.masterDsp();
    dsp_ = master_ != nullptr && master_->count() > 0 ? master_->dsp(0) : nullptr;
    std::int32_t position = 0;
    for (std::int32_t i = 0; i < queue_.count; ++i) {
      const DspEvent& e = queue_.events[static_cast<std::size_t>(i)];
      if (e.type != DspEventType::NoteOn && e.type != DspEventType::NoteOff) continue;
      const std::int32_t offset = clampedOffset(e);
      if (offset > position) {
        processSubBlocks(position, offset);
        position = offset;
      }
    }
    if (position < frames_) processSubBlocks(position, frames_);
  }

 private:
  // Offsets outside the block are taken as its nearest end, so no sub-block runs past it and no
  // event is lost.
  std::int32_t clampedOffset(const DspEvent& e) const { return std::clamp(e.offset, 0, std::max(frames_ - 1, 0)); }

  const float* inputAt(int channel) const {
    return inputs_ != nullptr && channel < declaredIn_ ? inputs_[channel] : nullptr;
  }
  float* outputAt(int channel) const {
    return outputs_ != nullptr && channel < declaredOut_ ? outputs_[channel] : nullptr;
  }

  void processSubBlocks(std::int32_t start, std::int32_t end) {
    const std::int32_t n = end - start;
    if (n <= 0) return;
    const std::int32_t chunks = (n + kMaxSubBlock - 1) / kMaxSubBlock;
    std::int32_t s = start;
    for (std::int32_t k = 0; k < chunks; ++k) {
      const std::int32_t e = start + static_cast<std::int32_t>((static_cast<std::int64_t>(k + 1) * n) / chunks);
      processChunk(s, e);
      s = e;
    }
  }

  void processChunk(std::int32_t s, std::int32_t e) {
    const std::int32_t len = e - s;
    const std::int32_t firstEvent = cursor_;
    while (cursor_ < queue_.count && clampedOffset(queue_.events[static_cast<std::size_t>(cursor_)]) < e) ++cursor_;
    const std::int32_t eventCount = cursor_ - firstEvent;

    if (master_ != nullptr) host_.processParameterChanges(*master_, len);

    if (outputs_ != nullptr && outputs_[0] != nullptr) runAudio(s, len, firstEvent, eventCount);

    const double d = static_cast<double>(len) / sampleRate_;
    queue_.timing.seconds += d;
    queue_.timing.beats += queue_.timing.beatsPerSecond * d;
  }

  void runAudio(std::int32_t s, std::int32_t len, std::int32_t firstEvent, std::int32_t eventCount) {
    // The run's own arrays: every entry a sub-block reads is set below, so nothing is cleared
    // for each one.
    std::array<const float*, kMaxChannels>& in = in_;
    std::array<float*, kMaxChannels>& out = out_;
    for (int i = 0; i < 2 + auxIn_; ++i) {
      const float* p = inputAt(i);
      if (p != nullptr) {
        in[i] = p + s;
        // Auxiliary outputs are zeroed before processing: keep an input that shares their memory.
        if (i >= 2 && i < declaredOut_ && p == outputAt(i)) {
          std::memcpy(inScratch_[i].data(), in[i], sizeof(float) * static_cast<std::size_t>(len));
          in[i] = inScratch_[i].data();
        }
      } else if (i == 0) {
        in[i] = zeros_.data();
      } else if (i == 1) {
        in[i] = in[0];  // mono feeds both sides
      } else {
        in[i] = i % 2 != 0 ? in[i - 1] : zeros_.data();
      }
    }
    for (int i = 0; i < 2 + auxOut_; ++i) {
      float* p = outputAt(i);
      out[i] = p != nullptr ? p + s : outScratch_[i].data();
    }
    for (int i = 0; i < 2; ++i)
      if (out[i] != in[i]) std::memmove(out[i], in[i], sizeof(float) * static_cast<std::size_t>(len));
    for (int i = 2; i < 2 + auxOut_; ++i) std::fill_n(out[i], len, 0.0f);

    std::array<StereoBlock, kMaxPairs>& auxIn = auxInBlocks_;
    std::array<StereoBlock, kMaxPairs>& auxOut = auxOutBlocks_;
    for (int j = 0; j < auxIn_ / 2; ++j) {
      // The DSP reads inputs only; the block type is shared with the outputs.
      auxIn[j].set(const_cast<float*>(in[2 + 2 * j]), const_cast<float*>(in[3 + 2 * j]));
      detectSilence(auxIn[j], len);
    }
    for (int j = 0; j < auxOut_ / 2; ++j) auxOut[j].set(out[2 + 2 * j], out[3 + 2 * j]);

    ProcessContext context;
    context.main.set(out[0], out[1]);
    context.setAuxInputs(auxIn.data(), auxIn_ / 2);
    context.auxOutputs = auxOut.data();
    context.frames = len;
    context.bypassed = bypassed_;
    context.seconds = queue_.timing.seconds;
    context.beats = queue_.timing.beats;
    context.beatsPerSecond = queue_.timing.beatsPerSecond;
    context.publish = true;
    context.extraInput = extraInput_;
    context.hostHint = -1.0f;
    detectSilence(context.main, len);  // the outputs hold the input now

    // No DSP sees a NaN or an infinity from the host (a NaN still counts as sound above): kept in
    // a filter's, a delay line's or a feedback path's state, one would make the effect put out
    // NaN until it is reset. The main pair is processed in place; an auxiliary input that holds
    // one is read from a clean copy.
    for (int i = 0; i < 2; ++i) zeroNonFiniteSamples(out[i], len);
    for (int j = 0; j < auxIn_ / 2; ++j)
      for (int side = 0; side < 2; ++side) {
        const int i = 2 + 2 * j + side;
        float*& samples = side == 0 ? auxIn[j].left : auxIn[j].right;
        if (allSamplesFinite(samples, len)) continue;
        float* clean = inScratch_[i].data();
        for (std::int32_t k = 0; k < len; ++k) clean[k] = finiteOrZero(samples[k]);
        samples = clean;
      }

    if (dsp_ == nullptr) return;  // no DSP built yet: the input passes unchanged
    master_->beginBlock(context);
    dsp_->handleEvents(queue_.events.data() + firstEvent, eventCount, queue_.timing);
    dsp_->process(context);
    master_->endBlock(context);
  }

  DspEventQueue& queue_;
  BlockHost& host_;
  const float* const* inputs_;
  float* const* outputs_;
  float sampleRate_;
  std::int32_t frames_;
  bool bypassed_;
  const float* extraInput_;
  int auxIn_ = 0;
  int auxOut_ = 0;
  int declaredIn_ = 2;
  int declaredOut_ = 2;
  MasterDsp* master_ = nullptr;
  Dsp* dsp_ = nullptr;
  std::int32_t cursor_ = 0;
  std::array<float, kMaxSubBlock> zeros_{};
  std::array<const float*, kMaxChannels> in_{};
  std::array<float*, kMaxChannels> out_{};
  std::array<StereoBlock, kMaxPairs> auxInBlocks_{};
  std::array<StereoBlock, kMaxPairs> auxOutBlocks_{};
  std::array<std::array<float, kMaxSubBlock>, kMaxChannels> inScratch_;
  std::array<std::array<float, kMaxSubBlock>, kMaxChannels> outScratch_;
};

// A NaN on either side counts as no difference.
bool positionChanged(double reported, double previous) {
  return !std::isnan(reported) && !std::isnan(previous) && reported != previous;
}

}  // namespace

void processBlock(DspEventQueue& queue, const BlockChannelLayout& layout, BlockHost& host,
                  const DspTiming& hostTiming, const float* const* inputs, float sampleRate,
                  float* const* outputs, std::int32_t frames, bool bypassed, const float* extraInput) {
  const FlushToZeroScope flushToZero;

  if (positionChanged(hostTiming.seconds, queue.hostTiming.seconds)) queue.timing.seconds = hostTiming.seconds;
  if (positionChanged(hostTiming.beats, queue.hostTiming.beats)) queue.timing.beats = hostTiming.beats;
  queue.timing.beatsPerSecond = hostTiming.beatsPerSecond > 0.0 ? hostTiming.beatsPerSecond : 2.0;
  queue.hostTiming = hostTiming;

  host.beginBlock(queue.events.data(), queue.count, frames);
  BlockRun(queue, layout, host, inputs, sampleRate, outputs, std::max(frames, 0), bypassed, extraInput).run();
  host.endBlock();
  queue.count = 0;
}

void SynchronizerBlockHost::beginBlock(const DspEvent* events, std::int32_t count, std::int32_t frames) {
  if (synchronizer_ == nullptr) return;
  if (ChangeBatch* batch = synchronizer_->getChangeBatch()) batch->markProcessed();
  synchronizer_->applyDspEvents(events, count);
  synchronizer_->processQueues(frames);
}

MasterDsp* SynchronizerBlockHost::masterDsp() { return dspModel_ != nullptr ? dspModel_->getMasterDsp() : nullptr; }

void SynchronizerBlockHost::endBlock() {
  if (synchronizer_ != nullptr) synchronizer_->publishDspChanges();
}

void processBlock(DspEventQueue& queue, const PluginDescriptor& descriptor, PluginComponents& components,
                  ModelSynchronizer& synchronizer, const DspTiming& hostTiming, const float* const* inputs,
                  float sampleRate, float* const* outputs, std::int32_t frames, bool bypassed,
                  const float* extraInput) {
  SynchronizerBlockHost host(&synchronizer, components.dspModel.get());
  processBlock(queue, BlockChannelLayout{descriptor.auxInputChannels, descriptor.auxOutputChannels}, host,
               hostTiming, inputs, sampleRate, outputs, frames, bypassed, extraInput);
}

}  // namespace corvessa
