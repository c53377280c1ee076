// The Corvessa bundle as a host finds it: opened by path, entry points looked up by name.
#include <vlplatform/Bundle.h>
#include <vlvst2/VST2.h>

#include <gtest/gtest.h>

#include <cstdint>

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
  for (const char* name : {"VSTPluginMain_qbrd", "VSTPluginMain_qnlt"}) {
    auto entry = bundle->function<AEffect*(audioMasterCallback)>(name, &error);
    ASSERT_NE(entry, nullptr) << name << ": " << error;
    EXPECT_EQ(entry(&oldHost), nullptr) << name;  // a host without a VST version gets nothing
    EXPECT_EQ(entry(nullptr), nullptr) << name;
  }
  // Only the entry points are exported.
  EXPECT_EQ(bundle->function<void()>("_ZN8corvessa14registerPluginEiPFvRNS_16PluginDescriptorEiEPFNS_16PluginComponentsENS_11HostContextEE"),
            nullptr);
}
