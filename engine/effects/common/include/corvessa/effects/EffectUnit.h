// The frame every effect unit of the engine is built on. An effect supplies one table of its own
// parameters, its flattened state order, its descriptor values and its DSP; the frame supplies
// the Globals and Defaults sub-models, the state block, the DSP-side records, the controller,
// the factory and the registration.
//
// Numbering used by the tables: component 0 is the effect's own parameter list, 1 the Globals
// sub-model, 2..101 its modulation slots, 102 the Defaults sub-model.
#pragma once

#include <corvessa/dsp/KnotletDsp.h>
#include <corvessa/model/Components.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/model/Formatters.h>
#include <corvessa/model/Mappers.h>
#include <corvessa/model/StandardDspModels.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/state/VoiceController.h>

#include <boost/make_shared.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvessa::effects {

class ParameterTable;

inline constexpr int kOwnComponent = 0;
inline constexpr int kGlobalsComponent = 1;
inline constexpr int kFirstSlotComponent = 2;
inline constexpr int kDefaultsComponent = 2 + GlobalsEditorModel::kSlots;  // 102

// The model versions at which the standard parameters joined an effect's state: the current
// model version, then the first versions of "Minimized", "Use Low Precision Logic Workaround",
// the stored "Locked", and "Parent Group" with the slots' "Curve" and "Enabled".
struct UnitVersions {
  std::int32_t model;
  std::int32_t minimized;
  std::int32_t lowPrecision;
  std::int32_t locked;
  std::int32_t parentGroup;
};

// The version-range lists of the standard parameters of one effect.
class StandardRanges {
 public:
  explicit StandardRanges(const UnitVersions& v);

  const VersionRanges none;
  const VersionRanges stored;        // {0, model, 2}
  const VersionRanges minimized;     // {A, model, 1}
  const VersionRanges lowPrecision;  // {B, model, 1}
  const VersionRanges locked;        // {C, model, 2}
  const VersionRanges parentGroup;   // {D, model, 1}
  const VersionRanges curveEnabled;  // {D, model, 2}

  const VersionRanges* globals(int parameter) const;
  const VersionRanges* slot(int parameter) const;
  const VersionRanges* defaults(int parameter) const;
};

// An effect's flattened parameter list in state order: every entry names its component and
// parameter; standard parameters take their ranges from the effect's StandardRanges.
class FlatLayout {
 public:
  explicit FlatLayout(const StandardRanges& ranges) : ranges_(ranges) {}

  FlatLayout& own(int parameter, const VersionRanges& ranges);
  FlatLayout& own(int first, int last, const VersionRanges& ranges);
  FlatLayout& globals(int first, int last);
  FlatLayout& globals(int parameter) { return globals(parameter, parameter); }
  // For each modulation slot in turn, its parameters first..last.
  FlatLayout& slots(int first, int last);
  FlatLayout& defaults(int parameter);
  // Parameters first..last of a further sub-component of the effect (numbered depth-first after
  // the Defaults, from 103 on).
  FlatLayout& component(int component, int first, int last, const VersionRanges& ranges);
  // A parameter of one of the effect's further sub-components (numbers after Defaults).
  FlatLayout& component(int component, int parameter, const VersionRanges& ranges);

  const std::vector<FlatParameterRow>& rows() const { return rows_; }
  int size() const { return static_cast<int>(rows_.size()); }

 private:
  const StandardRanges& ranges_;
  std::vector<FlatParameterRow> rows_;
};

// The identity an effect's info function reports.
struct EffectIdentity {
  const wchar_t* code;          // four characters, also the preset folder and type
  const wchar_t* displayName;
  const wchar_t* fullName;
  std::int32_t modelVersion;
  std::int32_t category;
  std::uint32_t colour;         // ARGB
  std::int32_t auxInputChannels;
  std::uint32_t classId[4];
};

void fillEffectDescriptor(PluginDescriptor& d, const EffectIdentity& identity);
std::int32_t codeOf(const wchar_t* code);

// Flag rows of the effects' parameters.
void initUserParameter(FloatParameter& p, const std::wstring& name, float defaultValue,
                       boost::shared_ptr<const ParameterMapper<float>> mapper,
                       boost::shared_ptr<const ParameterFormatter<float>> formatter, const std::wstring& description);
void initMeterParameter(FloatParameter& p, const std::wstring& name, float defaultValue,
                        boost::shared_ptr<const ParameterMapper<float>> mapper,
                        boost::shared_ptr<const ParameterFormatter<float>> formatter, const std::wstring& description);

// The editor side of an effect: Globals, Defaults, the effect's own parameters (declared by the
// subclass) and "GTO", which the frame owns and sets up as the last own parameter.
class EffectEditorModel : public EditorModel {
 public:
  EffectEditorModel(const PluginDescriptor& descriptor, HostContext context);

  int parameterCount() const override { return static_cast<int>(own_.size()); }
  // Past "GTO", the placeholders of the table's vacant rows.
  ParameterBase* rawParameter(int i) override;
  int componentCount() const override { return 2; }
  EditorModelComponent* rawComponent(int i) override;
  boost::shared_ptr<ParameterBase> globalTimeOffsetParameter() override { return alias<ParameterBase>(&gto); }
  std::int32_t pluginId() const override { return getDescriptor().id; }
  std::int32_t modelVersion() const override { return getDescriptor().modelVersion; }

