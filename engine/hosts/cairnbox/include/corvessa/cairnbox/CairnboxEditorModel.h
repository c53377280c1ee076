#pragma once

#include <corvessa/lanehost/ParameterTables.h>
#include <corvessa/cairnbox/CairnboxModels.h>
#include <corvessa/lanehost/LaneHostEditorModel.h>

#include <array>

// The parameter model of a Cairnbox instance: the lane-host model (see LaneHostEditorModel.h),
// whose seven lanes run in sequence or, joined by six routing switches, in parallel groups; with
// Cairnbox's own parameters, its tables and a master section with a time offset of its own.
namespace corvessa::cairnbox {

namespace layout = braidline::layout;

// The fixed tables: flattened positions (with their range sets) and host indices.
const std::vector<braidline::TableEntry>& flatParameterTable();
const std::vector<braidline::TableEntry>& hostParameterTable();
// Range set n of the flattened table (0: never stored).
const VersionRanges& rangeSet(int set);

struct CairnboxEditorTraits {
  // Lanes 5 to 7 joined the state with version 1039.
  static constexpr lanehost::LaneHostEditorDescription kHost{"Cairnbox", "qcrn", L"LFO", &cairnbox::flatParameterTable,
                                                             &cairnbox::hostParameterTable, &cairnbox::rangeSet,
                                                             4, 1039, 1003, 1037, 1039, 1041, 1042};
  static constexpr int kOwnParameters = 10;
  static constexpr std::int32_t kModelVersion = 1051;
  using Master = MasterEditorModel;
};

class CairnboxEditorModel : public lanehost::LaneHostEditorModel<CairnboxEditorTraits> {
 public:
  static constexpr int kRoutings = kLanes - 1;
  static constexpr int kFlatParameters = 5105;
  static constexpr int kHostParameters = 174;
  // The flattened position that holds no stored parameter (the Defaults' reserved position).
  static constexpr int kEmptyPosition = 310;

  CairnboxEditorModel(const PluginDescriptor& descriptor, HostContext context);
  ~CairnboxEditorModel() override;

  ParameterBase* rawParameter(int i) override;

  IntParameter focusedVoice;
  FloatParameter dspLatency;
  // "Routing 1-2" to "Routing 6-7": on, the two lanes run in parallel.
  std::array<BoolParameter, kRoutings> routing;
  FloatParameter beatPhase;
};

}  // namespace corvessa::cairnbox
