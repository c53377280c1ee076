// The routine every plug-in wrapper hands its host audio blocks to: sub-blocks of at most 64
// samples cut at note events, parameter changes between sub-blocks, a running transport, and
// flush-to-zero for the length of the call.
#pragma once

#include <corvessa/dsp/Dsp.h>
#include <corvessa/dsp/ProcessContext.h>

#include <cstdint>

namespace corvessa {

struct PluginComponents;
struct PluginDescriptor;
class DspModel;
class ModelSynchronizer;

constexpr std::int32_t kMaxSubBlock = 64;
constexpr std::int32_t kMaxAuxChannels = 14;

// What the driver needs of the instance around its DSP. An interface, not the frame's parts
// themselves, so that the driver depends on these four steps alone and runs (and is tested)
// without a whole plug-in around it. The plug-in frame implements it over the model
// synchroniser and the DSP model:
// - beginBlock: the change batch's block-start capture, MIDI-bound controllers from the block's
//   events, and the queued editor-side changes;
// - masterDsp: the DSP model's current master DSP, or null;
// - processParameterChanges: the master DSP's model applies the timed changes due within
//   `frames` samples and advances its clock (what the default does);
// - endBlock: publishes the DSP-side changes.
class BlockHost {
 public:
  virtual ~BlockHost() = default;
  virtual void beginBlock(const DspEvent* events, std::int32_t count, std::int32_t frames) = 0;
  virtual MasterDsp* masterDsp() = 0;
  virtual void processParameterChanges(MasterDsp& master, std::int32_t frames);
  virtual void endBlock() = 0;
};

// The descriptor's auxiliary channel counts beyond the main pair (each at most 14).
struct BlockChannelLayout {
  std::int32_t auxInputs = 0;
  std::int32_t auxOutputs = 0;
};

// Runs one host block. Inputs hold 2 + auxInputs channel pointers and outputs 2 + auxOutputs;
// entries may be null, and an input may share memory with an output. A null outputs array (or
// first output) skips the audio work but still runs parameter changes and the transport. The
// flush-to-zero bit is restored on every way out, also when the DSP throws.
void processBlock(DspEventQueue& queue, const BlockChannelLayout& layout, BlockHost& host,
                  const DspTiming& hostTiming, const float* const* inputs, float sampleRate,
                  float* const* outputs, std::int32_t frames, bool bypassed, const float* extraInput);

// The frame's block host: the synchroniser's steps around the block over the DSP model's master
// DSP. Either pointer may be null; then its steps do nothing.
class SynchronizerBlockHost final : public BlockHost {
 public:
  SynchronizerBlockHost(ModelSynchronizer* synchronizer, DspModel* dspModel)
      : synchronizer_(synchronizer), dspModel_(dspModel) {}
  void beginBlock(const DspEvent* events, std::int32_t count, std::int32_t frames) override;
  MasterDsp* masterDsp() override;
  void endBlock() override;

 private:
  ModelSynchronizer* synchronizer_;
  DspModel* dspModel_;
};

// The same over a whole plug-in instance: the descriptor's auxiliary channel counts, the
// components' DSP model and the instance's model synchroniser.
void processBlock(DspEventQueue& queue, const PluginDescriptor& descriptor, PluginComponents& components,
                  ModelSynchronizer& synchronizer, const DspTiming& hostTiming, const float* const* inputs,
                  float sampleRate, float* const* outputs, std::int32_t frames, bool bypassed,
                  const float* extraInput);

// Sets the processor's flush-to-zero bit for its lifetime and puts it back afterwards, leaving
// the register's other bits as the code in between left them.
class FlushToZeroScope {
 public:
  FlushToZeroScope();
  ~FlushToZeroScope();
  FlushToZeroScope(const FlushToZeroScope&) = delete;
  FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

  // The flush-to-zero bit of the calling thread (false where the processor has none).
  static bool isFlushToZeroOn();

 private:
  bool wasOn_;
};

}  // namespace corvessa
