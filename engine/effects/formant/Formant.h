// The Formant Filter ("qnvf"): two resonant sections at the formant frequencies X and Y with one
// Q. The lower section is a peak ("Lows" on) or a resonant high pass, the upper one a peak
// ("Highs" on) or a resonant low pass; a peak rises to Q at its centre, the height the resonant
// passes reach at their corners. Direct form I in double precision, designed once per block.
#pragma once

#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/effects/EffectUnit.h>

#include <array>
#include <cstdint>

namespace corvessa::vocalfilter {

inline constexpr std::int32_t kModelVersion = 1048;
inline constexpr int kFlatParameterCount = 627;

// Own parameters in model order. Positions 5 and 6 hold no parameter ("GTO" stays at 7).
enum Own : int { X, Y, Q, Lows, Highs, EmptyA, EmptyB, Gto };
inline constexpr int kOwnParameters = Gto;  // without "GTO"

void getVocalFilterDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The vowels the editor labels its X/Y plane with: first and second formant in Hz.
struct VowelFormant {
  const wchar_t* vowel;
  float first;
  float second;
};
extern const std::array<VowelFormant, 14> vowelFormantTable;

class VocalFilterEditorModel : public effects::EffectEditorModel {
 public:
  VocalFilterEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter x;
  FloatParameter y;
  FloatParameter q;
  BoolParameter lows;
  BoolParameter highs;
  // Own positions 5 and 6 hold no parameter.
};

class VocalFilterDspModel : public effects::EffectDspModel {
 public:
  VocalFilterDspModel();
};

// The two sections' coefficients for one block: lower then upper.
struct FormantSections {
  BiquadSection lower;
  BiquadSection upper;
};
FormantSections designFormantSections(float x, float y, float q, bool lows, bool highs, float sampleRate);

class VocalFilterDsp : public KnotletDsp<VocalFilterDspModel> {
 public:
  VocalFilterDsp() { resetState(); }

  void setSampleRate(float rate) override { rate_ = rate; }
  std::int32_t tailSamples(double) override { return 64; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;

 private:
  struct History {
    double x1[2], x2[2], y1[2], y2[2];
  };
  float rate_ = 44100.0f;
  History lower_{};
  History upper_{};
};

class VocalFilterMasterDsp : public KnotletMasterDsp<VocalFilterDsp, VocalFilterDspModel> {};

using VocalFilterController = effects::EffectController<VocalFilterEditorModel, VocalFilterMasterDsp, VocalFilterDsp>;

struct VocalFilterUnit {
  using EditorModel = VocalFilterEditorModel;
  using DspModel = VocalFilterDspModel;
  using Controller = VocalFilterController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getVocalFilterDescriptor(out, hostKind); }
};

bool registerVocalFilter();

}  // namespace corvessa::vocalfilter
