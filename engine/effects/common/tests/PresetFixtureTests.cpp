// Presets as files: for each unit a preset with non-default values is checked in as hex (for some
// units the whole state as well). Saving the same values must give the same bytes (a moved or lost
// position shows here), and loading the file into a fresh instance must give the values back. Regenerate only on purpose, with
// VELMORA_UPDATE_FIXTURES=1.
#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvessa::effects::testing {
namespace {

// Writes each byte as two lower-case hex digits, 32 bytes to a line, so that a changed byte shows
// up as a small change in a text diff. Empty input gives empty text.
std::string toHex(const std::string& bytes) {
  std::string out;
  char two[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The cast keeps the value in 0 to 255. Where char is signed, byte ff would otherwise widen to
    // ffffffff and be cut to fff by the four-character buffer.
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(bytes[i]));
    out += two;
    // The separator follows its byte, and the last byte gets a line end instead of a space. With
    // 33 bytes, index 31 ends the first line and index 32 the second.
    out += (i % 32 == 31 || i + 1 == bytes.size()) ? '\n' : ' ';
  }
  return out;
}

// Reverses toHex by reading tokens split at any whitespace, so the line length in a file does not
// matter. The bytes must stay separated: 0a1b without a space would be one token and give the
// single byte 1b. A token that does not start as a number makes std::stoul throw.
std::string fromHex(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) out.push_back(static_cast<char>(std::stoul(pair, nullptr, 16)));
  return out;
}

// A file that cannot be opened gives an empty string instead of an error; the test catches that by
// refusing empty expected bytes.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Value {
  const wchar_t* name;
  float plain;
};

// One checked-in file and the values that produce it. The flag comes last with a default so that
// preset rows can leave it out.
struct Fixture {
  std::int32_t code;
  const char* file;  // under engine/effects
  std::vector<Value> values;
  bool wholeState = false;  // a whole state (level 1) instead of a preset
};

// The Convolver's values, in a preset and in a whole state; none of them needs a response.
const std::vector<Value> kConvolverValues = {
    {L"Mix", 0.7f},      {L"Stretch", 1.25f},        {L"Start", 0.1f},     {L"End", 0.9f},
    {L"Fade In", 0.2f},  {L"Fade Out", 0.3f},        {L"Feedback", -0.4f}, {L"Tone", 0.35f},
    {L"Reverse", 1.0f},  {L"Delay Time (ms)", 0.25f}, {L"Sync Mode", 1.0f}, {L"Delay Time (steps)", 3.0f}};

