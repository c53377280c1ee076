/*
 * Feeds hand-built and freshly saved byte chunks through a BraidlineController and checks what
 * ends up in its editor model. Old chunks are put together item by item, ending in a body from
 * craft(), so a case can name the version it wants; current chunks are saved by one Plugin and
 * loaded into another. Item order matters throughout, because a reader that skips or invents one
 * item misreads whatever follows it.
 */
#include "StateFixtures.h"

#include <corvessa/braidline/BraidlineController.h>

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::braidline;
using namespace corvessa::braidline::statefixtures;

namespace {

// Member order matters: the initializer of controller reads instance.model and the address of
// instance.root, so instance has to be declared first. It is also destroyed last, which keeps the
// root context alive while the controller goes away.
struct Plugin {
  Instance instance;
  boost::shared_ptr<BraidlineController> controller = makeController<BraidlineController>(
      instance.model, HostContext{HostVst2, &instance.root, nullptr});
  BraidlineEditorModel& model() { return *instance.model; }
};

void putString(std::string& out, const std::wstring& text) {
  std::ostringstream s;
  writeStringToStream(text, s);
  out += s.str();
}

// A preset chunk (kind 2, format 6) of an older model version: header, metadata text, the macro
// names old versions carried, then the body.
std::string presetChunk(int version, const std::map<int, std::uint32_t>& values,
                        const std::wstring& metadata = std::wstring(1, L'\0') + L"{}") {
  std::string out;
  put(out, 6);
  put(out, static_cast<std::uint32_t>(version));
  put(out, 2);
  putString(out, metadata);
  // Even a chunk that isn't about names must carry all eight up to version 1042, or the body would
  // not start where the loader looks for it.
  if (version <= 1042)
    for (int i = 1; i <= 8; ++i) putString(out, L"Name " + std::to_wstring(i));
  return out + craft(version, 2, 6, true, values);
}

bool load(Plugin& p, const std::string& chunk) {
  std::istringstream in(chunk);
  return p.controller->loadPreset(in, true);
}

std::uint32_t packed(std::uint16_t owner, std::uint16_t index) { return ModulationTargetId{owner, index}.packed(); }

// Modulation slot 1: Source 125, Target 126, Amount 127; slot 2: 128, 129, 130.
constexpr int kSource1 = 125, kTarget1 = 126, kAmount1 = 127, kSource2 = 128, kTarget2 = 129, kAmount2 = 130;
// Modulator 1's envelope in the slot table: Decay 776, Decay Falloff 777, Sustain 778.
constexpr int kDecay = 776, kDecayFalloff = 777, kSustain = 778;
// Globals "Active modulations": the slots below it are in use.
constexpr int kActiveModulations = 121;

}  // namespace

TEST(BraidlineConversion, SplitAmountsAreRescaledBelow1056) {
  // The expected 0.3821928 is the stored 0.5 divided by the multiplier 1.3082402, so amount times
  // multiplier still comes to 0.5 after conversion. From 1056 on the amount loads as stored and
  // the product is about 0.654. The multiplier is the same in every case.
  struct Case { int version; std::uint16_t source; float expected; };
  // Macro 1 (source 0) is rescaled up to 1055; PITCH (12) only up to 1008.
  const Case cases[] = {{1050, 0, 0.3821928f}, {1056, 0, 0.5f}, {1058, 0, 0.5f}, {1050, 12, 0.5f}, {1008, 12, 0.3821928f},
                        {1008, 0, 0.3821928f}};
  for (const Case& c : cases) {
    Plugin p;
    ASSERT_TRUE(load(p, presetChunk(c.version, {{kSource1, packed(0xFFFF, c.source)}, {kTarget1, packed(0xFFFF, 1)},
                                                {kAmount1, f(0.5f)}})));
    EXPECT_NEAR(p.model().globalsModel.slot(0).amount.getValue(), c.expected, 1e-6) << c.version << "/" << c.source;
    EXPECT_FLOAT_EQ(p.model().globalsModel.slot(0).multiplier.getValue(), 1.3082402f);
  }
}

TEST(BraidlineConversion, EnvelopeDecayIsReshapedBelow1053) {
  // At 1050 both the decay and the amount of a modulation aimed at its falloff change: 0.4 becomes
  // 0.3495 and 0.6 becomes 0.3. Version 1053 is the boundary and keeps both as stored. The split
  // rescaling must not touch this target; it would have turned 0.6 into about 0.459.
  struct Case { int version; float decay; float falloffAmount; };
  for (const Case& c : {Case{1050, 0.3495f, 0.3f}, Case{1053, 0.4f, 0.6f}}) {
    Plugin p;
    ASSERT_TRUE(load(p, presetChunk(c.version, {{kDecay, f(0.4f)}, {kDecayFalloff, f(0.5f)}, {kSustain, f(0.25f)},
                                                {kSource2, packed(0xFFFF, 0)}, {kTarget2, packed(0xFFFF, kDecayFalloff)},
                                                {kAmount2, f(0.6f)}, {kActiveModulations, 2u}})));
    EXPECT_NEAR(p.model().modulators[0].envelope.decay.getValue(), c.decay, 1e-6) << c.version;
    EXPECT_NEAR(p.model().globalsModel.slot(1).amount.getValue(), c.falloffAmount, 1e-6) << c.version;
  }
}

