// The enhancer's arithmetic: parameter maps of the engine units, the limiter's three values,
// the output format, bit depth and rate choices, and the alignment of the output with the input.
#include <vlpipeline/FileEnhancer.h>

#include "enhancer/EnhancerSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vl::pipeline;

namespace {

AudioStreamBasicDescription fmt(UInt32 id, double rate, UInt32 bits = 16) {
  AudioStreamBasicDescription d{};
  d.mFormatID = id;
  d.mSampleRate = rate;
  d.mBitsPerChannel = bits;
  d.mChannelsPerFrame = 2;
  return d;
}

TEST(EnhancerMaps, DecibelsToParameter) {
  EXPECT_EQ(decibelsToParameter(10.0), 1.0);
  EXPECT_EQ(decibelsToParameter(25.0), 1.0);
  EXPECT_EQ(decibelsToParameter(-200.5), 0.0);
  // The curve itself, at a few points, against the formula written out.
  for (double x : {-60.0, -20.0, -8.0, 0.0, 6.0}) {
    const double a = std::pow(10.0, x / 20.0);
    const double s = 1.0 / (std::exp((x + 23.4702) * -0.276768) + 1.00013);
    const double expected = std::clamp(4.8 * a * (1 - s) + (1 + (x - 10.1256) / 36.7989) * s, 0.0, 1.0);
    EXPECT_DOUBLE_EQ(decibelsToParameter(x), expected) << x;
  }
  // Monotonic over the range the pipeline uses.
  for (double x = -100; x < 10; x += 0.5) EXPECT_LE(decibelsToParameter(x), decibelsToParameter(x + 0.5)) << x;
}

TEST(EnhancerMaps, RatioToParameter) {
  struct Case {
    double ratio, expected, tolerance;
  } cases[] = {
      {1.0, 0.5, 0}, {30.0, 1.0, 0}, {100.0, 1.0, 0}, {1.0 / 30.0, 0.0, 0}, {0.01, 0.0, 0},
      {2.0, 0.6019, 1e-4}, {0.5, 0.3981, 1e-4},
  };
  for (const auto& c : cases) EXPECT_NEAR(ratioToParameter(c.ratio), c.expected, c.tolerance) << c.ratio;
  // The band ratio values the dynamics units send: expansion ratio 2 (sent as 1/2) gives the
  // floor 1e-8, compression ratio 2 gives about 0.339.
  auto band = [](double r) { return std::max(1e-8, clampUnit((ratioToParameter(r) - 0.39810247645474695) / 0.601897523545253)); };
  EXPECT_EQ(band(0.5), 1e-8);
  EXPECT_NEAR(band(2.0), 0.339, 5e-4);
}

TEST(EnhancerMaps, CrossoverToParameter) {
  EXPECT_EQ(crossoverToParameter(60.0), 0.0);
  EXPECT_EQ(crossoverToParameter(12000.0), 1.0);
  EXPECT_EQ(crossoverToParameter(20.0), 0.0);
  EXPECT_NEAR(crossoverToParameter(1000.0), 0.531, 5e-4);
  // The inverse of 60 × 200^v.
  for (double v : {0.1, 0.25, 0.5, 0.9}) EXPECT_NEAR(crossoverToParameter(60.0 * std::pow(200.0, v)), v, 1e-9);
}

TEST(EnhancerMaps, ClampUnit) {
  EXPECT_EQ(clampUnit(-0.1), 0.0);
  EXPECT_EQ(clampUnit(0.25), 0.25);
  EXPECT_EQ(clampUnit(1.5), 1.0);
}

TEST(EnhancerLimiter, HeadroomUnderAHighThreshold) {
  EXPECT_DOUBLE_EQ(limiterHeadroom(-1.0, -14.0), -1.0);
  EXPECT_NEAR(limiterHeadroom(-1.0, -12.0), -0.6667, 1e-4);
  EXPECT_NEAR(-12.0 - limiterHeadroom(-1.0, -12.0), -11.333, 1e-3);
  EXPECT_EQ(limiterHeadroom(-1.0, 0.0), 0.0);  // never positive
}

TEST(EnhancerLimiter, ParametersForTheRequiredGain) {
  struct Case {
    double gain, headroom;
    double x, o, t;  // dB sent as input gain, output gain and threshold
  } cases[] = {
      {26.0, -1.0, 20.0, 5.0, -6.0},     // above +20 dB: the rest goes to the output gain
      {6.0, -1.0, 5.0, 0.0, -1.0},
      {-25.0, -1.0, -20.0, -6.0, 5.0},   // below -20 dB: the rest cut at the output
      {0.0, 0.0, 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    const LimiterSettings s = limiterSettingsFor(c.gain, c.headroom);
    EXPECT_NEAR(s.inputGain, clampUnit((c.x + 20) / 40), 1e-6) << c.gain;
    EXPECT_NEAR(s.outputGain, clampUnit((c.o + 20) / 40), 1e-6) << c.gain;
    EXPECT_NEAR(s.threshold, clampUnit((c.t + 20) / 26), 1e-6) << c.gain;
  }
  const LimiterSettings s = limiterSettingsFor(26.0, -1.0);
  EXPECT_EQ(s.inputGain, 1.0);
  EXPECT_DOUBLE_EQ(s.outputGain, 25.0 / 40.0);
  EXPECT_DOUBLE_EQ(s.threshold, 14.0 / 26.0);
}

TEST(EnhancerChoices, ProcessingSampleRate) {
  struct Case {
    UInt32 id;
    double rate, expected;
  } cases[] = {
      {kAudioFormatMPEGLayer3, 24000, 44100}, {kAudioFormatMPEGLayer3, 22050, 22050},
      {kAudioFormatMPEGLayer3, 48000, 48000}, {kAudioFormatMPEGLayer3, 32000, 32000},
      {kAudioFormatMPEGLayer3, 11025, 44100}, {kAudioFormatLinearPCM, 22050, 44100},
      {kAudioFormatLinearPCM, 96000, 96000},  {kAudioFormatLinearPCM, 24000, 24000},
      {kAudioFormatFLAC, 16000, 44100},
  };
  for (const auto& c : cases) EXPECT_EQ(processingRateFor(fmt(c.id, c.rate)), c.expected) << c.rate;
}

TEST(EnhancerChoices, OutputFormat) {
  struct Case {
    std::int64_t setting;
    UInt32 id;
    const char* name;
    std::int32_t expected;
  } cases[] = {
      {0, kAudioFormatMPEGLayer3, "a.mp3", VLRecorder::kWAV},  {1, kAudioFormatLinearPCM, "a.wav", VLRecorder::kMP3},
      {5, kAudioFormatFLAC, "a.flac", VLRecorder::kFLAC},      {5, kAudioFormatLinearPCM, "a.AIF", VLRecorder::kAIFF},
      {5, kAudioFormatLinearPCM, "a.aiff", VLRecorder::kAIFF}, {5, kAudioFormatLinearPCM, "a.wav", VLRecorder::kWAV},
      {5, kAudioFormatLinearPCM, "a.flac", VLRecorder::kFLAC}, {5, kAudioFormatMPEGLayer3, "a.mp3", VLRecorder::kMP3},
      {5, kAudioFormatMPEG4AAC, "a.m4a", VLRecorder::kAAC},    {5, kAudioFormatAppleLossless, "a.m4a", VLRecorder::kALAC},
      {5, vl::fourcc("ac-3"), "a.ac3", -1},
      {5, kAudioFormatMPEGLayer2, "a.mp3", VLRecorder::kMP3},  {5, kAudioFormatMPEGLayer1, "a.mp1", VLRecorder::kMP3},
      {5, kAudioFormatULaw, "a.wav", VLRecorder::kWAV},        {5, kAudioFormatALaw, "a.wav", VLRecorder::kWAV},
      {5, kAudioFormatMicrosoftADPCM, "a.wav", VLRecorder::kWAV}, {5, kAudioFormatDVIIntelIMA, "a.wav", VLRecorder::kWAV},
      {5, kAudioFormatAppleIMA4, "a.aif", VLRecorder::kAIFF},
  };
  for (const auto& c : cases) EXPECT_EQ(outputFormatFor(c.setting, fmt(c.id, 44100), c.name), c.expected) << c.name;
}

// A 2 h 10 min 24-bit 96 kHz stereo mix to AIFF ran both passes and then failed to tag its
// result ("the form size does not match the file size"): it cannot fit the form's 32-bit sizes.
TEST(EnhancerChoices, AResultTooLargeForAnAiffFormIsKnownBeforeTheWork) {
  struct Case {
    double seconds, inputRate, outputRate, tempo;
    unsigned channels;
    std::uint32_t bits;
    bool fits;
  } cases[] = {
      {130 * 60, 96000, 96000, 1.0, 2, 24, false}, {60 * 60, 96000, 96000, 1.0, 2, 24, true},
      {130 * 60, 96000, 48000, 1.0, 2, 24, true},  {6 * 3600, 44100, 44100, 1.0, 2, 16, true},
      {7 * 3600, 44100, 44100, 1.0, 2, 16, false}, {6.7 * 3600, 44100, 44100, 0.97, 2, 16, false},
      {12 * 3600, 44100, 44100, 1.0, 1, 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fitsAiffForm(expectedSoundBytes(c.seconds * c.inputRate, c.inputRate, c.outputRate, c.tempo, c.channels, c.bits)),
              c.fits)
        << c.seconds << " s at " << c.outputRate << " Hz, " << c.bits << " bits";
  // Under a lowered limit (tests of the whole application) the same room is kept for the tags.
  const double tenSeconds = expectedSoundBytes(10 * 96000, 96000, 96000, 1.0, 2, 24);  // 5.76 MB
  EXPECT_TRUE(fitsAiffForm(tenSeconds, 24u << 20));
  EXPECT_FALSE(fitsAiffForm(tenSeconds, 20u << 20));
  EXPECT_FALSE(fitsAiffForm(0, (16u << 20) - 1));
}

TEST(EnhancerChoices, BitDepth) {
  struct Case {
    UInt32 id, bits, expected;
  } cases[] = {
      {kAudioFormatLinearPCM, 8, 16},  {kAudioFormatLinearPCM, 16, 16}, {kAudioFormatLinearPCM, 20, 24},
      {kAudioFormatLinearPCM, 24, 24}, {kAudioFormatLinearPCM, 32, 32}, {kAudioFormatFLAC, 24, 24},
      {kAudioFormatAppleLossless, 16, 16}, {kAudioFormatMPEGLayer3, 0, 0}, {kAudioFormatMPEG4AAC, 16, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(outputBitDepthFor(fmt(c.id, 44100, c.bits)), c.expected) << c.bits;
}

TEST(EnhancerChoices, OutputSampleRate) {
  struct Case {
    std::int32_t format;
    double rate, expected;
  } cases[] = {
      {VLRecorder::kMP3, 96000, 44100}, {VLRecorder::kMP3, 88200, 44100}, {VLRecorder::kMP3, 24000, 44100},
      {VLRecorder::kMP3, 48000, 48000}, {VLRecorder::kMP3, 32000, 32000}, {VLRecorder::kMP3, 22050, 22050},
      {VLRecorder::kAAC, 96000, 96000}, {VLRecorder::kAAC, 192000, 44100}, {VLRecorder::kWAV, 96000, 96000},
      {VLRecorder::kFLAC, 192000, 192000},
      // Rates AAC has no table for go to the nearest it has.
      {VLRecorder::kAAC, 37800, 32000}, {VLRecorder::kAAC, 44056, 44100}, {VLRecorder::kAAC, 47952, 48000},
      {VLRecorder::kAAC, 50000, 48000}, {VLRecorder::kAAC, 176400, 44100}, {VLRecorder::kAAC, 88200, 88200},
  };
  for (const auto& c : cases) EXPECT_EQ(outputSampleRateFor(c.format, c.rate), c.expected) << c.format << " " << c.rate;
}

TEST(EnhancerAlignment, Cases) {
  struct Case {
    const char* what;
    AlignmentInput in;
    bool writeLame;
    std::int64_t B, target;
  };
  auto in = [](std::int32_t format, bool mp3, bool xing, bool info, int latency, double rIn, double rOut, int delay,
               double k, std::int64_t n) {
    AlignmentInput a;
    a.outputFormat = format, a.inputIsMP3 = mp3, a.hasXing = xing, a.hasInfo = info, a.lameLatency = latency;
    a.inputRate = rIn, a.outputRate = rOut, a.decoderDelay = delay, a.tempoFactor = k, a.inputSampleCount = n;
    return a;
  };
  const Case cases[] = {
      {"WAV out", in(VLRecorder::kWAV, false, false, false, 0, 44100, 44100, 0, 1, 1000), false, 0, 1000},
      {"MP3 of MP3 with LAME tag, delay 576", in(1, true, true, false, 576, 44100, 44100, 0, 1, 1000), true, 0, 1000},
      {"MP3 of MP3 with LAME tag, delay 1105", in(1, true, false, true, 1105, 44100, 44100, 0, 1, 5000), true, 529, 5000},
      {"MP3 of MP3 with Xing, no tag", in(1, true, true, false, 576, 44100, 44100, 576, 1, 5000), true, -576, 5000},
      // An input without an information frame: none in the result either; the input's decoder
      // delay is dropped at the start and the encoder delay (576 frames at the input's rate, told
      // at the output's, rounded; at most 576) comes off the target.
      {"MP3 of MP3 without header", in(1, true, false, false, 0, 44100, 44100, 576, 1, 5000), false, -576, 4424},
      {"MP3 of a 48 kHz WAV", in(1, false, false, false, 0, 48000, 48000, 0, 1, 5000), true, 0, 5000},
      {"MP3 of a 96 kHz WAV", in(1, false, false, false, 0, 96000, 44100, 0, 1, 5000), true, 0, 5000},
      {"MP3 without header at 22.05 kHz into 44.1", in(1, true, false, false, 0, 22050, 44100, 576, 1, 5000), false,
       -288, 4712},
      {"MP3 without header at 32 kHz into 44.1", in(1, true, false, false, 0, 32000, 44100, 576, 1, 5000), false,
       -417, 4582},
      {"MP3 without header at 48 kHz into 44.1: A 627 is held to 576", in(1, true, false, false, 0, 48000, 44100, 576,
       1, 5000), false, -576, 4424},
      {"MP3 without header, tempo 0.5", in(1, true, false, false, 0, 44100, 44100, 576, 0.5, 5000), false, -576, 4424},
      {"MP3 without header, no input rate", in(1, true, false, false, 0, 0, 44100, 576, 1, 5000), false, -576, 5000},
      {"tiny input", in(1, true, false, false, 0, 44100, 44100, 576, 1, 100), false, -576, 1},
      {"empty input", in(1, true, false, false, 0, 44100, 44100, 576, 1, 0), false, -576, 1},
  };
  for (const auto& c : cases) {
    const Alignment a = alignmentFor(c.in);
    EXPECT_EQ(a.writeLame, c.writeLame) << c.what;
    EXPECT_EQ(a.B, c.B) << c.what;
    EXPECT_EQ(a.target, c.target) << c.what;
  }
}

}  // namespace
