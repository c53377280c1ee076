/*
 * Gives tests a small concrete DspModel whose flat parameter list has a known layout. The
 * constructor registers the own records, globals, rows and defaults in that order, and the index
 * constants mirror it, so a change to one needs the same change to the other. Tests address own
 * parameters by enumerator and modulation rows through setRow, which writes by flat index.
 */
#pragma once

#include <corvessa/model/StandardDspModels.h>
#include <corvessa/runtime/DspModel.h>

namespace corvessa::test {

// A plain effect's DSP model: four own records, then the Globals (8 records, 100 rows of 6),
// then the Defaults (11 records).
class TestDspModel : public DspModel {
 public:
  // The enumerators double as flat indexes because these records are added first. With 4 own and 8
  // globals records, the rows start at 12 and the defaults at 612.
  enum : int { Smooth, Modulated, Gto, Raw, kOwn };
  static constexpr int kGlobalsFirst = kOwn;
  static constexpr int kRowsFirst = kGlobalsFirst + GlobalsDspModel::kParameterCount;
  static constexpr int kDefaultsFirst = kRowsFirst + 600;

  TestDspModel() {
    static const LinearMapper<float> unit(0.0f, 1.0f);
    static const LinearMapper<std::int32_t> samples(0, 1048576);
    own[Smooth].mapper = &unit, own[Smooth].smoothed = true;
    own[Modulated].mapper = &unit, own[Modulated].smoothed = true, own[Modulated].modulatable = true;
    own[Gto].mapper = &samples;
    for (auto& p : own) add(p);
    for (int i = 0; i < globals.getParameterCount(); ++i) add(globals.getParameter(i));
    for (int r = 0; r < GlobalsDspModel::kRows; ++r)
      for (int i = 0; i < 6; ++i) add(globals.row(r).getParameter(i));
    for (int i = 0; i < defaults.getParameterCount(); ++i) add(defaults.getParameter(i));
    // Each own record, Gto included, points at a value inside this object, so a member-wise copy
    // would still point into the original.
    for (auto& p : own) p.delay = &own[Gto].value;
    globals.getParameter(GlobalsDspModel::ModulationConfigurationVersion).changesRouting = true;
    finishParameters();
  }

  DspParameter& getParameter(int i) override { return own[static_cast<std::size_t>(i)]; }
  int getParameterCount() const override { return kOwn; }
  DspModelComponent& getComponent(int i) override {
    return i == 0 ? static_cast<DspModelComponent&>(globals) : defaults;
  }
  int getComponentCount() const override { return 2; }
  DataSlotDspBase& getDataSlot(int i) override {
    return i == 0 ? static_cast<DataSlotDspBase&>(defaults.automationSlot()) : defaults.masterDspSlot();
  }
  int getDataSlotCount() const override { return 2; }
  GlobalsDspModel& getGlobals() override { return globals; }
  DefaultsDspModel& getDefaults() override { return defaults; }

  void setRow(int r, std::uint32_t source, std::uint32_t target, float amount, float multiplier = 1.0f, float curve = 0.0f,
              int enabled = 1) {
    // Row 2 starts at 12 + 2 * 6 = 24; the offsets below must match the order of the row's six
    // records.
    const int base = kRowsFirst + r * 6;
    setParameterValue(base + 0, ParameterRawData::fromInt(static_cast<std::int32_t>(source)));
    setParameterValue(base + 1, ParameterRawData::fromInt(static_cast<std::int32_t>(target)));
    setParameterValue(base + 2, ParameterRawData::fromFloat(amount));
    setParameterValue(base + 3, ParameterRawData::fromFloat(multiplier));
    setParameterValue(base + 4, ParameterRawData::fromFloat(curve));
    setParameterValue(base + 5, ParameterRawData::fromInt(enabled));
    markRoutingDirty();
  }

  std::array<DspParameter, kOwn> own{};
  GlobalsDspModel globals;
  DefaultsDspModel defaults;

 private:
  void add(DspParameter& p) {
    // The count before adding is the record's index, so the first one gets 0.
    p.index = flatParameterCount();
    addFlatParameter(p);
  }
};

}  // namespace corvessa::test