// Rows copy kConvolverValues during static initialisation, so that vector has to stay defined
// above this one. Changing a row's values also changes the bytes its file must hold.
const std::vector<Fixture> kFixtures = {
    {fourCharId("qngn"), "gain/tests/data/qngn-preset.hex", {{L"Gain", 2.0f}, {L"mode", 1.0f}}},
    {fourCharId("qncm"), "channelmixer/tests/data/qncm-preset.hex",
     {{L"L to L", 0.5f}, {L"R to L", -0.25f}, {L"L to R", 0.75f}, {L"R to R", 1.0f}}},
    {fourCharId("qcrw"), "crunchwell/tests/data/qcrw-preset.hex",
     {{L"Drive", 0.4f}, {L"Fuzz", 0.25f}, {L"Width", -0.5f}, {L"Color", 800.0f}, {L"Mix", 0.6f}}},
    {fourCharId("qndl"), "delay/tests/data/qndl-preset.hex",
     {{L"Delay Time (seconds)", 0.5f}, {L"Sync Mode", 1.0f}, {L"Feedback", 0.4f}, {L"Pan", -0.3f}, {L"Duck", 0.25f}}},
    {fourCharId("qndd"), "dualdelay/tests/data/qndd-preset.hex",
     {{L"Delay Time (seconds)", 0.3f}, {L"Ratio", 1.5f}, {L"Sync Mode", 1.0f}}},
    {fourCharId("qnrr"), "reverser/tests/data/qnrr-preset.hex",
     {{L"Delay Time (ms)", 0.35f}, {L"Delay Time (steps)", 6.0f}, {L"Sync Mode", 0.0f}}},
    {fourCharId("qnts"), "tapestop/tests/data/qnts-preset.hex",
     {{L"Play", 0.0f}, {L"Start Time", 0.5f}, {L"Stop Time", 0.8f}, {L"Curve", 2.0f}}},
    {fourCharId("qnch"), "chorus/tests/data/qnch-preset.hex", {{L"Delay", 0.02f}, {L"Rate", 2.5f}, {L"Taps", 1.0f}}},
    {fourCharId("qnpd"), "phasedistortion/tests/data/qnpd-preset.hex", {{L"Drive", 0.4f}, {L"Bias", -0.25f}, {L"Tone", 1000.0f}}},
    {fourCharId("qnps"), "pitchshift/tests/data/qnps-preset.hex",
     {{L"Pitch", -5.0f}, {L"Grain Size", 0.05f}, {L"Algorithm", 1.0f}, {L"Latency Compensation", 2.0f}}},
    {fourCharId("qnco"), "convolver/tests/data/qnco-preset.hex", kConvolverValues},
    {fourCharId("qnco"), "convolver/tests/data/qnco-state.hex", kConvolverValues, true},
    {fourCharId("qnqe"), "quickeq/tests/data/qnqe-preset.hex",
     {{L"Low", 6.0f}, {L"Mid", -3.0f}, {L"High", -6.0f}, {L"Low Split", 300.0f}, {L"High Split", 3000.0f}}},
    {fourCharId("qnqe"), "quickeq/tests/data/qnqe-state.hex",
     {{L"Low", 6.0f}, {L"Mid", -3.0f}, {L"High", -6.0f}, {L"Low Split", 300.0f}, {L"High Split", 3000.0f}}, true},
    {fourCharId("qnbc"), "bitcrush/tests/data/qnbc-preset.hex",
     {{L"Rate", 11025.0f}, {L"Bits", 8.0f}, {L"Dither", 0.25f}, {L"Mix", 0.5f}}},
    {fourCharId("qnbc"), "bitcrush/tests/data/qnbc-state.hex",
     {{L"Rate", 11025.0f}, {L"Bits", 8.0f}, {L"Dither", 0.25f}, {L"Mix", 0.5f}}, true},
    {fourCharId("qnha"), "haas/tests/data/qnha-preset.hex",
     {{L"Channel", 0.0f}, {L"Delay", 0.02f}}},
    {fourCharId("qnha"), "haas/tests/data/qnha-state.hex",
     {{L"Channel", 0.0f}, {L"Delay", 0.02f}}, true},
    {fourCharId("qndf"), "dirtyfilter/tests/data/qndf-preset.hex",
     {{L"Filter Type", 2.0f}, {L"Mode", 3.0f}, {L"Cutoff", 1000.0f}, {L"Q", 2.0f}, {L"Drive", 0.5f}}},
    {fourCharId("qndf"), "dirtyfilter/tests/data/qndf-state.hex",
     {{L"Filter Type", 2.0f}, {L"Mode", 3.0f}, {L"Cutoff", 1000.0f}, {L"Q", 2.0f}, {L"Drive", 0.5f}}, true},
    {fourCharId("qntg"), "trancegate/tests/data/qntg-preset.hex",
     {{L"Attack", 0.01f}, {L"Sustain", 0.5f}, {L"Resolution", 2.0f}, {L"Pattern", 3.0f}}},
    {fourCharId("qntg"), "trancegate/tests/data/qntg-state.hex",
     {{L"Attack", 0.01f}, {L"Sustain", 0.5f}, {L"Resolution", 2.0f}, {L"Pattern", 3.0f}}, true},
    {fourCharId("qndt"), "distortion/tests/data/qndt-preset.hex",
     {{L"Drive", 4.0f}, {L"Bias", 0.2f}, {L"Type", 3.0f}, {L"Mix", 0.75f}, {L"DC Filter", 0.0f}}},
    {fourCharId("qndt"), "distortion/tests/data/qndt-state.hex",
     {{L"Drive", 4.0f}, {L"Bias", 0.2f}, {L"Type", 3.0f}, {L"Mix", 0.75f}, {L"DC Filter", 0.0f}}, true},
    {fourCharId("qnph"), "phaser/tests/data/qnph-preset.hex",
     {{L"Order", 5.0f}, {L"Cutoff", 800.0f}, {L"Depth", 0.3f}, {L"Rate", 1.5f}, {L"Mix", 0.5f}}},
    {fourCharId("qnph"), "phaser/tests/data/qnph-state.hex",
     {{L"Order", 5.0f}, {L"Cutoff", 800.0f}, {L"Depth", 0.3f}, {L"Rate", 1.5f}, {L"Mix", 0.5f}}, true},
};

