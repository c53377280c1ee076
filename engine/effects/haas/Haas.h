// Haas ("qnha"): one channel delayed by 0.1 to 100 ms, the other left dry. Both channels run
// through a line of their own; the choice of channel is a crossfade between dry and delayed, so a
// switch moves the delay across without refilling a line. Delay changes glide over 50 ms.
#pragma once

#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>

#include <cstdint>
#include <vector>

namespace corvessa::haas {

inline constexpr std::int32_t kModelVersion = 1048;
inline constexpr int kFlatParameterCount = 621;

enum Own : int { Channel, Delay, Gto };
inline constexpr int kOwnParameters = Gto;

void getHaasDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class HaasEditorModel : public effects::EffectEditorModel {
 public:
  HaasEditorModel(const PluginDescriptor& descriptor, HostContext context);

  IntParameter channel;
  FloatParameter delay;
};

class HaasDspModel : public effects::EffectDspModel {
 public:
  HaasDspModel();
};

// A power-of-two ring of floats read at whole-sample delays. Reads never reach further back
// than what was written (or cleared) since the last clear, so clearing costs a few floats.
class MonoDelayLine {
 public:
  explicit MonoDelayLine(float maxTime) : maxTime_(maxTime) {}

  // Sizes the ring for the rate (reallocating only when the size changes) and clears it.
  void setSampleRate(float rate);
  void clear();
  void write(float s) {
    writeIndex_ = (writeIndex_ + 1) & mask_;
    if (filled_ < size_) ++filled_;
    if (writeIndex_ < 3) buffer_[static_cast<std::size_t>(size_ + writeIndex_)] = s;
    buffer_[static_cast<std::size_t>(writeIndex_)] = s;
  }
  // d = 0 is the sample written last.
  float read(std::int32_t d) const {
    return buffer_[static_cast<std::size_t>((writeIndex_ - (d < filled_ ? d : filled_)) & mask_)];
  }

  float sampleRate() const { return sampleRate_; }
  std::int32_t size() const { return size_; }
  const float* data() const { return buffer_.data(); }

 private:
  float maxTime_;
  float sampleRate_ = 0.0f;
  std::int32_t size_ = 0;
  std::int32_t mask_ = 0;
  std::vector<float> buffer_;
  std::int32_t writeIndex_ = 0;
  std::int32_t filled_ = 0;
};

class HaasDsp : public KnotletDsp<HaasDspModel> {
 public:
  HaasDsp();

  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double beatsPerSecond) override;

  const MonoDelayLine& line(int channel) const { return channel == 0 ? leftLine_ : rightLine_; }
  float glidedDelay() const { return glidedDelay_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void onWake() override;

 private:
  float sampleRate_ = 1.0f;
  bool glideJump_ = true;
  float glideStart_ = 0.0f;
  float glideLastTarget_ = 0.0f;
  float glidedDelay_ = 0.0f;
  float glideProgress_ = 0.0f;
  float glideTime_ = 0.05f;
  effects::ParameterBlockRamp delayRamp_;
  effects::ParameterBlockRamp channelRamp_;
  MonoDelayLine leftLine_{0.1f};
  MonoDelayLine rightLine_{0.1f};
};

class HaasMasterDsp : public KnotletMasterDsp<HaasDsp, HaasDspModel> {};

using HaasController = effects::EffectController<HaasEditorModel, HaasMasterDsp, HaasDsp>;

struct HaasUnit {
  using EditorModel = HaasEditorModel;
  using DspModel = HaasDspModel;
  using Controller = HaasController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getHaasDescriptor(out, hostKind); }
};

bool registerHaas();

}  // namespace corvessa::haas
