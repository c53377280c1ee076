/*
 * Builds a DSP-side model whose parameters are registered one by one in a fixed flat order, each
 * getting its position as index. The constructor does this work by walking its own parameters, the
 * Globals with their rows, and the Defaults. Small setters then let a test write Defaults values
 * directly, without an editor model.
 */
#pragma once

#include <corvessa/model/Mappers.h>
#include <corvessa/model/StandardDspModels.h>
#include <corvessa/runtime/DspModel.h>

#include <array>

// The DSP twin of TestEffectModel, its flat list in the same order: Defaults "Enabled", the
// three sound parameters, the Globals and their 600 row parameters, Defaults 1..10, "GTO". A
// model synchroniser between the two carries every value to the same parameter.
namespace corvessa::test {

class TestEffectDspModel : public DspModel {
 public:
  TestEffectDspModel() {
    // The parameters keep plain pointers to these mappers, so they are static and outlive every
    // model instance.
    static const LinearMapper<float> gainMapper(-24.0f, 24.0f);
    static const LinearMapper<float> unit(0.0f, 1.0f);
    own[0].mapper = &gainMapper;
    own[0].smoothed = true;
    own[1].mapper = &unit;
    own[1].modulatable = true;
    // Positions follow from the call order, so moving a line here shifts the later indices and
    // breaks the pairing with the editor model.
    addInOrder(defaults.getParameter(0));
    for (int i = 0; i < 3; ++i) addInOrder(own[static_cast<std::size_t>(i)]);
    for (int i = 0; i < globals.getParameterCount(); ++i) addInOrder(globals.getParameter(i));
    for (int r = 0; r < GlobalsDspModel::kRows; ++r)
      for (int i = 0; i < 6; ++i) addInOrder(globals.row(r).getParameter(i));
    // Starts at 1 because parameter 0 was already added at the front.
    for (int i = 1; i < defaults.getParameterCount(); ++i) addInOrder(defaults.getParameter(i));
    addInOrder(own[3]);
    finishParameters();
  }
  DspParameter& getParameter(int i) override { return own[static_cast<std::size_t>(i)]; }
  int getParameterCount() const override { return 4; }
  // Index 0 is Globals and any other index gives Defaults. The cast gives both branches one common
  // type.
  DspModelComponent& getComponent(int i) override { return i == 0 ? static_cast<DspModelComponent&>(globals) : defaults; }
  int getComponentCount() const override { return 2; }
  DataSlotDspBase& getDataSlot(int i) override {
    return i == 0 ? static_cast<DataSlotDspBase&>(defaults.automationSlot()) : defaults.masterDspSlot();
  }
  int getDataSlotCount() const override { return 2; }
  GlobalsDspModel& getGlobals() override { return globals; }
  DefaultsDspModel& getDefaults() override { return defaults; }

  // The position counts within Defaults, not in the flat list, and the raw integer is written
  // straight into the parameter.
  void setDefault(int position, std::int32_t v) { defaults.getParameter(position).value = ParameterRawData::fromInt(v); }
  void setEnabled(bool on) { setDefault(DefaultsDspModel::Enabled, on ? 1 : 0); }
  void setLatency(std::int32_t samples) { setDefault(DefaultsDspModel::Latency, samples); }

  std::array<DspParameter, 4> own{};
  GlobalsDspModel globals;
  DefaultsDspModel defaults;

 private:
  // The index is read before the parameter is added, so it equals the position the parameter is
  // about to take.
  void addInOrder(DspParameter& p) {
    p.index = flatParameterCount();
    addFlatParameter(p);
  }
};

}  // namespace corvessa::test
