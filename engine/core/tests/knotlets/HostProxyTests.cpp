#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletGroup.h>
#include <corvessa/runtime/Text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

using namespace corvessa;
using namespace corvessa::hostproxy;

namespace {

boost::shared_ptr<HostProxyEditorModel> makeModel(RootContext& root) {
  PluginDescriptor d;
  hostProxyInfo(d, HostKnotlet);
  return makeEditorModel<HostProxyEditorModel>(d, HostContext{HostKnotlet, &root, nullptr});
}

std::string writeState(EditorModel& m, std::int32_t level, std::int32_t version = hostproxy::kModelVersion) {
  std::ostringstream out(std::ios::binary);
  StateReadContext c;
  c.modelVersion = version;
  c.out = &out;
  c.level = level;
  m.writeState(c);
  return std::move(out).str();
}

void readState(EditorModel& m, const std::string& bytes, std::int32_t level, std::int32_t version) {
  std::istringstream in(bytes, std::ios::binary);
  StateReadContext c;
  c.modelVersion = version;
  c.in = &in;
  c.level = level;
  m.readState(c, true);
}

}  // namespace

TEST(HostProxy, DescriptorAndFreshValues) {
  PluginDescriptor d;
  hostProxyInfo(d, 3);
  EXPECT_EQ(d.id, 0x70726F78);
  EXPECT_EQ(d.modelVersion, 1009);
  EXPECT_STREQ(d.fullName, L"qRn Host Proxy");
  EXPECT_TRUE(d.productInfo.isKnotlet());
  const std::uint8_t classId[16] = {0x4f, 0x1a, 0x12, 0x1f, 0xef, 0x4b, 0x3f, 0x00,
                                    0xc1, 0xf2, 0x02, 0x00, 0x4b, 0x0a, 0x33, 0x00};
  EXPECT_EQ(std::memcmp(d.classId, classId, 16), 0);

  RootContext root;
  auto m = makeModel(root);
  EXPECT_FLOAT_EQ(m->mix.getValue(), 1.0f);
  EXPECT_FLOAT_EQ(m->gain.getValue(), 1.0f);
  for (auto& macro : m->macros) EXPECT_EQ(macro.value.getValue(), 0.0f);
  EXPECT_EQ(m->externalInput.selectedSourceId(), kOuterExternalInput);
  EXPECT_EQ(m->externalInput.selectedDspSource(), -1);  // until the outer host offers it
}

TEST(HostProxy, GainTexts) {
  RootContext root;
  auto m = makeModel(root);
  EXPECT_EQ(m->gain.getText(), L"+0.00\u202FdB");
  m->gain.setValue(3.1622777f, 0x2);
  EXPECT_EQ(m->gain.getText(), L"+10.00\u202FdB");
  m->gain.setNormalized(0.0f, 0x2);
  EXPECT_FLOAT_EQ(m->gain.getValue(), 0.0f);
  EXPECT_EQ(m->gain.getText(), L"\u2212Inf dB");
}

// "Gain" is shown and typed through the core's decibel formatter: decibels in single precision,
// "inf" in any case is silence, typed numbers may carry thousands separators.
TEST(HostProxy, GainTextsComeFromTheCoresDecibelFormatter) {
  RootContext root;
  auto m = makeModel(root);
  const DbFormatter<float> core(2, true);
  int differsInDouble = 0;
  for (int i = 0; i <= 200000; ++i) {
    const float v = 3.1622777f * float(i) / 200000.0f;
    m->gain.setValue(v, 0x2);
    ASSERT_EQ(m->gain.getText(), core.format(m->gain.getValue())) << "value " << v;
    std::wstring inDouble;
    formatNumber(inDouble, true, 2, L"dB", 20.0 * std::log10(double(m->gain.getValue())));
    if (m->gain.getValue() > 0.0f && inDouble != m->gain.getText()) ++differsInDouble;
  }
  EXPECT_GT(differsInDouble, 0) << "the sweep meets values whose text differs in double precision";
  const std::wstring silences[] = {L"inf", L"-inf", L"-Inf", L"\u2212INF dB"};
  for (const std::wstring& silence : silences) {
    m->gain.setValue(1.0f, 0x2);
    m->gain.setFromText(silence);
    EXPECT_EQ(m->gain.getValue(), 0.0f) << "typed text " << (&silence - silences);
  }
  m->gain.setFromText(L"-6.02 dB");
  EXPECT_NEAR(m->gain.getValue(), 0.5f, 1e-4f);
}

// One set of "prox.midi" bindings for both models of an instance.
TEST(HostProxy, BothModelsShareTheInstancesMidiBindings) {
  RootContext root;
  const PluginComponents c = createHostProxy(HostContext{HostKnotlet, &root, nullptr});
  auto model = boost::dynamic_pointer_cast<HostProxyEditorModel>(c.editorModel);
  ASSERT_TRUE(model);
  ASSERT_TRUE(model->midiBindings);
  EXPECT_EQ(model->midiBindings, c.dspModel->midiBindings);
}