// Reads the raw data back through the parameter's own mapper, giving the plain units the fixture
// lists. An unknown name yields -1e9, far from every listed value, so the comparison fails instead
// of dereferencing null.
double plainValue(EffectHarness& h, const wchar_t* name) {
  auto p = h.parameterNamed(name);
  return p ? p->getRawMapper()->rawToDouble(p->getRawData()) : -1e9;
}

TEST(EffectPresetFixtures, SavedBytesAndLoadedValuesMatchTheFiles) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    const auto path = std::filesystem::path(EFFECTS_SOURCE_DIR) / f.file;
    EffectHarness source(f.code);
    for (const Value& v : f.values) source.setParameter(v.name, v.plain);
    // The same save serves the source and the reloaded instance, so both are compared with the
    // file in the same format.
    const auto save = [&f](EffectHarness& h) { return f.wholeState ? h.saveState() : h.savePreset(); };
    const std::string saved = save(source);
    // Only the variable's presence counts, so even a value of 0 rewrites the files.
    if (std::getenv("VELMORA_UPDATE_FIXTURES") != nullptr) {
      std::filesystem::create_directories(path.parent_path());
      // The temporary stream closes at the end of this statement, so the bytes are on file before
      // they are read back below. An updating run therefore still goes through every check.
      std::ofstream(path, std::ios::binary) << toHex(saved);
    }
    const std::string expected = fromHex(readFile(path));
    ASSERT_FALSE(expected.empty()) << path;
    if (saved != expected) {
      // The four-iterator form stops at the shorter string. If 10 saved bytes match the start of
      // 12 expected ones, the reported position is 10 and the sizes tell the rest.
      const auto at = std::mismatch(saved.begin(), saved.end(), expected.begin(), expected.end()).first - saved.begin();
      ADD_FAILURE() << "saved preset differs from " << path << " at byte " << at << " (sizes " << saved.size()
                    << " and " << expected.size() << ")";
    }

    // A new instance starts without the values set on the source, so they can only come from the
    // file.
    EffectHarness fresh(f.code);
    if (f.wholeState) {
      ASSERT_TRUE(fresh.loadState(expected));
    } else {
      std::istringstream in(expected, std::ios::binary);
      ASSERT_TRUE(fresh.controller().loadPreset(in, false));
    }
    // The tolerance is absolute up to a magnitude of 1 and relative above it: 0.0001 for a value
    // of 0.25, but 0.3 for a High Split of 3000.
    for (const Value& v : f.values)
      EXPECT_NEAR(plainValue(fresh, v.name), v.plain, 1e-4 * std::max(1.0f, std::abs(v.plain))) << v.name;
    // Saving again also covers stored content that the listed values do not name.
    EXPECT_EQ(save(fresh), expected);
  }
}

}  // namespace
}  // namespace corvessa::effects::testing
