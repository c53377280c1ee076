// Reverser ("qnrr"): cuts the audio into consecutive sections and plays each one backwards while
// the next is recorded, with an equal-power crossfade at each boundary and a dry/wet mix. The
// section is a time or a number of tempo steps aligned to the host's song position.
#pragma once

#include <corvessa/dsp/DelayLines.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/modulation/ModulationConstants.h>

#include <cstdint>

namespace corvessa::reverser {

inline constexpr std::int32_t kModelVersion = 1044;
// The longest section the time mode offers; sync sections are held to it as well, since the heads
// read up to four sections back in the 20 s ring.
inline constexpr double kMaxSectionSeconds = 5.0;

struct ReverserConstants {
  enum class SyncMode : std::int32_t { Milliseconds = 0, Sync = 1, Count };
  // Kept only so the processing records number like the editor's slots; nothing reads it.
  enum class ReSyncDenominator : std::int32_t { D0, D1, D2, D3, D4, D5, D6, D7, Count };
};

enum Own : int { DelayTime, DelaySteps, Denominator, SyncModeParameter, Mix, Crossfade, RetiredDenominator, Gto };
inline constexpr int kOwnParameters = Gto;

void getReverserDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The ring distance a head `count` samples into its section reads at (1 = the newest sample). A
// head further back than the ring holds stops at the oldest place written since the last reset;
// once the ring is full that place wraps round onto the newest sample.
std::int32_t headDistance(std::int32_t count, const DelayBuffer& ring);

// The section length in samples for the given settings and tempo (quarter notes per second).
double sectionLength(std::int32_t mode, float seconds, std::int32_t steps, std::int32_t denominator, double tempo,
                     float sampleRate);

class ReverserEditorModel : public effects::EffectEditorModel {
 public:
  ReverserEditorModel(const PluginDescriptor& descriptor, HostContext context);

  // Slot 6 is empty (a retired record); the frame reaches its state position as own parameter 8.

  FloatParameter delayTime;
  IntParameter delaySteps;
  Parameter<RateConstants::SyncDenominator, true> denominator;
  Parameter<ReverserConstants::SyncMode, true> syncMode;
  FloatParameter mix;
  FloatParameter crossfade;
};

class ReverserDspModel : public effects::EffectDspModel {
 public:
  ReverserDspModel();
};

class ReverserDsp : public KnotletDsp<ReverserDspModel> {
 public:
  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double beatsPerSecond) override;

  // For tests.
  double sectionProgress() const { return progress_; }
  std::int32_t currentCount() const { return current_; }
  std::int32_t ringLength() const { return ring_.length; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void onWake() override;

 private:
  struct Smoother {
    float start = 0.0f, target = 0.0f, current = 0.0f, step = 0.0f, counter = 0.0f;
    bool restart = true;
    void next(float p, std::int32_t n);
    float advance() {
      counter += 1.0f;
      current = start + (target - start) * step * counter;
      return current;
    }
  };

  double modelSection(double tempo) const;

  float rate_ = 1.0f;
  DelayBuffer ring_{20.0f};
  Smoother mix_;
  Smoother crossfade_;
  double progress_ = 1.0;
  std::int32_t current_ = -1;
  std::int32_t previous_ = -1;
};

class ReverserMasterDsp : public KnotletMasterDsp<ReverserDsp, ReverserDspModel> {};

using ReverserController = effects::EffectController<ReverserEditorModel, ReverserMasterDsp, ReverserDsp>;

struct ReverserUnit {
  using EditorModel = ReverserEditorModel;
  using DspModel = ReverserDspModel;
  using Controller = ReverserController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getReverserDescriptor(out, hostKind); }
};

bool registerReverser();

}  // namespace corvessa::reverser
