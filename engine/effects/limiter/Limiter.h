// The Limiter ("qnlt"): a look-ahead peak limiter with input and output gain. The bridge unit
// loads it on its own through VSTPluginMain_qnlt and sets host parameters 1..3 by index, so the
// host order and the normalised mappings below are fixed interfaces.
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/effects/Followers.h>

#include <array>
#include <cstdint>
#include <vector>

namespace corvessa::limiter {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qnlt");

inline constexpr std::int32_t kModelVersion = 1049;
inline constexpr int kOwnParameters = 7;  // without "GTO"
inline constexpr int kFlatParameterCount = 627;

// Own parameters in model order; "GTO" (7) is the frame's.
enum Own : int { InputGain, OutputGain, Threshold, Release, CurrentGain, CurrentPeak, CurrentAttenuation, Gto };

void getLimiterDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The look-ahead window in samples for a rate: 2 ms, at least 1 and at most 1024 samples,
// rounded up to a multiple of 4. The latency is one less.
std::int32_t lookAheadLength(float rate);

namespace detail {
// The largest of the last `length` values pushed (1 ..= capacity), kept as a queue of the values
// that a later one has not yet outgrown: each value enters and leaves once, so a push costs O(1)
// on average however long the window is. Until `length` values have been pushed the window holds
// only those pushed so far.
class WindowMaximum {
 public:
  static constexpr std::int32_t kCapacity = 1024;

  void reset(std::int32_t length) {
    length_ = length < 1 ? 1 : (length > kCapacity ? kCapacity : length);
    head_ = tail_ = 0;
    pushed_ = 0;
  }
  void push(float value) {
    // The ends and the count in locals: the stores into the kept positions then need not be read
    // back as possibly one of them.
    const std::uint32_t pushed = pushed_;
    std::uint32_t head = head_;
    std::uint32_t tail = tail_;
    // The oldest kept value leaves when it falls out of the window (at most one per push).
    if (head != tail && pushed - positions_[head & kMask] >= static_cast<std::uint32_t>(length_)) ++head;
    while (head != tail && values_[(tail - 1) & kMask] <= value) --tail;
    values_[tail & kMask] = value;
    positions_[tail & kMask] = pushed;
    head_ = head;
    tail_ = tail + 1;
    pushed_ = pushed + 1;
  }
  // Only after at least one push.
  float maximum() const { return values_[head_ & kMask]; }
  // The kept values, oldest first: each is the largest of every value pushed after the one before
  // it (the first: of the whole window), so they fall strictly. Positions count the pushes from 0.
  std::int32_t kept() const { return static_cast<std::int32_t>(tail_ - head_); }
  float keptValue(std::int32_t i) const { return values_[(head_ + static_cast<std::uint32_t>(i)) & kMask]; }
  std::uint32_t keptPosition(std::int32_t i) const { return positions_[(head_ + static_cast<std::uint32_t>(i)) & kMask]; }
  std::uint32_t pushed() const { return pushed_; }
  std::int32_t length() const { return length_; }

 private:
  static constexpr std::uint32_t kMask = kCapacity - 1;
  std::int32_t length_ = 1;
  std::uint32_t head_ = 0;
  std::uint32_t tail_ = 0;
  std::uint32_t pushed_ = 0;
  std::array<float, kCapacity> values_{};
  std::array<std::uint32_t, kCapacity> positions_{};
};
}  // namespace detail

class LimiterEditorModel : public effects::EffectEditorModel {
 public:
  LimiterEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter inputGain;
  FloatParameter outputGain;
  FloatParameter threshold;
  FloatParameter release;
  FloatParameter currentGain;
  FloatParameter currentPeak;
  FloatParameter currentAttenuation;
};

class LimiterDspModel : public effects::EffectDspModel {
 public:
  LimiterDspModel();
};

namespace detail {
// What the limiter carries from one block to the next.
struct LimiterState {
  static constexpr std::int32_t kRing = 1024;

