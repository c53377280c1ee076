// Every unit of the engine (each effect, Braidline and Cairnbox) against two state files checked
// in beside this test: its default state and a state with every host parameter moved. Saving the
// same values must give the same bytes, and a state read back must be written back unchanged, so
// a moved position, a changed default or a changed writer shows here before a user's saved song
// does. The same test holds the three places a default lives to one value: the editor model's
// default, the processing record's initial value and the value a default state restores.
// Regenerate the files only on purpose, with VELMORA_UPDATE_FIXTURES=1.
#include "EffectHarness.h"

#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/cairnbox/CairnboxFactory.h>
#include <corvessa/model/Parameter.h>
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/state/UndoHandler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace corvessa::effects::testing {
namespace {

namespace fs = std::filesystem;

// The Tierband EQ and others read user settings (a spectrum falloff, for one) from the data folder
// into their state; a private one keeps the files independent of whoever runs the test.
class PrivateDataFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-unit-states-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    folder_ = made;
    ::setenv("XDG_DATA_HOME", made, 1);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
};

PrivateDataFolder* const gDataFolder =
    static_cast<PrivateDataFolder*>(::testing::AddGlobalTestEnvironment(new PrivateDataFolder));

std::string toHex(const std::string& bytes) {
  std::string out;
  char two[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(bytes[i]));
    out += two;
    out += (i % 32 == 31 || i + 1 == bytes.size()) ? '\n' : ' ';
  }
  return out;
}

std::string fromHex(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) out.push_back(static_cast<char>(std::stoul(pair, nullptr, 16)));
  return out;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string codeText(std::int32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((code >> shift) & 0xFF));
  return s;
}

// Every effect unit, then the two hosts.
std::vector<std::int32_t> units() {
  static const bool hosts = braidline::registerBraidline() && cairnbox::registerCairnbox();
  EXPECT_TRUE(hosts);
  std::vector<std::int32_t> codes = registeredEffectCodes();
  codes.push_back(fourCharId("qbrd"));
  codes.push_back(fourCharId("qcrn"));
  return codes;
}

// The non-default state: every host parameter moved a quarter of its range away from its
// default, towards the middle.
void moveHostParameters(EffectHarness& h) {
  EditorModel& m = h.model();
  for (int i = 0; i < m.automatableParameterCount(); ++i) {
    auto p = m.automatableParameter(i);
    if (!p || !p->hasMapper()) continue;
    h.setHostParameter(i, p->getDefaultNormalized() < 0.5f ? 0.75f : 0.25f);
  }
}

// An instance in a root context of its own, as a host makes it (the hosts need one).
std::unique_ptr<EffectHarness> makeHarness(std::int32_t code) {
  return std::make_unique<EffectHarness>(code, boost::shared_ptr<UndoHandler>());
}

enum class StateKind { Default, Changed };

fs::path stateFile(std::int32_t code, StateKind kind) {
  return fs::path(VL_TEST_SOURCE_DIR) / "data" /
         (codeText(code) + (kind == StateKind::Default ? "-default.hex" : "-changed.hex"));
}

std::string makeState(std::int32_t code, StateKind kind) {
  auto h = makeHarness(code);
  if (kind == StateKind::Changed) moveHostParameters(*h);
  return h->saveState();
}

// The default an editor parameter was declared with, in its stored form.
std::optional<ParameterRawData> declaredDefault(ParameterBase& p) {
  if (auto* f = dynamic_cast<detail::ParameterImpl<float>*>(&p)) return detail::valueToRaw(f->getDefaultValue());
  if (auto* i = dynamic_cast<detail::ParameterImpl<std::int32_t>*>(&p)) return detail::valueToRaw(i->getDefaultValue());
  if (auto* s = dynamic_cast<detail::ParameterImpl<ModulationSourceId>*>(&p))
    return detail::valueToRaw(s->getDefaultValue());
  if (auto* t = dynamic_cast<detail::ParameterImpl<ModulationTargetId>*>(&p))
    return detail::valueToRaw(t->getDefaultValue());
  return std::nullopt;
}

// An editor position that holds no parameter (a retired one the processing side keeps as an
// unread record): no name, no mapper, never stored.
bool isEmptyPosition(const ParameterBase& p) { return p.getName().empty() && !p.hasMapper() && p.level == 0; }

