#pragma once

#include <corvessa/braidline/ParameterTables.h>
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
  static constexpr const char* kName = "Cairnbox";
  static constexpr char kPluginId[5] = "qcrn";
  static constexpr std::int32_t kModelVersion = 1051;
  static constexpr int kOwnParameters = 10;
  static constexpr const wchar_t* kLfoSourceName = L"LFO";
  using Master = MasterEditorModel;
  // The first version that stores each item.
  struct Versions {
    // Lanes 5 to 7 joined the state with version 1039.
    static constexpr std::int32_t lane(int i) { return i < 4 ? 0 : 1039; }
    static constexpr std::int32_t kPitchInput = 1003;
    static constexpr std::int32_t kMacroNames = 1037;
    static constexpr std::int32_t kModulators = 1039;  // their sources, texts, curves and the first 36 automation paths
    static constexpr std::int32_t kCurveReferences = 1041;
    static constexpr std::int32_t kMoreAutomation = 1042;  // automation paths 37 to 64
  };
  static const std::vector<braidline::TableEntry>& flatParameterTable() { return cairnbox::flatParameterTable(); }
  static const std::vector<braidline::TableEntry>& hostParameterTable() { return cairnbox::hostParameterTable(); }
  static const VersionRanges& rangeSet(int set) { return cairnbox::rangeSet(set); }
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

 protected:
  void afterStateRead() override;
  // A host keeps its own modulation configuration, also when it sits in another host's lane.
  bool leavesModulationConfigToHost() const override { return false; }
};

}  // namespace corvessa::cairnbox