  GlobalsEditorModel globalsModel;
  DefaultsEditorModel defaultsModel;
  IntParameter gto;
  boost::shared_ptr<MidiBindings> midiBindings;  // shared with the DSP model

 protected:
  // Called at the end of the subclass constructor: the own parameters in model order (without
  // "GTO"; null for a position that holds no parameter), the own parameters the host automates
  // after Defaults "Enabled" (or, when the list holds Defaults "Enabled", the whole host order),
  // and the layout.
  void finishEffect(std::vector<ParameterBase*> own, const std::vector<ParameterBase*>& hostOwn,
                    const FlatLayout& layout);
  // The same, with every own parameter set up from the effect's table.
  void finishEffect(const ParameterTable& table);

 private:
  std::vector<ParameterBase*> own_;
  std::vector<std::unique_ptr<BoolParameter>> placeholders_;
};

// The DSP side: one record per own parameter ("GTO" last), the Globals and Defaults twins.
class EffectDspModel : public DspModel {
 public:
  explicit EffectDspModel(int ownParameters);

  DspParameter& getParameter(int i) override;
  int getParameterCount() const override { return static_cast<int>(own_.size()); }
  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return 2; }
  DataSlotDspBase& getDataSlot(int i) override;
  int getDataSlotCount() const override { return 2; }
  GlobalsDspModel& getGlobals() override { return globals_; }
  DefaultsDspModel& getDefaults() override { return defaults_; }

  DspParameter& own(int i) { return own_[static_cast<std::size_t>(i)]; }
  float ownFloat(int i) const { return own_[static_cast<std::size_t>(i)].value.asFloat(); }
  std::int32_t ownInt(int i) const { return own_[static_cast<std::size_t>(i)].value.asInt(); }
  // A meter: stores the value and queues it for the editor side once until it is taken.
  void publishOwn(int i, float value) {
    publishValue(own_[static_cast<std::size_t>(i)].index, ParameterRawData::fromFloat(value));
  }

 protected:
  // Records of a user parameter (ramped and modulatable), an output and an int.
  void initUserRecord(int i, const RawParameterMapper& mapper, float value);
  void initOutputRecord(int i, const RawParameterMapper& mapper, float value);
  void initIntRecord(int i, const RawParameterMapper& mapper, std::int32_t value, bool modulatable);
  // Called at the end of the subclass constructor with the editor model's layout.
  void finishEffect(const FlatLayout& layout);
  // The same, with every own record set up from the effect's table.
  void finishEffect(const ParameterTable& table);
  // Sets up every own record from the effect's table (mapper, ramping, modulation, value), for an
  // effect that builds its state order itself.
  void initRecords(const ParameterTable& table);
  // The record of a parameter of a further sub-component (component numbers after the Defaults,
  // 103 on); effects with such components answer it, the frame has none.
  virtual DspParameter& componentRecord(int component, int parameter);

 private:
  GlobalsDspModel globals_;
  DefaultsDspModel defaults_;
  std::vector<DspParameter> own_;  // sized once: the flat list points into it
};

// The controller: one voice per Defaults "Voice Count"; an effect with latency gives its Dsp a
// static `latencyFor (sample rate)`, which the controller reports through Defaults "Latency".
template <typename Model, typename Master, typename Voice>
class EffectController : public VoiceController<Model, Master, Voice> {
 public:
  using VoiceController<Model, Master, Voice>::VoiceController;

  void updateLatency() override {
    if constexpr (requires(float r) { Voice::latencyFor(r); }) {
      auto& m = *this->model_;
      m.defaultsModel.latency.setValue(Voice::latencyFor(m.defaultsModel.sampleRate.getValue()), ChangeFlags::Interactive);
    }
  }
};

// The factory, in the order every effect follows: DSP model, editor model, the shared MIDI
// bindings, the effect's peers (input-source slots, display buffers), the children's
// subscriptions, the controller with its default preset. No editor is built.
template <class Unit>
PluginComponents createEffect(HostContext context) {
  PluginComponents result;
  auto dspModel = boost::make_shared<typename Unit::DspModel>();
  PluginDescriptor descriptor;
  Unit::info(descriptor, context.kind);
  auto model = boost::make_shared<typename Unit::EditorModel>(descriptor, context);
  model->attach(boost::weak_ptr<EditorModel>(model), boost::weak_ptr<EditorModelComponent>());
  auto bindings = boost::make_shared<MidiBindings>(std::wstring(descriptor.productInfo.codeText) + L".midi");
  dspModel->midiBindings = bindings;
  model->midiBindings = bindings;
  if constexpr (requires { Unit::connectPeers(*model, dspModel); }) Unit::connectPeers(*model, dspModel);
  model->connectChildren();
  auto controller = makeController<typename Unit::Controller>(model, context);
  controller->initPresetState();
  result.dspModel = dspModel;
  result.editorModel = model;
  result.controller = controller;
  return result;
}

template <class Unit>
bool registerEffect() {
  PluginDescriptor d;
  Unit::info(d, HostVst2);
  return registerPlugin(d.id, &Unit::info, &createEffect<Unit>);
}

}  // namespace corvessa::effects
