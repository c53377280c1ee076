// One lane of a Braidline voice: a chain of knotlets on a stereo signal (a band, the whole input
// or the band sum), mixed with its latency-aligned dry signal, delayed by its compensation delay
// and shaped by gain, constant-power pan, mute and solo. Audio thread only; nothing allocates
// after construction.
#pragma once

#include <corvessa/lanehost/LinearRamp.h>
#include <corvessa/dsp/KnotletDsp.h>
#include <corvessa/dsp/ProcessContext.h>

#include <array>
#include <cstdint>

namespace corvessa {
class KnotletList;
}

namespace corvessa::braidline {

// What a lane reads of its lane model: the values of its parameters as the audio thread sees them
// this block, the lane's knotlet list, and the place its level meter goes.
class LaneModel {
 public:
  virtual ~LaneModel() = default;
  virtual bool enabled() const = 0;
  virtual float gain() const = 0;  // linear
  virtual float pan() const = 0;   // -1 left .. 1 right
  virtual float mix() const = 0;   // 0 dry .. 1 wet
  virtual bool mute() const = 0;
  virtual bool solo() const = 0;
  virtual std::int32_t latencyCompensationDelay() const = 0;
  virtual KnotletList& knotletList() = 0;
  // Writes "VU Level" (a mean square) and queues it for the editor, once until taken.
  virtual void publishVuLevel(float meanSquare) = 0;
};

class LaneProcessor {
 public:
  static constexpr std::int32_t kMaxBlock = 64;
  static constexpr float kVuHalfLife = 0.1f;

  LaneProcessor();
  LaneProcessor(const LaneProcessor&) = delete;
  LaneProcessor& operator=(const LaneProcessor&) = delete;

  void bind(LaneModel* model, std::int32_t voiceIndex);
  void setSampleRate(float rate);

  // Processes the block's main pair in place. In solo mode only a soloed lane is heard. A
  // transparent lane that is silenced (muted, or not soloed in solo mode) passes its dry signal
  // at unity instead of falling silent: a serial lane, or the only sound of its parallel group.
  void run(ProcessContext& block, bool soloMode, bool transparent = false);
  // For a sleeping voice: the knotlets see silence, the meter decays, the ramps restart.
  void processSilent(ProcessContext& block);
  // Only the lane's delays, for a voice with no band enabled.
  void passThrough(ProcessContext& block);
  // After a run: meter to 0, delays empty, the knotlets' DSPs reset.
  void reset();
  // Follows the chain latency and the compensation delay.
  void updateDelays();
  void handleEvents(const DspEvent* events, std::int32_t count, const DspTiming& timing);
  // How each pan factor is formed: sqrt 2 x cos (or sin) theta x gain (Braidline), or gain first,
  // gain x sqrt 2 x cos theta (Cairnbox). The two products differ in the last bit.
  void setGainLeadsPanFactors(bool on) { gainLeadsPanFactors_ = on; }
  bool gainLeadsPanFactors() const { return gainLeadsPanFactors_; }

  bool hasRun() const { return ran_; }
  // Every knotlet reported silence after the last run (an empty lane does).
  bool isSilent() const { return silent_; }
  // Signal still on its way through one of the lane's delay lines.
  bool delaysHoldSignal() const { return chainLeft_.tail > 0 || compensationLeft_.tail > 0; }
  float vuState() const { return vu_; }
  std::int32_t chainDelay() const { return chainLeft_.delay; }
  std::int32_t compensationDelay() const { return compensationLeft_.delay; }

 private:
  bool gainLeadsPanFactors_ = false;
  // The block passes the pair in place; it stays marked silent only when the left line had no
  // signal left in it before the block.
  static void delayPair(LatencyBuffer& left, LatencyBuffer& right, StereoBlock& block, std::int32_t n);
  static void setDelay(LatencyBuffer& left, LatencyBuffer& right, std::int32_t delay);
  ProcessContext laneBlock(const ProcessContext& block);
  void publish(const ProcessContext& block);

  bool ran_ = true;
  LaneModel* model_ = nullptr;
  float sampleRate_ = 44100.0f;
  float vuHalfLife_ = kVuHalfLife;
  float vuCoefficient_ = 0.0f;
  float vu_ = 0.0f;
  LinearRamp mixRamp_;  // starts at 0.5 and ramps from there
  LinearRamp gainLeftRamp_ = firstUseRamp();
  LinearRamp gainRightRamp_ = firstUseRamp();
  bool silent_ = false;
  std::int32_t voiceIndex_ = 0;
  std::array<float, kMaxBlock> wetLeft_{};
  std::array<float, kMaxBlock> wetRight_{};
  LatencyBuffer chainLeft_, chainRight_;
  LatencyBuffer compensationLeft_, compensationRight_;
};

}  // namespace corvessa::braidline
