// The DSP templates every knotlet type builds on: begin/end calls for nested knotlets, per-block
// parameter refresh, a latency-compensated dry path while disabled, and sleep on silence.
#pragma once

#include <corvessa/dsp/Dsp.h>
#include <corvessa/model/StandardDspModels.h>
#include <corvessa/runtime/DspModel.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace corvessa {

// How the templates read a knotlet's DSP model: the Defaults values "Enabled" (bit 0), the first
// "Locked" (the one a too-new state sets) and "Latency", the modulation pass for a voice, and the
// model's own begin-block hook. A model type that refreshes its values its own way provides
// updateKnotletParameters (context, voiceIndex); one with a begin-block hook provides
// beginBlock (context).
template <class XDspModel>
struct KnotletModelTraits {
  static XDspModel* cast(DspModel* model) { return static_cast<XDspModel*>(model); }
  static std::int32_t defaultsValue(XDspModel& m, int position) {
    return m.getDefaults().getParameter(position).value.asInt();
  }
  static bool enabled(XDspModel& m) { return (defaultsValue(m, DefaultsDspModel::Enabled) & 1) != 0; }
  static bool locked(XDspModel& m) { return defaultsValue(m, DefaultsDspModel::LockedLevel0) != 0; }
  static std::int32_t latency(XDspModel& m) { return defaultsValue(m, DefaultsDspModel::Latency); }
  static void updateParameters(XDspModel& m, const ProcessContext& c, std::int32_t voiceIndex) {
    if constexpr (requires { m.updateKnotletParameters(c, voiceIndex); }) {
      m.updateKnotletParameters(c, voiceIndex);
    } else {
      // A host's modulation of this knotlet arrives with the context.
      const ExternalModulation external{c.hostModulation, c.hostModulationStart};
      m.applyAllModulation(&external, nullptr);
    }
  }
  static void beginBlock(XDspModel& m, const ProcessContext& c) {
    if constexpr (requires { m.beginBlock(c); }) m.beginBlock(c);
  }
};

// A delay ring for one channel of the dry path, allocated once.
struct LatencyBuffer {
  static constexpr std::int32_t kMaxBlock = 64;
  static constexpr std::int32_t kCapacity = 10240;
  static constexpr std::int32_t kMaxDelay = kCapacity - 2 * kMaxBlock;  // 10112
  static constexpr std::int32_t kFilledLimit = 0x3FFFFFFF;

  std::int32_t maxBlock = kMaxBlock;
  std::int32_t capacity = kCapacity;
  std::int32_t delay = 0;
  std::int32_t writePos = 0;
  std::int32_t filled = 0;  // samples written since the ring was last emptied
  std::int32_t tail = 0;    // dry samples still to come out after the input fell silent
  std::vector<float> buffer = std::vector<float>(kCapacity, 0.0f);

  // Writes n samples without reading.
  void write(const float* src, std::int32_t n);
  void addFilled(std::int32_t n) { filled = filled >= kFilledLimit - n ? kFilledLimit : filled + n; }
  // dst = src delayed by `delay` samples (zeros before the ring has filled); bypassed when the
  // delay is 0 or the silent input has fully come out.
  void process(float* dst, const float* src, std::int32_t n, bool inputSilent);
};

template <class XDsp, class XDspModel>
class KnotletMasterDsp : public MasterDsp {
 public:
  ~KnotletMasterDsp() override {
    while (!dsps_.empty()) dsps_.pop_back();  // last to first
  }

  std::int32_t count() const override { return static_cast<std::int32_t>(dsps_.size()); }
  Dsp* dsp(std::int32_t i) override { return dsps_[static_cast<std::size_t>(i)].get(); }
  XDsp* voice(std::int32_t i) { return dsps_[static_cast<std::size_t>(i)].get(); }

  void beginBlock(ProcessContext& context) override {
    if (model_ != nullptr) KnotletModelTraits<XDspModel>::beginBlock(*typedModel(), context);
    beginNestedKnotlets(context);
  }

  // Creation by the controller: the voice gets the rate and the next voice index.
  XDsp& addVoice(std::unique_ptr<XDsp> dsp, float sampleRate) {
    dsp->setSampleRate(sampleRate);
    dsp->setVoiceIndex(count());
    dsps_.push_back(std::move(dsp));
    return *dsps_.back();
  }

  XDspModel* typedModel() const { return KnotletModelTraits<XDspModel>::cast(model_); }

 private:
  std::vector<std::unique_ptr<XDsp>> dsps_;
};

template <class XDspModel>
class KnotletDsp : public Dsp {
 public:
  using Traits = KnotletModelTraits<XDspModel>;

  void reset() override { resetKnotlet(); }
  void process(ProcessContext& context) override;
  bool isSleeping() const override { return sleeping_; }

  std::int32_t voiceIndex() const { return voiceIndex_; }
  void setVoiceIndex(std::int32_t i) { voiceIndex_ = i; }
  XDspModel* model() const { return dspModel() != nullptr ? Traits::cast(dspModel()) : nullptr; }
  std::int32_t silentCount() const { return silentCount_; }
  const LatencyBuffer& dryDelay(int channel) const { return channel == 0 ? dryDelayLeft_ : dryDelayRight_; }