TEST(HostProxy, Tables) {
  RootContext root;
  auto m = makeModel(root);
  ASSERT_EQ(m->flatParameterCount(), 630);
  ASSERT_EQ(m->automatableParameterCount(), 11);
  EXPECT_EQ(m->automatableParameter(0).get(), &m->defaultsModel.enabled);
  EXPECT_EQ(m->automatableParameter(1).get(), &m->macros[0].value);
  EXPECT_EQ(m->automatableParameter(9).get(), &m->mix);
  EXPECT_EQ(m->automatableParameter(10).get(), &m->gain);
  EXPECT_EQ(&m->flatParameterRef(406), &m->defaultsModel.enabled);
  EXPECT_EQ(&m->flatParameterRef(412), &m->macros[0].value);
  EXPECT_EQ(&m->flatParameterRef(419), &m->macros[7].value);
  EXPECT_EQ(&m->flatParameterRef(420), m->globalsModel.slot(0).rawParameter(4));
  EXPECT_EQ(&m->flatParameterRef(620), &m->defaultsModel.parentGroup);
  EXPECT_EQ(&m->flatParameterRef(621), &m->mix);
  EXPECT_EQ(&m->flatParameterRef(622), &m->gain);
  EXPECT_EQ(&m->flatParameterRef(624), &m->gto);
  EXPECT_EQ(&m->flatParameterRef(629), &m->globalsModel.monoLegato);
  EXPECT_EQ(m->macros[2].value.getName(), L"Value");

  HostProxyDspModel dsp;
  ASSERT_EQ(dsp.flatParameterCount(), 630);
  EXPECT_EQ(&dsp.flatParameter(621), &dsp.mix());
  EXPECT_EQ(&dsp.flatParameter(622), &dsp.gain());
  EXPECT_EQ(&dsp.flatParameter(624), &dsp.gto());
  EXPECT_FLOAT_EQ(dsp.gain().value.asFloat(), 1.0f);
  EXPECT_EQ(dsp.externalInput.current.load(), -1);
}

TEST(HostProxy, StateSizesAndOlderVersions) {
  RootContext root;
  auto m = makeModel(root);
  const std::string input = toUtf8(m->externalInput.selectedName());
  EXPECT_EQ(writeState(*m, 1).size(), 4u + 15u * 4u + 8u + input.size());
  EXPECT_EQ(writeState(*m, 2).size(), 4u + 12u * 4u + 8u + input.size());

  // Data of version 1001 holds no "Mix" and "Gain": they return to 1.0 and take no bytes.
  m->mix.setValue(0.25f, 0x2);
  m->gain.setValue(2.0f, 0x2);
  m->macros[3].value.setValue(0.5f, 0x2);
  // The same data without the two values that follow "Parent Group".
  std::string old = writeState(*m, 1);
  old.erase(4 + 13 * 4, 8);
  auto other = makeModel(root);
  other->mix.setValue(0.5f, 0x2);
  readState(*other, old, 1, 1001);
  EXPECT_FLOAT_EQ(other->mix.getValue(), 1.0f);
  EXPECT_FLOAT_EQ(other->gain.getValue(), 1.0f);
  EXPECT_FLOAT_EQ(other->macros[3].value.getValue(), 0.5f);

  // Data of version 1000 holds no "Parent Group" either: at a full-state read it returns to its
  // default too, the values before it are read as written and the input record still follows.
  m->defaultsModel.parentGroup.setValue(5, 0x2);
  std::string older = writeState(*m, 1);
  older.erase(4 + 12 * 4, 12);
  auto third = makeModel(root);
  third->defaultsModel.parentGroup.setValue(7, 0x2);
  third->mix.setValue(0.5f, 0x2);
  readState(*third, older, 1, 1000);
  EXPECT_EQ(third->defaultsModel.parentGroup.getValue(), third->defaultsModel.parentGroup.getDefaultValue());
  EXPECT_FLOAT_EQ(third->mix.getValue(), 1.0f);
  EXPECT_FLOAT_EQ(third->macros[3].value.getValue(), 0.5f);
  EXPECT_EQ(third->externalInput.selectedSourceId(), m->externalInput.selectedSourceId());
}

