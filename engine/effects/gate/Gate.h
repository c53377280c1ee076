// The Gate ("qngt"): a noise gate on its own input or a side input, with hold, hysteresis
// ("Tolerance"), depth ("Range"), an optional 5 ms look-ahead that costs latency, and an
// inverted mode ("Flip").
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/effects/Followers.h>
#include <corvessa/effects/SideInput.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace corvessa::gate {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qngt");

inline constexpr std::int32_t kModelVersion = 1040;
inline constexpr int kOwnParameters = 11;  // without "GTO"
inline constexpr int kFlatParameterCount = 631;

// Own parameters in model order; "GTO" (11) is the frame's.
enum Own : int {
  Attack,
  Hold,
  Release,
  Threshold,
  Tolerance,
  Range,
  LookAhead,
  Flip,
  CurrentGain,
  CurrentPeak,
  CurrentGate,
  Gto
};

void getGateDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The look-ahead in samples: 5 ms, truncated (220 at 44.1 kHz, 240 at 48 kHz).
std::int32_t lookAheadLength(float rate);

// The attenuation of a closed gate as positive decibels: "0 dB", "6.02 dB", "Inf dB".
template <typename T> class RangeFormatter;
template <>
class RangeFormatter<float> : public NoOffsetParameterFormatter<float> {
 public:
  std::wstring format(float value) const override;
  float parse(const std::wstring& text) const override;
};

// One channel of delay: a power-of-two ring that never reads behind what it was given since it
// was last cleared, so a read L behind the last write is the input delayed by exactly L.
class DelayRing {
 public:
  explicit DelayRing(float maximumDelay) : maximumDelay_(maximumDelay) {}
  // Sizes the ring for the rate (allocating only when the length changes) and empties it.
  void setRate(float rate);
  void clear();
  void write(float x) {
    index_ = (index_ + 1) & mask_;
    if (filled_ < length_) ++filled_;
    buffer_[static_cast<std::size_t>(index_)] = x;
  }
  float read(std::uint32_t delay) const {
    const std::uint32_t d = delay < static_cast<std::uint32_t>(filled_) ? delay : static_cast<std::uint32_t>(filled_);
    return buffer_[static_cast<std::size_t>((static_cast<std::uint32_t>(index_) - d) & static_cast<std::uint32_t>(mask_))];
  }
  std::int32_t length() const { return length_; }

 private:
  float maximumDelay_;
  std::vector<float> buffer_ = std::vector<float>(4, 0.0f);
  std::int32_t length_ = 4;
  std::int32_t mask_ = 3;
  std::int32_t index_ = 3;
  std::int32_t filled_ = 3;
};

class GateEditorModel : public effects::SidechainEditorModel {
 public:
  GateEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter attack;
  FloatParameter hold;
  FloatParameter release;
  FloatParameter threshold;
  FloatParameter tolerance;
  FloatParameter range;
  Parameter<bool, false> lookAhead;
  Parameter<bool, false> flip;
  FloatParameter currentGain;
  FloatParameter currentPeak;
  FloatParameter currentGate;
};

class GateDspModel : public effects::SidechainDspModel {
 public:
  GateDspModel();
};

class GateDsp : public KnotletDsp<GateDspModel> {
 public:
  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override { return 64; }

  float position() const { return position_; }
  bool isOpen() const { return open_; }
  std::int32_t ringLength() const { return left_.length(); }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void onWake() override { range_.rearm(); }
  bool isInputSilent(ProcessContext& context) override;

 private:
  DelayRing left_{0.2f};
  DelayRing right_{0.2f};
  effects::CounterStepBlockRamp range_;
  effects::AttackReleaseFollower level_{0.0f, 0.01f, 0.0001f};
  effects::AttackReleaseFollower peak_{0.0f, 0.05f, 0.0001f};
  float rate_ = 1.0f;
  float position_ = 0.0f;
  float holdTimer_ = std::numeric_limits<float>::max();
  bool open_ = false;
  float peakHoldTimer_ = std::numeric_limits<float>::max();
};

class GateMasterDsp : public KnotletMasterDsp<GateDsp, GateDspModel> {};

// Offers the plug-in host's side input to the "Sidechain" slot and reports the look-ahead as
// latency whenever "Look-ahead" changes (once per change batch).
class GateController : public effects::EffectController<GateEditorModel, GateMasterDsp, GateDsp> {
  using Base = effects::EffectController<GateEditorModel, GateMasterDsp, GateDsp>;

 public:
  GateController(boost::shared_ptr<GateEditorModel> model, HostContext context);
  void updateLatency() override;
};

struct GateUnit {
  using EditorModel = GateEditorModel;
  using DspModel = GateDspModel;
  using Controller = GateController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getGateDescriptor(out, hostKind); }
  static void connectPeers(GateEditorModel& model, const boost::shared_ptr<GateDspModel>& dsp) {
    effects::connectSidechain(model, dsp);
  }
};

// Registers "qngt" (the engine bundle does it when it loads).
bool registerGate();

}  // namespace corvessa::gate