// Equal as the processing side sees them: the records keep float values as their mapper gives
// them back from the normalised value, which may differ in the last place.
bool sameValue(const ParameterBase& p, ParameterRawData a, ParameterRawData b) {
  if (a.bits == b.bits) return true;
  if (!p.hasMapper() || p.getValueType() != typeid(float)) return false;
  const float x = a.asFloat(), y = b.asFloat();
  return std::abs(x - y) <= 4.0f * std::numeric_limits<float>::epsilon() * std::max(std::abs(x), std::abs(y));
}

std::string describe(const ParameterBase& p, int index) {
  std::string name(p.getName().begin(), p.getName().end());
  return "parameter " + std::to_string(index) + " \"" + name + "\"";
}

}  // namespace

TEST(UnitStates, PrivateDataFolderIsUsed) {
  const std::string data = getDataFolder().dataFolder.string();
  EXPECT_EQ(data.rfind(gDataFolder->folder().string(), 0), 0u) << data;
}

TEST(UnitStates, FilesAreWrittenAndReadBackByteIdentical) {
  const bool update = std::getenv("VELMORA_UPDATE_FIXTURES") != nullptr;
  for (std::int32_t code : units()) {
    for (StateKind kind : {StateKind::Default, StateKind::Changed}) {
      const fs::path path = stateFile(code, kind);
      SCOPED_TRACE(path.filename().string());
      const std::string saved = makeState(code, kind);
      if (update) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << toHex(saved);
      }
      const std::string expected = fromHex(readFile(path));
      ASSERT_FALSE(expected.empty()) << "no state file " << path;
      if (saved != expected) {
        const auto at =
            std::mismatch(saved.begin(), saved.end(), expected.begin(), expected.end()).first - saved.begin();
        ADD_FAILURE() << "the state written today differs from the file at byte " << at << " (sizes "
                      << saved.size() << " and " << expected.size() << ")";
      }
      auto fresh = makeHarness(code);
      ASSERT_TRUE(fresh->loadState(expected));
      EXPECT_EQ(fresh->saveState(), expected) << "read and written back, the state changed";
    }
  }
}

TEST(UnitStates, ChangedFileDiffersFromDefaultFile) {
  for (std::int32_t code : units()) {
    SCOPED_TRACE(codeText(code));
    EXPECT_NE(readFile(stateFile(code, StateKind::Default)), readFile(stateFile(code, StateKind::Changed)));
  }
}

// The editor default, the processing record's initial value and the value the default state file
// restores (read into an instance holding the moved values) are one value for every parameter.
TEST(UnitStates, EditorProcessingAndStateDefaultsAgree) {
  for (std::int32_t code : units()) {
    SCOPED_TRACE(codeText(code));
    // A fresh instance: its processing records still hold their initial values.
    RootContext root;
    HostContext context;
    context.kind = HostVst2;
    context.rootContext = &root;
    const PluginComponents fresh = createPlugin(code, context);
    ASSERT_TRUE(fresh.editorModel && fresh.dspModel);
    EditorModel& model = *fresh.editorModel;
    DspModel& dsp = *fresh.dspModel;
    ASSERT_EQ(dsp.flatParameterCount(), model.flatParameterCount());

    auto restored = makeHarness(code);
    moveHostParameters(*restored);
    ASSERT_TRUE(restored->loadState(fromHex(readFile(stateFile(code, StateKind::Default)))));

    int compared = 0;
    for (int i = 0; i < model.flatParameterCount(); ++i) {
      ParameterBase& p = model.flatParameterRef(i);
      if (isEmptyPosition(p)) continue;
      const std::optional<ParameterRawData> declared = declaredDefault(p);
      ASSERT_TRUE(declared.has_value()) << describe(p, i);
      EXPECT_TRUE(sameValue(p, *declared, dsp.flatParameter(i).value))
          << describe(p, i) << ": editor default " << std::hex << declared->bits << ", processing record "
          << dsp.flatParameter(i).value.bits;
      ParameterBase& r = restored->model().flatParameterRef(i);
      if (r.level >= 1)
        EXPECT_EQ(r.getRawData().bits, declared->bits)
            << describe(p, i) << ": editor default " << std::hex << declared->bits << ", default state "
            << r.getRawData().bits;
      ++compared;
    }
    EXPECT_GT(compared, 0);
  }
}

}  // namespace corvessa::effects::testing