TEST(BraidlineConversion, OldChunksCarryMacroNames) {
  Plugin p;
  ASSERT_TRUE(load(p, presetChunk(1040, {})));
  EXPECT_EQ(p.model().macros[2].name.value(), L"Name 3");
  EXPECT_EQ(p.model().macros[7].name.value(), L"Name 8");
}

TEST(BraidlineConversion, MetadataTravelsWithThePreset) {
  Plugin a;
  a.controller->getPresetMetadata().setDescription(L"Wide and warm");
  a.controller->getPresetMetadata().setAuthor(L"Someone");
  a.model().lanes[6].gain.setValue(0.5f, ChangeFlags::Interactive);
  std::ostringstream out;
  a.controller->savePreset(out);
  Plugin b;
  ASSERT_TRUE(load(b, out.str()));
  EXPECT_EQ(b.controller->getPresetMetadata().getDescription(), L"Wide and warm");
  EXPECT_EQ(b.controller->getPresetMetadata().getAuthor(), L"Someone");
  EXPECT_EQ(b.model().lanes[6].gain.getValue(), 0.5f);

  Plugin c;
  // Metadata that is plain text, without the zero character and braces of presetChunk's default,
  // is taken whole as the description and leaves the author empty.
  ASSERT_TRUE(load(c, presetChunk(1058, {}, L"Just a description")));
  EXPECT_EQ(c.controller->getPresetMetadata().getDescription(), L"Just a description");
  EXPECT_EQ(c.controller->getPresetMetadata().getAuthor(), L"");
}

TEST(BraidlineConversion, WholeStatesRoundTripThroughTheController) {
  Plugin a;
  a.model().splitFrequency[0].setValue(200.0f, ChangeFlags::Interactive);
  a.model().outputMode.setValue(1, ChangeFlags::Interactive);
  std::ostringstream out;
  a.controller->saveState(out);
  Plugin b;
  std::istringstream in(out.str());
  ASSERT_TRUE(b.controller->loadState(in, true));
  EXPECT_EQ(b.model().splitFrequency[0].getValue(), 200.0f);
  EXPECT_EQ(b.model().outputMode.getValue(), 1);
  // Saving the loaded state again must give the same bytes, which also covers values the two
  // checks above don't read. Comparing inside EXPECT_TRUE keeps binary data out of the failure
  // message.
  std::ostringstream again;
  b.controller->saveState(again);
  EXPECT_TRUE(again.str() == out.str());
}

TEST(BraidlineConversion, DamagedChunksKeepThePreviousState) {
  Plugin a;
  a.model().lanes[6].gain.setValue(0.5f, ChangeFlags::Interactive);
  std::ostringstream out;
  a.controller->saveState(out);
  const std::string good = out.str();
  Plugin b;
  b.model().lanes[5].gain.setValue(0.25f, ChangeFlags::Interactive);
  // The same b takes all three cut chunks. After each failure lane 6 must keep its own 0.25 and
  // lane 7 its default 1.0, not the 0.5 stored in the chunk, so a load that was applied in part
  // would show here.
  for (const std::string& bad : {good.substr(0, good.size() - 1), good.substr(0, 40), good.substr(0, good.size() / 2)}) {
    std::istringstream in(bad);
    EXPECT_FALSE(b.controller->loadState(in, true)) << bad.size();
    EXPECT_EQ(b.model().lanes[5].gain.getValue(), 0.25f);
    EXPECT_EQ(b.model().lanes[6].gain.getValue(), 1.0f);
  }
}

TEST(BraidlineConversion, OldestLayoutsReadTheirItemsInOrder) {
  struct Case { int format; int version; bool editedByte; bool expectedEdited; };
  // Format 1: preset-file record first, no flag word, no base part; format 2 below 1007 has no
  // edited byte and counts as edited.
  for (const Case& c : {Case{1, 1045, true, true}, Case{2, 1005, false, true}, Case{2, 1045, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "F" << c.format << " v" << c.version);
    Plugin p;
    // For format 2 at version 1005 this writes format, version, the word 1, the description, eight
    // names, the file record and the body, with no edited byte. For format 1 at 1045 it writes
    // format, version, file record, description, edited byte and body.
    std::string chunk;
    put(chunk, static_cast<std::uint32_t>(c.format));
    put(chunk, static_cast<std::uint32_t>(c.version));
    if (c.format >= 2) put(chunk, 1);
    if (c.format <= 1) putString(chunk, L"/presets/My Preset.qbrd");
    putString(chunk, L"Old description");
    if (c.version <= 1042)
      for (int i = 1; i <= 8; ++i) putString(chunk, L"Name " + std::to_wstring(i));
    if (c.editedByte) chunk += static_cast<char>(c.expectedEdited ? 1 : 0);
    if (c.format >= 2) putString(chunk, L"/presets/My Preset.qbrd");  // the base part's record
    chunk += craft(c.version, 1, c.format, true, {{5, f(12.0f)}});
    std::istringstream in(chunk);
    ASSERT_TRUE(p.controller->loadState(in, true));
    EXPECT_EQ(p.model().speed.getValue(), 12.0f);
    EXPECT_EQ(p.controller->getPresetFile().name, L"My Preset");
    EXPECT_EQ(p.controller->getPresetMetadata().getDescription(), L"Old description");
    EXPECT_EQ(p.controller->isPresetEdited(), c.expectedEdited);
    if (c.version <= 1042) {
      EXPECT_EQ(p.model().macros[0].name.value(), L"Name 1");
    }
  }
}
