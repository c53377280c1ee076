#pragma once

#include <corvessa/lanehost/LaneHostModels.h>
#include <corvessa/braidline/ParameterTables.h>
#include <corvessa/effects/DataBlock.h>
#include <corvessa/lanehost/LaneHostEditorModel.h>
#include <corvessa/lanehost/ParameterOwnerTable.h>

#include <array>

// The parameter model of a Braidline instance: the lane-host model (see LaneHostEditorModel.h)
// with Braidline's own parameters (the four splits, the speed and the output mode among them), its
// slot tables and the spectrum display block it shares with the DSP side.
namespace corvessa::braidline {

struct BraidlineEditorTraits {
  using Master = MasterEditorModel;
  static constexpr std::int32_t kModelVersion = 1058;
  static constexpr int kOwnParameters = 9;
  // Every lane is stored by every version.
  static constexpr lanehost::LaneHostEditorDescription kHost{
      "Braidline", "qbrd", L"LFO #", &parameterSlotTable, &braidline::hostParameterTable, &braidline::rangeSet,
      7, 0, 1009, 1043, 1045, 1047, 1048};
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
  int extraStateItemCount() const override { return 1; }

  IntParameter focusedVoice;
  std::array<FloatParameter, 4> splitFrequency;
  FloatParameter dspLatency;
  FloatParameter speed;
  Parameter<BraidlineConstants::OutputMode> outputMode;

 private:
  boost::shared_ptr<DisplayBlock> displayBlock_;
  boost::shared_ptr<DisplayBlock> displayBlockEntry_;
};

// The owner table of Braidline's parameters (see ParameterOwnerTable.h).
inline std::span<const std::int32_t> buildParameterOwnerTable(BraidlineEditorModel& model) {
  return lanehost::parameterOwnerTable(model);
}

}  // namespace corvessa::braidline
