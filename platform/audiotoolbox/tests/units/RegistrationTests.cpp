/*
 * Checks how component bundles on disk become registered audio units, and what is logged when they
 * don't. The fixture writes bundles that share one test binary and differ in the component list of
 * their Info.plist; a test registers a folder or a single bundle, then looks its subtypes up and
 * searches the captured log. Nothing here unregisters a component, so the tests keep to subtypes
 * of their own.
 */
#include <vlaudio/AudioUnitRegistration.h>
#include <vlplatform/Log.h>
#include <vlplatform/Plist.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch folder of component bundles made from the test bundle, each with its own Info.plist.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vl-units-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, hence the mutable buffer; `folder` is
    // set only once the directory exists.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  // A bundle named `name` whose component list holds `components` (nothing: no list at all).
  fs::path makeBundle(const std::string& name, std::optional<vl::plist::Array> components) {
    // Names must differ within a test: copy_file throws when its target already exists.
    const fs::path bundle = folder / name;
    fs::create_directories(bundle / "Contents" / "x86_64-linux");
    fs::copy_file(fs::path(VL_TEST_UNITS_BUNDLE) / "Contents" / "x86_64-linux" / "VLTestUnits.so",
                  bundle / "Contents" / "x86_64-linux" / "VLTestUnits.so");
    vl::plist::Dictionary info{{"CFBundleExecutable", "VLTestUnits"}, {"CFBundleIdentifier", "com.velmora.tests.x"}};
    if (components) info.emplace("AudioComponents", *components);
    EXPECT_TRUE(vl::plist::writeFile((bundle / "Contents" / "Info.plist").string(), vl::plist::Value(info)));
    return bundle;
  }

  static vl::plist::Value component(const std::string& subtype, const std::string& factory,
                                    vl::plist::Value version = vl::plist::Value(1)) {
    // The subtype goes in unchecked, so that a test can write a malformed one. An empty `factory`
    // leaves the key out altogether, which is the "no factory name" case.
    vl::plist::Dictionary d{{"type", "aufx"}, {"subtype", subtype}, {"manufacturer", "Tstr"},
                            {"name", "Test: " + subtype}, {"version", version}};
    if (!factory.empty()) d.emplace("factoryFunction", factory);
    return vl::plist::Value(d);
  }

  // Needs a subtype of four characters, since the conversion's result is dereferenced without a
  // check.
  static AudioComponent find(const std::string& subtype) {
    const AudioComponentDescription d{kAudioUnitType_Effect, *vl::fourccFromString(subtype), vl::fourcc("Tstr"), 0, 0};
    return AudioComponentFindNext(nullptr, &d);
  }

  fs::path folder;
};

TEST_F(RegistrationTest, RegistersTheComponentsOfEveryBundleInTheFolder) {
  makeBundle("One.component", vl::plist::Array{component("reg1", "VLTestDelayFactory", vl::plist::Value(0)),
                                               component("reg2", "VLTestDelayFactory", vl::plist::Value(0x20003))});
  // These two entries are as valid as the others, so only the bundle's name, hidden or without the
  // .component ending, can keep them out.
  makeBundle(".Hidden.component", vl::plist::Array{component("reg3", "VLTestDelayFactory")});
  makeBundle("Other.bundle", vl::plist::Array{component("reg4", "VLTestDelayFactory")});
  vl::au::registerAudioUnitsInFolder(folder);

  ASSERT_NE(find("reg1"), nullptr);
  ASSERT_NE(find("reg2"), nullptr);
  EXPECT_EQ(find("reg3"), nullptr);
  EXPECT_EQ(find("reg4"), nullptr);
  UInt32 version = 0;
  ASSERT_EQ(AudioComponentGetVersion(find("reg1"), &version), noErr);
  EXPECT_EQ(version, 0x10000u);  // 0 stands for 1.0.0
  ASSERT_EQ(AudioComponentGetVersion(find("reg2"), &version), noErr);
  EXPECT_EQ(version, 0x20003u);

  // The registered factory builds working units out of the bundle.
  AudioUnit unit = nullptr;
  ASSERT_EQ(AudioComponentInstanceNew(find("reg1"), &unit), noErr);
  AudioUnitParameterValue gain = 0;
  // Reading a parameter's default of 1.0 shows that the instance runs the bundle's code. The
  // parameter goes by number because the unit's header isn't included here.
  EXPECT_EQ(AudioUnitGetParameter(unit, 1, kAudioUnitScope_Global, 0, &gain), noErr);
  EXPECT_EQ(gain, 1.0f);
  EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
}