  // The rate and the window length it takes; the followers' coefficients follow the rate.
  void setRate(float rate);
  // Empty rings, the attack weights for the window length, no envelope, the ramps jumping to
  // their first targets, the followers at their reset values and the peak hold expired.
  void reset();

  float rate = 1.0f;
  std::int32_t lookAhead = 0;
  float envelope = 0.0f;
  std::int32_t writeIndex = 0;
  std::array<float, kRing> ringLeft{};
  std::array<float, kRing> ringRight{};
  std::array<float, kRing> ringExcess{};
  std::array<float, kRing> attackTable{};
  bool attackFalls = false;  // no weight above the one before it (older positions weigh more)
  effects::BlockRamp preRamp;
  effects::BlockRamp postRamp;
  effects::AttackReleaseFollower levelFollower{0.0f, 0.01f, 0.01f};
  effects::AttackReleaseFollower peakSmoother{0.0f, 0.05f, 0.01f};
  float holdTime = 0.0f;
  // The fast kernel's: the largest excess in the window, 0 where none is above 0 (the ring's last
  // lookAhead entries written since the reset), kept only while one above 0 is in the window;
  // frames since the last excess above 0 (at most lookAhead), and whether the maximum is idle.
  WindowMaximum windowPeak;
  std::int32_t framesSincePositive = 0;
  bool windowQuiet = true;
  // The fast kernel's release fall, 1 - 2^(-1 / (release x rate)), and the release and rate it
  // was worked out for: worked out again only when one of them moves.
  bool fallKnown = false;
  float fallRelease = 0.0f;
  float fallRate = 0.0f;
  float fall = 0.0f;
};

struct LimiterSettings {
  float inputGain = 1.0f;
  float outputGain = 1.0f;
  float threshold = 1.0f;
  float release = 0.023f;  // seconds
};

// One block of `frames` stereo frames, in place. `shownPeak` is the displayed peak going in (the
// meter as last published) and coming out; the level meter is the state's level follower. Returns
// the gain of the block's last frame (1 for an empty block).
float limitBlock(LimiterState& state, const LimiterSettings& settings, float* left, float* right, std::int32_t frames,
                 float& shownPeak);
// The same written plainly, one frame at a time with a scan of the whole window for each: the
// reference the fast kernel above must match sample for sample.
float limitBlockPlain(LimiterState& state, const LimiterSettings& settings, float* left, float* right,
                      std::int32_t frames, float& shownPeak);
}  // namespace detail

class LimiterDsp : public KnotletDsp<LimiterDspModel> {
 public:
  static constexpr int kRing = detail::LimiterState::kRing;

  static std::int32_t latencyFor(float rate) { return lookAheadLength(rate) - 1; }

  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override { return 64; }

  std::int32_t lookAhead() const { return state_.lookAhead; }
  float envelope() const { return state_.envelope; }
  const std::array<float, kRing>& attackTable() const { return state_.attackTable; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void onWake() override;
  bool isInputSilent(ProcessContext& context) override;

 private:
  detail::LimiterState state_;
};

class LimiterMasterDsp : public KnotletMasterDsp<LimiterDsp, LimiterDspModel> {};

using LimiterController = effects::EffectController<LimiterEditorModel, LimiterMasterDsp, LimiterDsp>;

struct LimiterUnit {
  using EditorModel = LimiterEditorModel;
  using DspModel = LimiterDspModel;
  using Controller = LimiterController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getLimiterDescriptor(out, hostKind); }
};

// Registers "qnlt" (the engine bundle does it when it loads).
bool registerLimiter();

namespace detail {
// One contiguous run of the look-ahead window: t[lane] = max(t[lane], E + (excess - E) x weight)
// and f[lane] = max(f[lane], excess) over four lanes. Every form this build and processor have
// (the portable one first); all give the same results, and the DSP uses the last.
using ScanRun = void (*)(float e, const float* excess, const float* weight, std::int32_t run, float* t, float* f);
std::vector<ScanRun> scanForms();
// The same forms computing t alone (f is left alone and may be null), as the DSP uses them.
std::vector<ScanRun> scanTopForms();
}  // namespace detail

}  // namespace corvessa::limiter
