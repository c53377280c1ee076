// The Corvessa bundle as a host finds it: opened by path, entry points looked up by name.
#include <vlplatform/Bundle.h>
#include <vlvst2/VST2.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

VstIntPtr oldHost(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) { return 0; }

}  // namespace

TEST(CorvessaBundle, ExportsItsEntryPoints) {
  std::string error;
  auto bundle = vl::bundle::Bundle::open(CORVESSA_BUNDLE, &error);
  ASSERT_TRUE(bundle) << error;
  // The plain entry opens nothing and answers "qRn".
  auto plain = bundle->function<AEffect*(audioMasterCallback)>("VSTPluginMain", &error);
  ASSERT_NE(plain, nullptr) << error;
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(plain(&versionHost)), 0x0071526E);
  for (const char* name : {"VSTPluginMain_qbrd", "VSTPluginMain_qcrn", "VSTPluginMain_qnlt"}) {
    auto entry = bundle->function<AEffect*(audioMasterCallback)>(name, &error);
    ASSERT_NE(entry, nullptr) << name << ": " << error;
    EXPECT_EQ(entry(&oldHost), nullptr) << name;  // a host without a VST version gets nothing
    EXPECT_EQ(entry(nullptr), nullptr) << name;
  }
  // Only the entry points are exported.
  EXPECT_EQ(bundle->function<void()>("_ZN8corvessa14registerPluginEiPFvRNS_16PluginDescriptorEiEPFNS_16PluginComponentsENS_11HostContextEE"),
            nullptr);
}

TEST(CorvessaBundle, OpensTheLimiterThroughItsEntryPoint) {
  std::string error;
  auto bundle = vl::bundle::Bundle::open(CORVESSA_BUNDLE, &error);
  ASSERT_TRUE(bundle) << error;
  auto entry = bundle->function<AEffect*(audioMasterCallback)>("VSTPluginMain_qnlt", &error);
  ASSERT_NE(entry, nullptr) << error;
  AEffect* e = entry(&versionHost);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->numParams, 5);
  EXPECT_EQ(e->uniqueID, 0x716E6C74 + 0x01000000);
  char name[1032] = {};
  e->dispatcher(e, effGetParamName, 3, 0, name, 0.0f);
  EXPECT_STREQ(name, "Threshold");
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
  EXPECT_EQ(e->initialDelay, 95);
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

TEST(CorvessaBundle, OpensBraidlineThroughItsEntryPoint) {
  std::string error;
  auto bundle = vl::bundle::Bundle::open(CORVESSA_BUNDLE, &error);
  ASSERT_TRUE(bundle) << error;
  auto entry = bundle->function<AEffect*(audioMasterCallback)>("VSTPluginMain_qbrd", &error);
  ASSERT_NE(entry, nullptr) << error;
  AEffect* e = entry(&versionHost);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->numParams, 179);
  EXPECT_EQ(e->numInputs, 4);
  EXPECT_EQ(e->numOutputs, 12);
  EXPECT_EQ(e->dispatcher(e, effCanDo, 0, 0, const_cast<char*>("MPE"), 0.0f), 1);
  char name[1032] = {};
  e->dispatcher(e, effGetParamName, 0, 0, name, 0.0f);
  EXPECT_STREQ(name, "Split 1 Frequency");
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
  std::vector<float> l(300, 0.25f), r(300, -0.25f), zero(300, 0.0f);
  std::vector<std::vector<float>> out(12, std::vector<float>(300, 0.0f));
  float* ins[] = {l.data(), r.data(), zero.data(), zero.data()};
  float* outs[12];
  for (int c = 0; c < 12; ++c) outs[c] = out[static_cast<std::size_t>(c)].data();
  e->processReplacing(e, ins, outs, 300);
  EXPECT_NE(out[0][299], 0.0f);
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

TEST(CorvessaBundle, OpensCairnboxThroughItsEntryPoint) {
  std::string error;
  auto bundle = vl::bundle::Bundle::open(CORVESSA_BUNDLE, &error);
  ASSERT_TRUE(bundle) << error;
  auto entry = bundle->function<AEffect*(audioMasterCallback)>("VSTPluginMain_qcrn", &error);
  ASSERT_NE(entry, nullptr) << error;
  AEffect* e = entry(&versionHost);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->numInputs, 4);
  EXPECT_EQ(e->numOutputs, 2);
  char name[1032] = {};
  e->dispatcher(e, effGetParamName, 144, 0, name, 0.0f);
  EXPECT_STREQ(name, "Main Gain");
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
  // Seven empty lanes in a row: the input comes out as it went in.
  std::vector<float> l(300, 0.25f), r(300, -0.25f), zero(300, 0.0f);
  std::vector<std::vector<float>> out(2, std::vector<float>(300, 0.0f));
  float* ins[] = {l.data(), r.data(), zero.data(), zero.data()};
  float* outs[] = {out[0].data(), out[1].data()};
  e->processReplacing(e, ins, outs, 300);
  EXPECT_FLOAT_EQ(out[0][299], 0.25f);
  EXPECT_FLOAT_EQ(out[1][299], -0.25f);
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
