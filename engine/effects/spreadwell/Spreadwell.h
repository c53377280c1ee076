// Spreadwell ("qspw"): up to 32 identical second-order all-pass stages at one frequency. It
// smears the phase around "Frequency" and leaves the magnitude flat; "Pinch" is the Q of every
// stage and "Amount" the number of stages, whose changes cross-fade over one block. A plug-in of
// its own (host kind 0) keeps a bank of eight programs and reads the older stand-alone chunks.
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/effects/DataBlock.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/runtime/DataStream.h>

#include <array>
#include <cstdint>
#include <istream>
#include <string>

namespace corvessa::spreadwell {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qspw");

inline constexpr std::int32_t kModelVersion = 1051;
inline constexpr int kFlatParameterCount = 624;
inline constexpr int kPrograms = 8;
inline constexpr int kMaxStages = 32;

enum Own : int { Amount, Frequency, Pinch, PleaseIgnore, Gto };
inline constexpr int kOwnParameters = Gto;  // without "GTO"

// What the editor draws: the output's (left + right) / 2 as a stream, and 2048-sample excerpts of
// the input and the output (left + right).
using DisplayStream = DataStream<float, 65536>;
using DisplayBlock = DataBlock<float, 2048>;

struct DisplayPeers {
  boost::shared_ptr<DisplayStream> output;
  boost::shared_ptr<DisplayBlock> inputBlock;
  boost::shared_ptr<DisplayBlock> outputBlock;
};

void getSpreadwellDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The oldest chunks (format 1000) stored "Amount" on a power curve: x gave round(32^x) stages.
float legacyAmount(float stored);

class SpreadwellEditorModel : public effects::EffectEditorModel {
 public:
  SpreadwellEditorModel(const PluginDescriptor& descriptor, HostContext context);

  IntParameter amount;
  FloatParameter frequency;
  FloatParameter pinch;
  BoolParameter pleaseIgnore;
  DisplayPeers display;
  // The input block and the output block, in that order.
  int extraStateItemCount() const override { return 2; }

 protected:
  // The display blocks follow the parameters in a state when their level asks for it (never, as
  // they are built: level 0 and no version ranges).
  void writeExtraStateItems(StateReadContext& context) override;
  void readExtraStateItems(StateReadContext& context) override;
};

class SpreadwellDspModel : public effects::EffectDspModel {
 public:
  SpreadwellDspModel();
  DisplayPeers display;
};

class SpreadwellDsp : public KnotletDsp<SpreadwellDspModel> {
 public:
  SpreadwellDsp() { resetState(); }

  // A change of less than 0.001 Hz keeps the stages running.
  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override { return 64; }

  // The last block's input and output when this voice processed it (for the master's displays).
  bool displayed() const { return displayed_; }
  void clearDisplayed() { displayed_ = false; }
  const std::array<float, 64>& inputLeft() const { return in_[0]; }
  const std::array<float, 64>& inputRight() const { return in_[1]; }
  const std::array<float, 64>& outputLeft() const { return out_[0]; }
  const std::array<float, 64>& outputRight() const { return out_[1]; }
  std::int32_t previousStages() const { return previous_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void onWake() override { previous_ = -1; }

 private:
  struct Lanes {
    double l, r;
  };
  void runStage(int stage, const SvfCoefficients& c, float (*work)[2], std::int32_t n);

  float rate_ = 0.0f;
  std::int32_t previous_ = -1;
  std::array<Lanes, kMaxStages> s1_{};
  std::array<Lanes, kMaxStages> s2_{};
  std::array<float, 64> in_[2]{};
  std::array<float, 64> out_[2]{};
  bool displayed_ = false;
};

class SpreadwellMasterDsp : public KnotletMasterDsp<SpreadwellDsp, SpreadwellDspModel> {
 public:
  void beginBlock(ProcessContext& context) override;
  void endBlock(ProcessContext& context) override;

 private:
  // Each channel is summed over the voices on its own; a display block takes left + right of
  // the sums.
  std::array<float, 64> inputLeft_{}, inputRight_{}, outputLeft_{}, outputRight_{}, outputMid_{};
  std::array<float, 64> inputSum_{}, outputSum_{};
};

using SpreadwellBaseController = effects::EffectController<SpreadwellEditorModel, SpreadwellMasterDsp, SpreadwellDsp>;

// Adds, for a plug-in of its own (host kind 0), a bank of eight programs and the older chunk
// formats 1000 to 1002. Inside a host it is the base controller with one program.
class SpreadwellController : public SpreadwellBaseController {
 public:
  SpreadwellController(boost::shared_ptr<SpreadwellEditorModel> model, HostContext context);

  std::int32_t getProgramCount() override;
  void setProgram(std::int32_t index) override;
  std::int32_t getProgram() override { return current_; }
  void readState(const StateReadContext& context, bool loadFlag) override;
  void writeState(const StateReadContext& context) override;

  void saveProgram(std::int32_t i);
  void loadProgram(std::int32_t i);
  const std::string& program(std::int32_t i) const { return bank_[static_cast<std::size_t>(i)]; }

 private:
  // One legacy parameter block; false when the stream ended inside it.
  // One legacy parameter block. In a bank, values beyond the third are passed over so that the
  // next program record is read from its own bytes; a single program reads only what it uses.
  bool readLegacyParameters(std::istream& in, std::int32_t format, bool inBank);
  std::int32_t hostKind_;
  std::array<std::string, kPrograms> bank_;
  std::int32_t current_ = 0;
};

struct SpreadwellUnit {
  using EditorModel = SpreadwellEditorModel;
  using DspModel = SpreadwellDspModel;
  using Controller = SpreadwellController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getSpreadwellDescriptor(out, hostKind); }
  static void connectPeers(SpreadwellEditorModel& model, const boost::shared_ptr<SpreadwellDspModel>& dsp);
};

bool registerSpreadwell();

}  // namespace corvessa::spreadwell
