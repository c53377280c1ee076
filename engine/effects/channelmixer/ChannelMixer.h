// Channel Mixer ("qncm"): left out = a x left + b x right, right out = c x left + d x right, the
// four gains from -1 to 1 gliding across a block when they change. A fresh model has all four at
// 0 (silence); the factory default preset sets the identity.
#pragma once

#include <corvessa/effects/EffectUnit.h>

#include <array>
#include <cstdint>
#include <string>

namespace corvessa::matrix {

inline constexpr std::int32_t kModelVersion = 1002;
inline constexpr int kFlatParameterCount = 624;

enum Own : int { LeftToLeft, RightToLeft, LeftToRight, RightToRight, Gto };
inline constexpr int kOwnParameters = Gto;

void getMatrixDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class MatrixEditorModel : public effects::EffectEditorModel {
 public:
  MatrixEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter leftToLeft;
  FloatParameter rightToLeft;
  FloatParameter leftToRight;
  FloatParameter rightToRight;
};

class MatrixDspModel : public effects::EffectDspModel {
 public:
  MatrixDspModel();
};

class MatrixDsp : public KnotletDsp<MatrixDspModel> {
 public:
  void setSampleRate(float rate) override;
  const std::array<float, 4>& coefficients() const { return coefficients_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;

 private:
  float rate_ = 1.0f;
  alignas(16) std::array<float, 4> coefficients_{};
  bool jump_ = true;
};

class MatrixMasterDsp : public KnotletMasterDsp<MatrixDsp, MatrixDspModel> {};

using MatrixController = effects::EffectController<MatrixEditorModel, MatrixMasterDsp, MatrixDsp>;

struct MatrixUnit {
  using EditorModel = MatrixEditorModel;
  using DspModel = MatrixDspModel;
  using Controller = MatrixController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getMatrixDescriptor(out, hostKind); }
};

bool registerMatrix();

// The factory default program "qncm/defaultpreset.fxp": the identity ("L to L" and "R to R" 1,
// the others 0) as the engine's own preset writer stores it, behind the program file header.
std::string defaultPresetFile();

}  // namespace corvessa::matrix
