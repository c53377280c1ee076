/*
 * Checks the texts, cents and log values that VLProcessingInfo derives from its public fields.
 * Each test fills the fields of its own object directly and compares what the methods return with
 * exact literals, so a change in wording, padding or rounding fails here. Within a test the object
 * is often reused, so later checks also depend on fields set earlier.
 */
#include <vlpipeline/ProcessingInfo.h>

#include <gtest/gtest.h>

namespace {

using vl::pipeline::VLProcessingInfo;

TEST(ProcessingInfo, NewInstanceShowsNothing) {
  auto info = VLProcessingInfo::info();
  EXPECT_TRUE(info->attributedVolumeDescription().text.empty());
  EXPECT_EQ(info->pitchDescription(), "");
  EXPECT_EQ(info->fixedPeaksDescription(), "");
  EXPECT_EQ(info->dynamicsDescription(), "");
  EXPECT_EQ(info->pitchCorrectionInCents(), 0.0f);
  // These are the largest finite float and the smallest positive normal one. While a field still
  // holds its marker, the texts built from it stay empty.
  EXPECT_EQ(info->inputVolume, 3.4028235e38f);
  EXPECT_EQ(info->inputPitch, 1.1754944e-38f);
  EXPECT_EQ(info->tempoAdjustmentFactor, 1.0);
}

TEST(ProcessingInfo, VolumeText) {
  VLProcessingInfo info;
  info.inputVolume = -14.04f;
  // One measured side is not enough: outputVolume still holds its marker.
  EXPECT_TRUE(info.attributedVolumeDescription().text.empty());
  info.outputVolume = -9.96f;
  const auto text = info.attributedVolumeDescription();
  // The first number is signed and padded to six characters with one decimal, so -14.04 gives "
  // -14.0". The escaped bytes are the arrow in UTF-8.
  EXPECT_EQ(text.text, " -14.0 dB  \xE2\x86\x92  -10.0 dB");
  EXPECT_EQ(text.font, "Jost-Book");
  EXPECT_EQ(text.pointSize, 14);
  EXPECT_EQ(text.arrowFont, "Arial");
  // The range counts bytes, not characters, so the arrow's length is 3.
  EXPECT_EQ(text.text.substr(text.arrowOffset, text.arrowLength), "\xE2\x86\x92");
  // 3.25 is exact in binary and so a true tie; rounding half to even would give +3.2.
  info.inputVolume = 3.25f;  // rounds half away from zero
  EXPECT_EQ(info.attributedVolumeDescription().text.substr(0, 6), "  +3.3");
}

TEST(ProcessingInfo, PitchTexts) {
  struct Case {
    float in, out;
    bool corrected;
    const char* text;
    float cents;
  };
  // Cents are 1200 * log2(out / in), rounded: 436 to 440 is 15.8, so 16, and 440.25 to 440 is
  // -0.98, so -1 with a singular "cent". Without the corrected flag the same 436 to 440 counts as
  // no change.
  const Case cases[] = {
      {436, 440, true, "Increased by 16 cents", 16},
      {440.25f, 440, true, "Decreased by 1 cent", -1},
      {436, 440, false, "None", 0},
      {440, 440, true, "None", 0},
      {466.16f, 440, true, "Decreased by 100 cents", -100},
  };
  for (const auto& c : cases) {
    VLProcessingInfo info;
    info.inputPitch = c.in;
    info.outputPitch = c.out;
    info.pitchCorrected = c.corrected;
    EXPECT_EQ(info.pitchDescription(), c.text) << c.in;
    EXPECT_EQ(info.pitchCorrectionInCents(), c.cents) << c.in;
  }
}

TEST(ProcessingInfo, PeaksAndDynamicsTexts) {
  VLProcessingInfo info;
  // Zero is a known count and reads "None", unlike the empty text of a new instance.
  info.fixedPeaks = 0;
  EXPECT_EQ(info.fixedPeaksDescription(), "None");
  info.fixedPeaks = 12;
  EXPECT_EQ(info.fixedPeaksDescription(), "12");

  struct Case {
    std::int64_t expansion, compression;
    const char* text;
  };
  // A negative value on either side blanks the text, even when the other side is 1.
  for (const Case c : {Case{1, 0, "Expansion"}, Case{0, -1, ""}, Case{-1, 1, ""}, Case{1, 1, "Both"},
                       Case{0, 1, "Compression"}, Case{0, 0, "None"}}) {
    info.expansionApplied = c.expansion;
    info.compressionApplied = c.compression;
    EXPECT_EQ(info.dynamicsDescription(), c.text) << c.expansion << c.compression;
  }
}

// An input's NaN and infinities, replaced as they were read, are said in the row's peaks.
TEST(ProcessingInfo, NonFiniteSamplesAreSaidWithThePeaks) {
  VLProcessingInfo info;
  info.fixedPeaks = 12;
  info.nonFiniteSamples = 3;
  EXPECT_EQ(info.fixedPeaksDescription(), "12, 3 non-finite samples replaced");
  info.fixedPeaks = 0;
  info.nonFiniteSamples = 1;
  EXPECT_EQ(info.fixedPeaksDescription(), "None, 1 non-finite sample replaced");
  EXPECT_EQ(info.logDictionary().at("non-finite samples"), "1");
}

TEST(ProcessingInfo, LogDictionaryKeys) {
  VLProcessingInfo info;
  const auto d = info.logDictionary();
  for (const char* key : {"inputVolume", "outputVolume", "inputPitch", "outputPitch", "dynamics adjustment", "fixed peaks"})
    EXPECT_TRUE(d.count(key)) << key;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(info.logDescription().rfind("Processing info {", 0), 0u);
}

// The measured values are floats and are logged as floats: "-14.04", not the digits of their
// widening to double ("-14.039999961853027").
TEST(ProcessingInfo, MeasuredValuesAreLoggedInTheirShortestFloatForm) {
  VLProcessingInfo info;
  info.inputVolume = -14.04f;
  info.outputVolume = -9.96f;
  info.inputPitch = 436.1f;
  info.outputPitch = 440.0f;
  const auto d = info.logDictionary();
  EXPECT_EQ(d.at("inputVolume"), "-14.04");
  EXPECT_EQ(d.at("outputVolume"), "-9.96");
  EXPECT_EQ(d.at("inputPitch"), "436.1");
  EXPECT_EQ(d.at("outputPitch"), "440");
  EXPECT_NE(info.description().find("-14.04"), std::string::npos);
  EXPECT_EQ(info.description().find("-14.0399"), std::string::npos);
}

// Cancelled rows were logged with an output loudness of 3.4e+38 dB and a pitch of 1.2e-38:
// the markers of values never measured.
TEST(ProcessingInfo, ValuesNeverMeasuredAreLoggedAsNothing) {
  VLProcessingInfo info;
  info.inputVolume = -14.5f;
  info.inputPitch = 441.0f;
  const auto d = info.logDictionary();
  // at() throws for an absent key, so the key must stay in the map with an empty value.
  EXPECT_EQ(d.at("outputVolume"), "");
  EXPECT_EQ(d.at("outputPitch"), "");
  EXPECT_NE(d.at("inputVolume"), "");
  EXPECT_NE(d.at("inputPitch"), "");
  for (const std::string& text : {info.logDescription(), info.description()}) {
    // The exponent alone finds a marker, however many digits are printed before it.
    EXPECT_EQ(text.find("e+38"), std::string::npos) << text;
    EXPECT_EQ(text.find("e-38"), std::string::npos) << text;
  }
}

}  // namespace
