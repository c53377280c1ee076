/*
 * Checks wavetables of 256 frames with 2048 samples each, from their spectra and change events to
 * import from sample files, and then the references that save samples and tables with a path.
 * Import tests build a file in memory, load it into a table and compare chosen frames with values
 * worked out by hand. Reference tests write a record, read it into a new object and compare path,
 * flag and audio. A record holds a version, a path and, from version 3, a flag byte; the audio
 * follows unless the path alone is enough. The slot tests put a presence byte before such a
 * record.
 */
#include "../samples/SampleFixtures.h"
#include "TestSupport.h"

#include <corvessa/model/Components.h>
#include <corvessa/modeldata/ResourceReference.h>
#include <corvessa/modeldata/WavetableData.h>
#include <corvessa/runtime/Text.h>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

namespace corvessa {
namespace {

using namespace test;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// --- spectra --------------------------------------------------------------------------------------

TEST(WavetableSpectrum, CosineOfHarmonicThree) {
  auto table = std::make_unique<WavetableData>();
  for (int j = 0; j < 2048; ++j) table->frame(5)[j] = static_cast<float>(std::cos(kTwoPi * 3 * j / 2048));
  std::vector<float> spectrum(2048);
  table->frameToSpectrum(5, spectrum.data());
  // A cosine of amplitude 1 gives 0.5 because the other half belongs to the mirrored negative
  // frequency, which is not stored. Real parts sit at the harmonic's own number.
  EXPECT_NEAR(spectrum[3], 0.5f, 1e-6f);
  for (int k = 0; k < 2048; ++k)
    if (k != 3) { EXPECT_NEAR(spectrum[static_cast<std::size_t>(k)], 0.0f, 1e-6f) << k; }
  // A sine lands in the imaginary part of its harmonic, with the transform's sign.
  for (int j = 0; j < 2048; ++j) table->frame(6)[j] = static_cast<float>(std::sin(kTwoPi * 2 * j / 2048));
  table->frameToSpectrum(6, spectrum.data());
  // Imaginary parts begin 1024 places later. With the forward transform's negative exponent a sine
  // has the coefficient 1 / (2i) = -0.5i.
  EXPECT_NEAR(spectrum[1024 + 2], -0.5f, 1e-6f);
  // A real frame of 2048 samples has 2048 / 2 + 1 = 1025 distinct harmonics, 0 to 1024.
  std::vector<std::complex<double>> pairs(1025);
  table->frameSpectrum(6, pairs.data());
  EXPECT_NEAR(pairs[2].imag(), -0.5, 1e-6);
  // The constant part and harmonic 1024 of a real signal have no imaginary part, so these are
  // compared exactly.
  EXPECT_EQ(pairs[0].imag(), 0.0);
  EXPECT_EQ(pairs[1024].imag(), 0.0);
}

TEST(WavetableSpectrum, RoundTripsRestoreTheFrame) {
  auto table = std::make_unique<WavetableData>();
  for (int j = 0; j < 2048; ++j)
    table->frame(1)[j] = static_cast<float>(0.3 * std::sin(kTwoPi * j / 2048) + 0.2 * std::cos(kTwoPi * 17 * j / 2048) + 0.1 +
                                            ((j % 2) ? 0.05 : -0.05));
  // The frame mixes ordinary harmonics with a constant 0.1 and an alternating 0.05, which is
  // harmonic 1024. These two edge terms are where the packed form can go wrong: 1025 real and 1023
  // imaginary parts must fit in 2048 floats.
  std::vector<float> original(table->frame(1).begin(), table->frame(1).end());
  std::vector<float> spectrum(2048);
  table->frameToSpectrum(1, spectrum.data());
  // The results go to frames 2 and 3, so the untouched source frame cannot pass for a restored
  // one.
  table->setFrameFromSpectrum(2, spectrum.data());
  std::vector<std::complex<double>> pairs(1025);
  table->frameSpectrum(1, pairs.data());
  table->setFrameSpectrum(3, pairs.data());
  for (int j = 0; j < 2048; ++j) {
    EXPECT_NEAR(table->frame(2)[j], original[static_cast<std::size_t>(j)], 1e-6f);
    EXPECT_NEAR(table->frame(3)[j], original[static_cast<std::size_t>(j)], 1e-6f);
  }
}

TEST(WavetableData, EventsFireOnClearAndCopyOnly) {
  auto a = std::make_unique<WavetableData>(), b = std::make_unique<WavetableData>();
  int fired = 0;
  EventTokenProvider owner;
  a->changed.then(owner.getEventToken(), [&](WavetableData&) { ++fired; });
  // The very last sample of the table, so a copy or clear that stops early is noticed.
  b->frame(255)[2047] = 0.5f;
  a->copyFrom(*b);
  EXPECT_EQ(a->frame(255)[2047], 0.5f);
  std::vector<float> spectrum(2048);
  a->frameToSpectrum(0, spectrum.data());
  a->setFrameFromSpectrum(0, spectrum.data());
  // One event comes from copyFrom. Writing frame 0 from its spectrum raises none, so code that
  // edits frames this way cannot count on listeners hearing of it.
  EXPECT_EQ(fired, 1);
  a->clear();
  EXPECT_EQ(a->frame(255)[2047], 0.0f);
  EXPECT_EQ(fired, 2);
}

// --- import ----------------------------------------------------------------------------------------

std::string tableWav(std::int32_t frameSize, std::int32_t frames, char flag, auto&& value, int bits = 32) {
  // One long mono sample: dividing its position by the frame size gives the table frame, and the
  // remainder gives the place within that frame.
  const SampleData s = makeSample(frameSize * frames, 1, 44100, [&](int, int i) { return value(i / frameSize, i % frameSize); });
  std::vector<SampleChunk> chunks;
  // The flag becomes the first digit after the frame size and picks how missing frames are filled:
  // '0' repeats key frames in blocks, '1' crossfades them, '2' morphs their spectra. The character
  // value 0, unlike the digit '0', leaves the marker out.
  if (flag != 0)
    chunks.push_back({static_cast<std::int32_t>(fourCC("clm ")), "<!>" + std::to_string(frameSize) + " " + flag + "0000000 x"});
  return writeWavFile(s, bits, L"", chunks, SampleLoopInfo());
}

std::wstring import(WavetableData& table, const std::string& file) {
  // Starts empty, so an empty result means the import raised no error.
  std::wstring error;
  loadWavetableFromSample(table, error, std::make_unique<std::istringstream>(file));
  return error;
}

TEST(WavetableImport, RefusesWhatIsNoWavetable) {
  auto table = std::make_unique<WavetableData>();
  // A mark that must survive: the same table goes through every case without being set again, so a
  // refused import that writes into it is caught.
  table->frame(0)[0] = 0.75f;
  const auto constant = [](int, int) { return 0.5; };
  // Cases pair a file with the exact error text. 4096 exceeds the table's 2048 samples per frame,
  // and 3 frames without a marker are not the 256 that would be accepted without one.
  struct Case {
    const char* name;
    std::string file;
    std::wstring error;
  } cases[] = {
      {"frames too long", tableWav(4096, 1, '1', constant), L"Wavetable has too long frames"},
      {"no marker, not a full table", tableWav(2048, 3, 0, constant), L"Sample not in wavetable format"},
      {"less than one frame", tableWav(16, 1, '1', constant).substr(0, 0) + [] {
         // Eight samples against a marker of 16 per frame: 8 / 16 leaves no whole frame.
         const SampleData s = makeSample(8, 1, 44100, [](int, int) { return 0.1; });
         return writeWavFile(s, 32, L"", {{static_cast<std::int32_t>(fourCC("clm ")), "<!>16 10000000"}}, SampleLoopInfo());
       }(), L"Wavetable holds no complete frame"},
      {"frame size not a power of two", tableWav(100, 4, '1', constant), L"Wavetable frame size is not a power of two"},
      {"not a sample", "garbage", L"Unrecognized sample format."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(import(*table, c.file), c.error) << c.name;
    EXPECT_EQ(table->frame(0)[0], 0.75f) << c.name;  // unchanged
  }
  std::wstring error;
  // A null stream is a normal refusal with its own text.
  loadWavetableFromSample(*table, error, nullptr);
  EXPECT_EQ(error, L"No data available-");
}

TEST(WavetableImport, CopiesAFullTableUnchanged) {
  auto table = std::make_unique<WavetableData>();
  // The file has 300 frames, more than fit; the first 256 are taken one to one and the rest are
  // left out.
  ASSERT_EQ(import(*table, tableWav(2048, 300, '0', [](int f, int j) { return (f * 2048 + j) % 1000 / 1000.0; })), L"");
  EXPECT_EQ(table->frame(0)[5], 0.005f);
  // Position 255 * 2048 + 2047 = 524287, so the expected value is 0.287. Frames of full length are
  // not resampled, which allows exact comparison.
  EXPECT_EQ(table->frame(255)[2047], static_cast<float>((255 * 2048 + 2047) % 1000 / 1000.0));
  // A mono file of exactly 256 x 2048 frames needs no marker.
  ASSERT_EQ(import(*table, tableWav(2048, 256, 0, [](int f, int) { return f / 256.0; })), L"");
  EXPECT_EQ(table->frame(128)[0], 0.5f);
}

TEST(WavetableImport, SpreadsKeyFrames) {
  const auto level = [](int f, int) { return 0.1 * (f + 1); };
  auto linear = std::make_unique<WavetableData>();
  ASSERT_EQ(import(*linear, tableWav(2048, 4, '1', level)), L"");
  // Four key frames are spread evenly from first to last, 255 / 3 = 85 frames apart.
  const int keys[] = {0, 85, 170, 255};
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(linear->frame(keys[k])[7], 0.1f * (k + 1)) << keys[k];
  EXPECT_NEAR(linear->frame(42)[7], 0.1f + 0.1f * 42 / 85, 1e-6f);  // a crossfade between 0 and 85
  // Frame 200 lies 30 frames after the key at 170, so it is 0.3 + 0.1 * 30 / 85, about 0.335.
  EXPECT_NEAR(linear->frame(200)[7], 0.3f + 0.1f * 30 / 85, 1e-6f);

  auto blocks = std::make_unique<WavetableData>();
  ASSERT_EQ(import(*blocks, tableWav(2048, 4, '0', level)), L"");
  // Four keys give blocks of 256 / 4 = 64 frames: frame 63 still has 0.1, frame 64 has 0.2 and
  // frame 255 has 0.4.
  for (int i = 0; i < 256; ++i) EXPECT_FLOAT_EQ(blocks->frame(i)[0], 0.1f * (i / 64 + 1)) << i;

  // Spectral morphing keeps the key frames and fills the frames between them.
  auto morph = std::make_unique<WavetableData>();
  ASSERT_EQ(import(*morph, tableWav(2048, 2, '2', [](int f, int j) { return (f + 1) * 0.25 * std::sin(kTwoPi * j / 2048); })), L"");
  // Sample 512 is a quarter of the cycle, where the sine peaks, so it reads the frame's amplitude
  // directly.
  EXPECT_NEAR(morph->frame(0)[512], 0.25f, 1e-6f);
  EXPECT_NEAR(morph->frame(255)[512], 0.5f, 1e-6f);
  // Both spectra have the same phase, so the amplitude moves in a straight line: 0.25 + 0.25 * 128
  // / 255 is about 0.375.
  EXPECT_NEAR(morph->frame(128)[512], 0.25f + 0.25f * 128 / 255, 1e-4f);
}

TEST(WavetableImport, ShortFramesAreResampledInTheFrequencyDomain) {
  auto table = std::make_unique<WavetableData>();
  ASSERT_EQ(import(*table, tableWav(1024, 1, '1', [](int, int j) { return std::sin(kTwoPi * j / 1024); })), L"");
  // The 1024 samples of one cycle become 2048 samples of one cycle, with pitch and amplitude
  // unchanged. Frame 255 is checked as well because a single key frame fills the whole table.
  for (int j = 0; j < 2048; j += 97) EXPECT_NEAR(table->frame(0)[j], std::sin(kTwoPi * j / 2048), 1e-5) << j;
  for (int j = 0; j < 2048; j += 311) EXPECT_NEAR(table->frame(255)[j], std::sin(kTwoPi * j / 2048), 1e-5) << j;
  // A frame of one sample is its DC value.
  ASSERT_EQ(import(*table, tableWav(1, 3, '0', [](int f, int) { return 0.25 * f; })), L"");
  // The last block comes from the third frame, 0.25 * 2 = 0.5, and that one value covers all
  // positions in the frame.
  EXPECT_NEAR(table->frame(255)[100], 0.5f, 1e-6f);
}

TEST(WavetableImport, MarkerChunkText) {
  const SampleChunk marker = makeWavetableMarkerChunk();
  EXPECT_EQ(marker.id, static_cast<std::int32_t>(fourCC("clm ")));
  // Frame size 2048 followed by the crossfade digit '1'; the text after the last blank is left
  // open here.
  EXPECT_TRUE(marker.data.starts_with("<!>2048 10000000 "));
}

// --- references ------------------------------------------------------------------------------------

std::string written(auto write, const auto& reference) {
  std::ostringstream out;
  write(out, reference);
  return out.str();
}

TEST(SampleReference, FactoryReferencesCarryOnlyTheirPath) {
  // Not embedded and under "factory", so the samples given here are not expected in the record.
  const auto ref = boost::make_shared<const SampleReference>(makeSample(4, 1, 44100, [](int, int f) { return 0.1 * f; }),
                                                             ResourcePath{L"factory", L"IR", L"Hall.wav"}, false);
  const std::string bytes = written(writeSampleReference, ref);
  // Version 3, the path's length of 19, the path itself and a zero flag byte. No payload size
  // follows, so a reader must decide from path and flag whether to expect one.
  EXPECT_EQ(bytes, le32(3) + le32(19) + "factory/IR/Hall.wav" + std::string(1, '\0'));
  std::istringstream in(bytes);
  boost::shared_ptr<SampleReference> back;
  readSampleReference(in, back);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path(), ref->path());
  EXPECT_FALSE(back->embedded());
  EXPECT_EQ(back->data().data(), nullptr);
}

TEST(SampleReference, PayloadsTravelUnlessTheFactoryHasThem) {
  // The payload is left out when the first component is exactly "factory" and the flag is off. The
  // cases miss that rule narrowly: flag on, another case, a longer name, no path at all.
  struct Case {
    const char* name;
    ResourcePath path;
    bool embedded;
  } cases[] = {
      {"embedded factory", {L"factory", L"a.wav"}, true},
      {"user", {L"user", L"a.wav"}, false},
      {"empty path", {}, false},
      {"case differs", {L"Factory", L"a.wav"}, false},
      {"longer first component", {L"factory2", L"a.wav"}, false},
  };
  for (const Case& c : cases) {
    SampleData data = makeSample(100, 2, 48000, [](int ch, int f) { return 0.5 * std::sin(0.2 * f + ch); });
    // Must be taken before the reference is made, because the constructor empties the SampleData
    // it is given.
    const SampleData copy = data;
    const auto ref = boost::make_shared<const SampleReference>(data, c.path, c.embedded);
    EXPECT_EQ(data.data(), nullptr) << c.name;  // the array moved into the reference
    const std::string bytes = written(writeSampleReference, ref);
    std::istringstream in(bytes);
    boost::shared_ptr<SampleReference> back;
    readSampleReference(in, back);
    EXPECT_EQ(back->path(), c.path) << c.name;
    EXPECT_EQ(back->embedded(), c.embedded) << c.name;
    ASSERT_EQ(back->data().frameCount(), 100) << c.name;
    EXPECT_EQ(back->data().channels(), 2);
    EXPECT_EQ(back->data().sampleRate(), 48000.0f);
    // 100 frames in 2 channels make 200 values. The tolerance is half a 24-bit step plus a little
    // float rounding.
    for (int i = 0; i < 200; ++i) EXPECT_NEAR(back->data().data()[i], copy.data()[i], 0.5 / 8388607 + 1e-7) << c.name;
    // The reader must stop exactly at the end of the record, or whatever follows in a larger state
    // would be read from the wrong place.
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof()) << c.name;
  }
}

TEST(SampleReference, OlderRecordVersions) {
  // Version 1: bank-relative path, no flag byte, no payload.
  std::istringstream v1(le32(1) + le32(9) + "IR/a.wav/" + "next");
  boost::shared_ptr<SampleReference> ref;
  readSampleReference(v1, ref);
  // The stored text lacks the first component, so the reader puts "factory" in front; the trailing
  // slash adds no component.
  EXPECT_EQ(ref->path(), (ResourcePath{L"factory", L"IR", L"a.wav"}));
  // 4 bytes of version, 4 of length and 9 of path make 17, which leaves "next" unread.
  EXPECT_EQ(v1.tellg(), 17);
  // Version 2: no flag byte; the payload follows a user path.
  const std::string flac = writeFlacFile(makeSample(3, 1, 44100, [](int, int) { return 0.5; }), 24, L"", {}, SampleLoopInfo());
  // The payload is preceded by its size in bytes. The path mixes both slashes, and both separate
  // components.
  std::istringstream v2(le32(2) + le32(5) + "a\\b/c" + le32(static_cast<std::uint32_t>(flac.size())) + flac);
  // The pointer still holds the result of the version 1 read; reading replaces it.
  readSampleReference(v2, ref);
  EXPECT_EQ(ref->path(), (ResourcePath{L"a", L"b", L"c"}));
  EXPECT_FALSE(ref->embedded());
  EXPECT_EQ(ref->data().frameCount(), 3);
  // A truncated record reads as zeros: version 0, empty path, empty payload.
  std::istringstream cut(le32(3).substr(0, 2));
  readSampleReference(cut, ref);
  EXPECT_TRUE(ref->path().empty());
  EXPECT_EQ(ref->data().data(), nullptr);
}

TEST(WavetableReference, TablesRoundTripAndOtherPayloadsGiveNone) {
  auto table = boost::make_shared<WavetableData>();
  for (std::size_t i = 0; i < WavetableData::kSampleCount; ++i) table->samples()[i] = static_cast<float>(std::sin(0.001 * i));
  const auto ref = boost::make_shared<const WavetableReference>(table, ResourcePath{L"user", L"t.wav"}, false);
  // The user path makes the table travel inside the record, so the data can be compared after
  // reading.
  std::istringstream in(written(writeWavetableReference, ref));
  boost::shared_ptr<WavetableReference> back;
  readWavetableReference(in, back);
  ASSERT_TRUE(back->data());
  // A sparse check across the whole table, within one 24-bit step.
  for (std::size_t i = 0; i < WavetableData::kSampleCount; i += 1001)
    EXPECT_NEAR(back->data()->samples()[i], table->samples()[i], 1.0 / 8388607) << i;

  // A payload of 2048 frames is no table; the path stays.
  const std::string flac = writeFlacFile(makeSample(2048, 1, 44100, [](int, int) { return 0.5; }), 24, L"", {}, SampleLoopInfo());
  std::istringstream small(le32(3) + le32(6) + "user/x" + std::string(1, '\0') + le32(static_cast<std::uint32_t>(flac.size())) + flac);
  // The pointer held a full table before, so a null table afterwards shows that nothing of it is
  // kept.
  readWavetableReference(small, back);
  EXPECT_EQ(back->path(), (ResourcePath{L"user", L"x"}));
  EXPECT_FALSE(back->data());

  // A reference without a table writes an empty sample.
  const auto noTable = boost::make_shared<const WavetableReference>(nullptr, ResourcePath{}, false);
  std::istringstream none(written(writeWavetableReference, noTable));
  readWavetableReference(none, back);
  EXPECT_FALSE(back->data());
}

TEST(ReferenceSlots, PresenceByteAndNewObjects) {
  PersistedDataSlotEditor<WavetableReference> slot;
  EXPECT_EQ(slot.persisted, 1);
  // The table may be null, as the path alone identifies factory content in the record.
  slot.setValue(boost::make_shared<const WavetableReference>(nullptr, ResourcePath{L"factory", L"LFOs", L"Morph.flac"}, false),
                ChangeFlags::Interactive);
  std::ostringstream out;
  StateReadContext write;
  write.out = &out;
  slot.writeState(write);
  // The presence byte 1 comes first, then the same record as without a slot: version, length 23,
  // path and flag.
  EXPECT_EQ(out.str(), std::string(1, '\1') + le32(3) + le32(23) + "factory/LFOs/Morph.flac" + std::string(1, '\0'));
  PersistedDataSlotEditor<WavetableReference> other;
  std::istringstream in(out.str());
  StateReadContext read;
  read.in = &in;
  other.readState(read);
  ASSERT_TRUE(other.get());
  EXPECT_EQ(other.get()->path(), slot.get()->path());

  PersistedDataSlotEditor<SampleReference> samples;
  std::ostringstream empty;
  // The write context is reused; just its stream is exchanged.
  write.out = &empty;
  samples.writeState(write);
  EXPECT_EQ(empty.str(), std::string(1, '\0'));
}

// Saving what was loaded gives the bytes that were loaded: a hundred save and load cycles leave
// an embedded sample or table exactly as the first save wrote it (re-encoding the decoded floats
// lowered the level by one float step each time).
TEST(SampleReference, AHundredSaveLoadCyclesLeaveTheRecordByteIdentical) {
  SampleData data = makeSample(300, 2, 44100, [](int ch, int f) { return 0.9 * std::sin(0.05 * f + ch); });
  // With the flag on, the payload is written whatever the path says. The constructor also takes
  // the array out of data.
  auto sample = boost::make_shared<const SampleReference>(data, ResourcePath{L"user", L"ir.wav"}, true);
  auto tableData = boost::make_shared<WavetableData>();
  for (std::size_t i = 0; i < WavetableData::kSampleCount; ++i) tableData->samples()[i] = static_cast<float>(0.7 * std::sin(0.003 * i));
  auto table = boost::make_shared<const WavetableReference>(tableData, ResourcePath{L"user", L"t.wav"}, true);

  const std::string firstSample = written(writeSampleReference, sample);
  const std::string firstTable = written(writeWavetableReference, table);
  std::string lastSample = firstSample, lastTable = firstTable;
  // A cycle reads the output of the one before, so a change of a single step would add up or at
  // least show in the final bytes.
  for (int cycle = 0; cycle < 100; ++cycle) {
    std::istringstream s(lastSample), t(lastTable);
    boost::shared_ptr<SampleReference> sBack;
    boost::shared_ptr<WavetableReference> tBack;
    readSampleReference(s, sBack);
    readWavetableReference(t, tBack);
    // Sizes are asserted inside the loop, so a lost payload stops the test at the first bad cycle.
    ASSERT_EQ(sBack->data().frameCount(), 300);
    ASSERT_TRUE(tBack->data());
    lastSample = written(writeSampleReference, boost::shared_ptr<const SampleReference>(sBack));
    lastTable = written(writeWavetableReference, boost::shared_ptr<const WavetableReference>(tBack));
  }
  EXPECT_EQ(lastSample, firstSample);
  EXPECT_EQ(lastTable, firstTable);
  // A reference made from new data is encoded afresh.
  SampleData other = makeSample(300, 2, 44100, [](int, int f) { return 0.1 * (f % 7); });
  // Path and flag equal those of the first record, so a difference in the bytes has to come from
  // the samples.
  EXPECT_NE(written(writeSampleReference, boost::make_shared<const SampleReference>(other, ResourcePath{L"user", L"ir.wav"}, true)),
            firstSample);
}

}  // namespace
}  // namespace corvessa
