#pragma once

#include <corvessa/braidline/BraidlineModels.h>
#include <corvessa/braidline/ParameterTables.h>
#include <corvessa/effects/DataBlock.h>
#include <corvessa/lanehost/LaneHostEditorModel.h>

#include <array>

// The parameter model of a Braidline instance: the lane-host model (see LaneHostEditorModel.h)
// with Braidline's own parameters (the four splits, the speed and the output mode among them), its
// slot tables and the spectrum display block it shares with the DSP side.
namespace corvessa::braidline {

struct BraidlineEditorTraits {
  static constexpr const char* kName = "Braidline";
  static constexpr char kPluginId[5] = "qbrd";
  static constexpr std::int32_t kModelVersion = 1058;
  static constexpr int kOwnParameters = 9;
  static constexpr const wchar_t* kLfoSourceName = L"LFO #";
  using Master = MasterEditorModel;
  // The first version that stores each item.
  struct Versions {
    static constexpr std::int32_t lane(int) { return 0; }
    static constexpr std::int32_t kPitchInput = 1009;
    static constexpr std::int32_t kMacroNames = 1043;
    static constexpr std::int32_t kModulators = 1045;  // their sources, texts, curves and the first 36 automation paths
    static constexpr std::int32_t kCurveReferences = 1047;
    static constexpr std::int32_t kMoreAutomation = 1048;  // automation paths 37 to 64
  };
  static const std::vector<TableEntry>& flatParameterTable() { return parameterSlotTable(); }
  static const std::vector<TableEntry>& hostParameterTable() { return braidline::hostParameterTable(); }
  static const VersionRanges& rangeSet(int set) { return braidline::rangeSet(set); }
};

class BraidlineEditorModel : public lanehost::LaneHostEditorModel<BraidlineEditorTraits> {
 public:
  BraidlineEditorModel(const PluginDescriptor& descriptor, HostContext context);
  ~BraidlineEditorModel() override;

  void connectChildren() override;
  ParameterBase* rawParameter(int i) override;

  // The editor-side display block the factory shares with the DSP side (never stored).
  using DisplayBlock = DataBlock<float, 2048>;
  void setDisplayBlock(boost::shared_ptr<DisplayBlock> block) { displayBlock_ = std::move(block); }
  const boost::shared_ptr<DisplayBlock>& displayBlock() const { return displayBlockEntry_; }

  IntParameter focusedVoice;
  std::array<FloatParameter, 4> splitFrequency;
  FloatParameter dspLatency;
  FloatParameter speed;
  Parameter<BraidlineConstants::OutputMode> outputMode;

 private:
  boost::shared_ptr<DisplayBlock> displayBlock_;
  boost::shared_ptr<DisplayBlock> displayBlockEntry_;
};

}  // namespace corvessa::braidline