TEST_F(RegistrationTest, EachFailureIsLogged) {
  struct Case {
    const char* what;
    std::optional<vl::plist::Array> components;
    const char* line;
  };
  const Case cases[] = {
      {"no list", std::nullopt, "Could not load audio components for "},
      {"empty list", vl::plist::Array{}, "Could not load audio components for "},
      {"no factory name", vl::plist::Array{component("nof1", "")}, "Unable to get factory function name for "},
      {"unknown factory", vl::plist::Array{component("nof2", "NoSuchFactory")}, "Unable to get factory function for "},
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path bundle = makeBundle("Case" + std::to_string(i++) + ".component", c.components);
    // A new capture for each case, so that a line logged for an earlier bundle can't satisfy a
    // later check.
    vl::log::Capture log;
    EXPECT_EQ(vl::au::registerAudioUnitsInBundle(bundle), 0) << c.what;
    EXPECT_TRUE(log.contains(std::string(c.line) + bundle.string() + ".")) << c.what;
  }
  EXPECT_EQ(find("nof1"), nullptr);
  EXPECT_EQ(find("nof2"), nullptr);
}

TEST_F(RegistrationTest, AFactoryFailureEndsTheListButABadDescriptionOnlySkipsItsEntry) {
  const fs::path bundle = makeBundle(
      "Mixed.component",
      vl::plist::Array{component("mix1", "VLTestDelayFactory"), component("toolong", "VLTestDelayFactory"),
                       component("mix2", "VLTestDelayFactory"), component("mix3", "Missing"),
                       component("mix4", "VLTestDelayFactory")});
  vl::log::Capture log;
  // mix1 counts 1, toolong is skipped, mix2 counts 2, and mix3's missing factory ends the walk
  // before mix4, whose own entry is valid.
  EXPECT_EQ(vl::au::registerAudioUnitsInBundle(bundle), 2);
  EXPECT_TRUE(log.contains("OSType OSTypeFromString(NSString *__strong) invalid fourchar string 'toolong'"));
  EXPECT_TRUE(log.contains("Failed to register component: Test: toolong"));
  EXPECT_TRUE(log.contains("Unable to get factory function for "));
  EXPECT_NE(find("mix1"), nullptr);
  EXPECT_NE(find("mix2"), nullptr);
  EXPECT_EQ(find("mix4"), nullptr);
}

TEST_F(RegistrationTest, MissingFolderAndBrokenBundlesAreLogged) {
  {
    vl::log::Capture log;
    vl::au::registerAudioUnitsInFolder(folder / "absent");
    // The match stops at the opening bracket, leaving the text of the reason unchecked.
    EXPECT_TRUE(log.contains("No audio units found at path: '" + (folder / "absent").string() + "' ("));
  }
  // The name qualifies, but the directory holds no Contents, so loading it as a bundle fails.
  fs::create_directories(folder / "Empty.component");
  vl::log::Capture log;
  vl::au::registerAudioUnitsInFolder(folder);
  EXPECT_TRUE(log.contains("Could not load bundle for " + (folder / "Empty.component").string() + "."));
}

TEST(OSTypeFromStringTest, TakesExactlyFourBytes) {
  EXPECT_EQ(vl::au::OSTypeFromString("aufx"), vl::fourcc("aufx"));
  // The first character lands in the top byte: Q is 0x51, e 0x65, l 0x6c, t 0x74.
  EXPECT_EQ(vl::au::OSTypeFromString("Qelt"), 0x51656c74u);
  vl::log::Capture log;
  EXPECT_EQ(vl::au::OSTypeFromString("abc"), 0u);
  EXPECT_EQ(vl::au::OSTypeFromString(""), 0u);
  EXPECT_TRUE(log.contains("invalid fourchar string 'abc'"));
}

}  // namespace
