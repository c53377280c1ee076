// The Corvessa bundle as a host finds it: opened by path, entry points looked up by name.
#include <corvessa/presets/PresetTags.h>
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Text.h>

#include <vlplatform/Bundle.h>
#include <vlvst2/VST2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace {

// Claims VST version 2400 and answers 0 to any other request, which is enough for the entry points
// to build an effect.
VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// Answers 0 to the version request as well, so the entry points must refuse it.
VstIntPtr oldHost(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) { return 0; }

// The engine reads its resources from the bundle it was loaded from; here, from the built one.
class BundleResources : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = corvessa::getResourceFolder();
    corvessa::setResourceFolder(std::filesystem::path(CORVESSA_BUNDLE) / "Contents" / "Resources");
    // The cache is emptied after each change of folder, here and in TearDown, so that a resource
    // read from one folder is not served for the other.
    corvessa::clearResourceCache();
  }
  void TearDown() override {
    // The folder setting is global, so it has to go back to its old value for the tests that
    // follow.
    corvessa::setResourceFolder(saved_);
    corvessa::clearResourceCache();
  }

 private:
  std::filesystem::path saved_;
};

TEST_F(BundleResources, ShippedTagVocabularyParsesAndIsOrdered) {
  // Opens the file directly instead of through the engine, so a missing file fails with its own
  // message and the engine's loader can be compared with a separate parse.
  std::ifstream in(std::filesystem::path(CORVESSA_BUNDLE) / "Contents" / "Resources" / "tags.txt", std::ios::binary);
  ASSERT_TRUE(in) << "tags.txt is not in the bundle";
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  std::vector<corvessa::TagEntry> tags;
  ASSERT_NO_THROW(tags = corvessa::parseTagList(text));
  ASSERT_FALSE(tags.empty());
  // The engine's loader goes through the resource folder set in SetUp and must find as many tags
  // as the direct parse above.
  EXPECT_EQ(corvessa::loadTagList().size(), tags.size());
  // The lookups stop at the first tag whose limit is not met and compare lower-cased input, and
  // a completed tag is written as a hashtag: growing limits, lower case, tag characters only.
  std::set<std::wstring> seen;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(tags[i].minimumPrefixLength, tags[i - 1].minimumPrefixLength) << i;
    }
    std::vector<std::wstring> words = tags[i].aliases;
    // The name joins its aliases, so the same checks cover both. Since the set lives outside the
    // loop, a word may not return under another tag either.
    words.push_back(tags[i].name);
    for (const std::wstring& w : words) {
      const std::string utf8 = corvessa::toUtf8(w);
      EXPECT_EQ(corvessa::toLower(w), w) << utf8;
      EXPECT_TRUE(std::all_of(w.begin(), w.end(), corvessa::isTagCharacter)) << utf8;
      EXPECT_TRUE(seen.insert(w).second) << utf8 << " appears twice";
    }
  }
}

TEST_F(BundleResources, SuggestTagsFromTheShippedVocabulary) {
  const std::vector<corvessa::TagEntry> tags = corvessa::loadTagList();
  EXPECT_FALSE(corvessa::suggestTags(tags, L"ba").empty());
  // The capital letter is deliberate input: the vocabulary is all lower case, so a suggestion here
  // needs the lookup to ignore case.
  EXPECT_FALSE(corvessa::suggestTags(tags, L"Rev").empty());
  EXPECT_FALSE(corvessa::matchTags(tags, L"A warm pad with a long reverb").empty());
}

}  // namespace

TEST(CorvessaBundle, ExportsItsEntryPoints) {
  std::string error;
  auto bundle = vl::bundle::Bundle::open(CORVESSA_BUNDLE, &error);
  ASSERT_TRUE(bundle) << error;
  // The plain entry opens nothing and answers "qRn".
  auto plain = bundle->function<AEffect*(audioMasterCallback)>("VSTPluginMain", &error);
  ASSERT_NE(plain, nullptr) << error;
  // The returned value is a number in the shape of a pointer. It may be compared but must not be
  // dereferenced or closed like an effect.
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(plain(&versionHost)), 0x0071526E);
  for (const char* name : {"VSTPluginMain_qbrd", "VSTPluginMain_qcrn", "VSTPluginMain_qnlt"}) {
    auto entry = bundle->function<AEffect*(audioMasterCallback)>(name, &error);
    ASSERT_NE(entry, nullptr) << name << ": " << error;
    EXPECT_EQ(entry(&oldHost), nullptr) << name;  // a host without a VST version gets nothing
    // A null callback leaves nobody to ask for a version, and it must be refused in the same way
    // as the old host.
    EXPECT_EQ(entry(nullptr), nullptr) << name;
  }
  // Only the entry points are exported.
  EXPECT_EQ(bundle->function<void()>("_ZN8corvessa14registerPluginEiPFvRNS_16PluginDescriptorEiEPFNS_16PluginComponentsENS_11HostContextEE"),
            nullptr);
}

TEST(CorvessaBundle, RefReportsThatEveryPluginTypeRegistered) {
  std::string error;
  auto bundle = vl::bundle::Bundle::open(CORVESSA_BUNDLE, &error);
  ASSERT_TRUE(bundle) << error;
  auto ref = bundle->function<bool()>("__ref__", &error);
  ASSERT_NE(ref, nullptr) << error;
  EXPECT_TRUE(ref());
}

TEST(CorvessaBundle, OpensTheLimiterThroughItsEntryPoint) {
  std::string error;
  auto bundle = vl::bundle::Bundle::open(CORVESSA_BUNDLE, &error);
  ASSERT_TRUE(bundle) << error;
  auto entry = bundle->function<AEffect*(audioMasterCallback)>("VSTPluginMain_qnlt", &error);
  ASSERT_NE(entry, nullptr) << error;
  AEffect* e = entry(&versionHost);
  // From here on the effect needs effClose, sent while the bundle is still in scope, because the
  // dispatcher is code inside that bundle.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->numParams, 5);
  // The sum raises the top byte from 0x71 to 0x72 and leaves the other three bytes as they are.
  EXPECT_EQ(e->uniqueID, 0x716E6C74 + 0x01000000);
  char name[1032] = {};
  e->dispatcher(e, effGetParamName, 3, 0, name, 0.0f);
  EXPECT_STREQ(name, "Threshold");
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
  // The delay is checked after the sample rate has been sent, and the 95 samples belong to 48000
  // Hz.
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
  // Value 1 switches processing on. It follows the sample rate and comes before the first block.
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
  std::vector<float> l(300, 0.25f), r(300, -0.25f), zero(300, 0.0f);
  std::vector<std::vector<float>> out(12, std::vector<float>(300, 0.0f));
  // The first pair carries signal and the second pair is silent. Both silent inputs can share one
  // buffer because they have the same content.
  float* ins[] = {l.data(), r.data(), zero.data(), zero.data()};
  float* outs[12];
  // These pointers stay valid because neither the outer vector nor its channels are resized
  // afterwards.
  for (int c = 0; c < 12; ++c) outs[c] = out[static_cast<std::size_t>(c)].data();
  e->processReplacing(e, ins, outs, 300);
  // Shows merely that signal has reached the first output by the end of the block. Exact levels
  // are not checked here.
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
  // The input is constant, so the last sample would read the same even if the plug-in delayed it
  // by fewer than 300 samples. The opposite signs would reveal swapped channels.
  EXPECT_FLOAT_EQ(out[0][299], 0.25f);
  EXPECT_FLOAT_EQ(out[1][299], -0.25f);
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