// A routing whose target is another row's depth ("Amount") moves that depth in the models that
// host nothing of their own, as it does in every other model: each record knows its flat index.
TEST(HostProxy, ARoutingToARowsDepthActs) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<DspModel>()> make;
  };
  const Case cases[] = {
      {"Host Proxy", [] { return std::make_unique<HostProxyDspModel>(); }},
      {"Group", [] { return std::make_unique<knotletgroup::KnotletGroupDspModel>(); }},
  };
  for (const Case& c : cases) {
    std::unique_ptr<DspModel> model = c.make();
    GlobalsDspModel& g = model->getGlobals();
    for (int r = 0; r < GlobalsDspModel::kRows; ++r) {
      const std::int32_t amount = g.row(r).amount().index;
      ASSERT_GE(amount, 0) << c.name << " row " << r;
      ASSERT_EQ(&model->flatParameter(amount), &g.row(r).amount()) << c.name << " row " << r;
    }
    // Row 0: own modulator 0 drives row 1's depth; row 1 holds a depth of 0.5.
    ModulationDspModel& driver = g.row(0);
    driver.source().value = ParameterRawData::fromInt(static_cast<std::int32_t>(DspModel::kOwnParameter));
    driver.target().value = ParameterRawData::fromInt(static_cast<std::int32_t>(DspModel::kModulationAmount | (1u << 16)));
    driver.amount().value = ParameterRawData::fromFloat(1.0f);
    driver.enabled().value = ParameterRawData::fromInt(1);
    DspParameter& depth = g.row(1).amount();
    model->setParameterValue(static_cast<std::uint32_t>(depth.index), ParameterRawData::fromFloat(0.5f));
    model->markRoutingDirty();
    std::array<ModulatorOutputRing, 1> rings{};
    rings[0].push(0.0f, 64);  // a source at 0 pulls the depth towards its middle
    const float before = depth.normalized;
    model->applyAllModulation(nullptr, rings.data());
    EXPECT_NE(depth.normalized, before) << c.name;
    EXPECT_EQ(std::count(model->routedTargets().begin(), model->routedTargets().end(), depth.index), 1) << c.name;
  }
}

namespace {

// Both marker plug-ins build their master DSP through a controller of their own: one DSP per
// Defaults "Voice Count", each at the Defaults "Sample Rate" and with its voice index.
template <typename ControllerType, typename DspType>
void expectOwnControllerAndVoices(const PluginComponents& c, const char* name) {
  const auto controller = boost::dynamic_pointer_cast<ControllerType>(c.controller);
  ASSERT_TRUE(controller) << name;
  auto& defaults = c.editorModel->defaults();
  defaults.sampleRate.setValue(48000.0f, 0x2);
  defaults.voiceCount.setValue(3, 0x2);
  const auto master = controller->createMasterDsp(48000.0f);
  ASSERT_TRUE(master) << name;
  ASSERT_EQ(master->count(), 3) << name;
  for (int v = 0; v < 3; ++v) {
    const auto* dsp = dynamic_cast<const DspType*>(master->dsp(v));
    ASSERT_NE(dsp, nullptr) << name;
    EXPECT_EQ(dsp->getSampleRate(), 48000.0f) << name;
    EXPECT_EQ(dsp->voiceIndex(), v) << name;
  }
  defaults.voiceCount.setValue(0, 0x2);
  EXPECT_EQ(controller->createMasterDsp(48000.0f)->count(), 0) << name;
}

}  // namespace

TEST(HostProxy, TheHostProxyAndTheGroupHaveControllersOfTheirOwn) {
  RootContext root;
  expectOwnControllerAndVoices<HostProxyController, HostProxyDsp>(createHostProxy(HostContext{HostKnotlet, &root, nullptr}),
                                                                  "Host Proxy");
  RootContext groupRoot;
  expectOwnControllerAndVoices<knotletgroup::KnotletGroupController, knotletgroup::KnotletGroupDsp>(
      knotletgroup::createKnotletGroup(HostContext{HostKnotlet, &groupRoot, nullptr}), "Group");
}

// The Host Proxy's own DSP leaves the audio alone: enabled, every sample comes out as it went in,
// bit for bit; disabled, the input comes out delayed by the "Latency" the nested host reports.
TEST(HostProxy, AudioPassesUnchangedOrDelayedByTheLatencyWhenDisabled) {
  struct Case {
    const char* name;
    bool enabled;
    std::int32_t latency;
    int delay;
  };
  const Case cases[] = {{"enabled", true, 0, 0}, {"enabled with latency", true, 256, 0}, {"disabled", false, 256, 256}};
  for (const Case& c : cases) {
    HostProxyDspModel model;
    model.getDefaults().getParameter(DefaultsDspModel::Enabled).value = ParameterRawData::fromInt(c.enabled ? 1 : 0);
    model.getDefaults().getParameter(DefaultsDspModel::Latency).value = ParameterRawData::fromInt(c.latency);
    HostProxyMasterDsp master;
    HostProxyDsp& voice = master.addVoice(std::make_unique<HostProxyDsp>(), 48000.0f);
    master.setDspModel(&model);
    std::uint32_t noise = 12345u;
    std::vector<float> in, out;
    for (int block = 0; block < 16; ++block) {
      std::vector<float> l(64), r(64);
      for (int i = 0; i < 64; ++i) {
        noise = noise * 1664525u + 1013904223u;
        l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] =
            static_cast<float>(static_cast<std::int32_t>(noise)) * 4.656613e-10f;
      }
      in.insert(in.end(), l.begin(), l.end());
      ProcessContext context;
      context.main.set(l.data(), r.data());
      context.frames = 64;
      detectSilence(context.main, 64);
      master.beginBlock(context);
      voice.process(context);
      master.endBlock(context);
      out.insert(out.end(), l.begin(), l.end());
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      const float expected = static_cast<int>(i) < c.delay ? 0.0f : in[i - static_cast<std::size_t>(c.delay)];
      ASSERT_EQ(std::memcmp(&out[i], &expected, sizeof(float)), 0) << c.name << " sample " << i;
    }
  }
}
