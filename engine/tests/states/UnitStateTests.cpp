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
    std::string pattern = (fs::temp_directory_path() / "velmora-unit-states-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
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


// One line of text per fact that an effect's parameter table decides: for each own parameter its
// editor row (name, description, flags, default, mapper, formatter texts, state position and
// versions, host position) and its processing record; then a digest of the whole flattened order
// on both sides. A table moved to another form must leave every line as it was.
std::string rawText(const RawParameterMapper* m, float n) {
  if (m == nullptr) return "-";
  ParameterRawData r;
  m->normalizedToRaw(n, r);
  char b[16];
  std::snprintf(b, sizeof b, "%08x", r.bits);
  return b;
}

std::string narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) {
    if (c >= 0x20 && c < 0x7f) {
      s.push_back(static_cast<char>(c));
    } else {
      char b[12];
      std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(c));
      s += b;
    }
  }
  return s;
}

std::string rangesText(const VersionRanges& ranges) {
  std::string s;
  for (const VersionRange& r : ranges)
    s += std::to_string(r.firstVersion) + "-" + std::to_string(r.lastVersion) + ":" + std::to_string(r.level) + " ";
  return s.empty() ? "none" : s;
}

std::string mapperText(const RawParameterMapper* m) {
  if (m == nullptr) return "no mapper";
  std::ostringstream o;
  o << m->getValueType().name() << " " << m->getMinimum() << ".." << m->getMaximum() << " steps "
    << m->getStepCount() << " at 0 .25 .5 .75 1: " << rawText(m, 0.0f) << " " << rawText(m, 0.25f) << " "
    << rawText(m, 0.5f) << " " << rawText(m, 0.75f) << " " << rawText(m, 1.0f);
  return o.str();
}

std::uint64_t digest(std::uint64_t h, const std::string& s) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return (h ^ 0xff) * 1099511628211ull;
}

std::string parameterSheet(std::int32_t code) {
  RootContext root;
  HostContext context;
  context.kind = HostVst2;
  context.rootContext = &root;
  const PluginComponents unit = createPlugin(code, context);
  EditorModel& model = *unit.editorModel;
  DspModel& dsp = *unit.dspModel;
  std::ostringstream o;
  o << "unit " << codeText(code) << " own " << model.parameterCount() << " dsp " << dsp.getParameterCount()
    << " flat " << model.flatParameterCount() << " host " << model.automatableParameterCount() << "\n";
  for (int i = 0; i < model.parameterCount(); ++i) {
    ParameterBase* p = model.rawParameter(i);
    if (p == nullptr) {
      o << i << " null\n";
      continue;
    }
    const std::optional<ParameterRawData> d = declaredDefault(*p);
    char bits[16];
    std::snprintf(bits, sizeof bits, "%08x", d ? d->bits : 0u);
    o << i << " \"" << narrow(p->getName()) << "\" " << p->getValueType().name() << " default " << bits
      << " modulatable " << p->modulatable << " hidden " << p->hidden << " sync " << p->syncDirection << " level "
      << p->level << " editor " << p->showInEditor << " menus " << p->showInMenus << " ownUnits "
      << p->ownUnitsModulation << "\n";
    o << "  description \"" << narrow(p->getDescription()) << "\"\n";
    o << "  mapper " << mapperText(p->getRawMapper()) << "\n";
    const auto f = p->getRawFormatter();
    if (f && d) {
      o << "  texts \"" << narrow(f->formatRaw(*d)) << "\" \"" << narrow(f->formatRawForDisplay(*d)) << "\"";
      if (const RawParameterMapper* m = p->getRawMapper()) {
        ParameterRawData mid;
        m->normalizedToRaw(0.5f, mid);
        o << " \"" << narrow(f->formatRaw(mid)) << "\" \"" << narrow(f->formatRawOffset(mid)) << "\"";
      }
      o << "\n";
    } else {
      o << "  no formatter\n";
    }
    o << "  flat " << p->index << " host " << p->automationIndex << " versions " << rangesText(*p->versionRanges)
      << "\n";
  }
  for (int i = 0; i < dsp.getParameterCount(); ++i) {
    const DspParameter& r = dsp.getParameter(i);
    char bits[40];
    std::snprintf(bits, sizeof bits, "%08x %08x", r.value.bits, r.baseValue.bits);
    o << "record " << i << " flat " << r.index << " value " << bits << " smoothed " << r.smoothed
      << " modulatable " << r.modulatable << " routing " << r.changesRouting << " normalizedOnly "
      << r.normalizedOnly << " mapper " << mapperText(r.mapper) << "\n";
  }
  std::uint64_t editor = 14695981039346656037ull, processing = editor;
  for (int i = 0; i < model.flatParameterCount(); ++i) {
    ParameterBase& p = model.flatParameterRef(i);
    editor = digest(editor, narrow(p.getName()) + "|" + std::to_string(p.level) + "|" + rangesText(*p.versionRanges) +
                                "|" + std::to_string(p.modulatable) + "|" + std::to_string(p.automationIndex));
    const DspParameter& r = dsp.flatParameter(i);
    processing = digest(processing, std::to_string(r.value.bits) + "|" + std::to_string(r.smoothed) + "|" +
                                        std::to_string(r.modulatable) + "|" + std::to_string(r.changesRouting) +
                                        "|" + mapperText(r.mapper));
  }
  for (int i = 0; i < model.automatableParameterCount(); ++i)
    o << "host " << i << " \"" << narrow(model.automatableParameter(i)->getName()) << "\"\n";
  char sums[64];
  std::snprintf(sums, sizeof sums, "flat digests %016llx %016llx\n", static_cast<unsigned long long>(editor),
                static_cast<unsigned long long>(processing));
  o << sums;
  return o.str();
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
      if (r.level >= 1) {
        EXPECT_EQ(r.getRawData().bits, declared->bits)
            << describe(p, i) << ": editor default " << std::hex << declared->bits << ", default state "
            << r.getRawData().bits;
      }
      ++compared;
    }
    EXPECT_GT(compared, 0);
  }
}

// Every effect's parameters as its table declares them, against a sheet checked in beside the
// state files: a name, text, flag, range, host or state position that moves shows here.
TEST(UnitStates, ParameterSheetsMatchFiles) {
  const bool update = std::getenv("VELMORA_UPDATE_FIXTURES") != nullptr;
  for (std::int32_t code : registeredEffectCodes()) {
    const fs::path path = fs::path(VL_TEST_SOURCE_DIR) / "data" / (codeText(code) + "-parameters.txt");
    SCOPED_TRACE(path.filename().string());
    const std::string sheet = parameterSheet(code);
    if (update) std::ofstream(path, std::ios::binary) << sheet;
    const std::string expected = readFile(path);
    ASSERT_FALSE(expected.empty()) << "no parameter sheet " << path;
    if (sheet != expected) {
      std::istringstream a(sheet), b(expected);
      std::string la, lb;
      int line = 1;
      while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++line;
      ADD_FAILURE() << "line " << line << " differs:\n  now:  " << la << "\n  file: " << lb;
    }
  }
}

}  // namespace corvessa::effects::testing