 protected:
  // Brings the model's modulated values up to date for this sub-block and voice.
  virtual void updateParameters(ProcessContext& context) {
    if (XDspModel* m = model()) Traits::updateParameters(*m, context, voiceIndex_);
  }
  virtual void processSilent(ProcessContext&) {}
  virtual void processAudio(ProcessContext&) {}
  virtual void resetState() = 0;
  virtual void onSleep() {}
  virtual void onWake() {}
  virtual bool isInputSilent(ProcessContext& context) { return context.main.silent; }

 private:
  void resetKnotlet();
  void writeDryRings(const ProcessContext& context, std::int32_t n);
  void runCore(ProcessContext& context, std::int32_t n, std::int32_t latency);

  bool wasEnabled_ = true;
  bool firstBlock_ = true;
  LatencyBuffer dryDelayLeft_;
  LatencyBuffer dryDelayRight_;
  std::int32_t silentCount_ = 0;
  bool sleeping_ = false;
  std::int32_t voiceIndex_ = -1;
};

template <class XDspModel>
void KnotletDsp<XDspModel>::resetKnotlet() {
  sleeping_ = false;
  silentCount_ = std::numeric_limits<std::int32_t>::max();  // a silent input may sleep at once
  wasEnabled_ = true;
  firstBlock_ = true;
  for (LatencyBuffer* ring : {&dryDelayLeft_, &dryDelayRight_}) ring->filled = ring->tail = 0;
  resetState();
}

template <class XDspModel>
void KnotletDsp<XDspModel>::writeDryRings(const ProcessContext& context, std::int32_t n) {
  const float* inputs[2] = {context.main.left, context.main.right};
  LatencyBuffer* rings[2] = {&dryDelayLeft_, &dryDelayRight_};
  for (int c = 0; c < 2; ++c) {
    LatencyBuffer& ring = *rings[c];
    if (ring.delay == 0) {
      ring.filled = ring.tail = 0;
      continue;
    }
    ring.write(inputs[c], n);
    ring.tail = ring.delay;
    ring.addFilled(n);
  }
}

template <class XDspModel>
void KnotletDsp<XDspModel>::runCore(ProcessContext& context, std::int32_t n, std::int32_t latency) {
  if (isInputSilent(context)) {
    if (sleeping_) {
      processSilent(context);
      return;
    }
    const std::int32_t tail = tailSamples(context.beatsPerSecond);
    if (tail >= 0 && static_cast<std::int64_t>(silentCount_) > static_cast<std::int64_t>(tail) + latency) {
      sleeping_ = true;
      onSleep();
      processSilent(context);
      return;
    }
    const std::int64_t counted = static_cast<std::int64_t>(silentCount_) + n;
    silentCount_ = counted > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                      : static_cast<std::int32_t>(counted);
  } else {
    silentCount_ = 0;
  }
  if (sleeping_) onWake();
  sleeping_ = false;
  processAudio(context);
}

template <class XDspModel>
void KnotletDsp<XDspModel>::process(ProcessContext& context) {
  const std::int32_t n = context.frames;
  XDspModel* m = model();

  std::int32_t latency = m != nullptr ? Traits::latency(*m) : 0;
  if (latency < 0) latency = 0;
  const std::int32_t d = latency < LatencyBuffer::kMaxDelay ? latency : LatencyBuffer::kMaxDelay;
  for (LatencyBuffer* ring : {&dryDelayLeft_, &dryDelayRight_}) {
    if (d == ring->delay) continue;
    ring->delay = d;
    if (d > 0) ring->writePos = ring->filled = ring->tail = 0;
  }

  updateParameters(context);

  const bool enabled = !context.bypassed && (m == nullptr || (Traits::enabled(*m) && !Traits::locked(*m)));
  if (firstBlock_) {
    firstBlock_ = false;
    wasEnabled_ = enabled;
  }

  if (enabled) {
    if (!wasEnabled_) resetKnotlet();  // just switched on
    writeDryRings(context, n);
    runCore(context, n, latency);
    wasEnabled_ = true;
  } else if (!wasEnabled_) {
    // Disabled: the dry signal, delayed by the latency the knotlet reports while enabled.
    dryDelayLeft_.process(context.main.left, context.main.left, n, false);
    dryDelayRight_.process(context.main.right, context.main.right, n, false);
  } else {
    // Just switched off: one more processed sub-block, then a fresh state.
    writeDryRings(context, n);
    runCore(context, n, latency);
    resetKnotlet();
    wasEnabled_ = false;
  }

  if (context.main.silent) {
    if (detectSilence(context.main, n)) {
      if (!enabled) sleeping_ = true;
      return;
    }
  }
  silentCount_ = 0;
  // A disabled knotlet passes its dry signal on: once that sounds again it no longer sleeps, so
  // that no host takes its output for silence.
  if (!enabled && sleeping_) {
    StereoBlock output = context.main;
    if (!detectSilence(output, n)) sleeping_ = false;
  }
}

}  // namespace corvessa
