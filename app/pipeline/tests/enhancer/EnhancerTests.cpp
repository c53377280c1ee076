// The file enhancer end to end on real files: registration, the processed test, each pass, the
// parameters the engine units receive, cancellation, and every output format read back aligned
// with its input.
#include "EnhancerTestSupport.h"

#include "enhancer/EnhancerSupport.h"

#include <BRVAudio/BRVLameInfoHeader.h>
#include <vlvst2/VST2.h>
#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace enhancer_test;

namespace {

// The enhancer is built and not used again: the lookups after it show that the four descriptions
// can be found once an enhancer exists. A null first argument starts each search at the head of
// the component list. EXPECT rather than ASSERT lets one run report each description that is not
// registered, by its subtype.
TEST_F(EnhancerTest, RegistersTheApplicationsAudioUnits) {
  VLFileEnhancer e;
  for (const auto& d : {kClipRepairDescription, kPitchShiftDescription, kBridgeDescription, kGenericOutputDescription})
    EXPECT_NE(AudioComponentFindNext(nullptr, &d), nullptr) << d.componentSubType;
}

// SetUp's settings send the result beside the input as Song_VL.wav. The two closing checks cover
// different errors: the equal count (3 s, 132300 frames) catches a cut or padded end, while the
// lag, measured over frames 2048 to 34815 of the first channel, catches a shift that leaves the
// count unchanged.
TEST_F(EnhancerTest, WavRoundTripIsAlignedAndComplete) {
  const std::string input = path("Song.wav");
  const auto signal = musicSignal(44100 * 3, 2, 44100);
  writeWavFile(input, signal, 2, 44100, 16);
  auto file = VLFile::fileWithPath(input, "Song.wav");
  ASSERT_TRUE(file);
  ASSERT_TRUE(enhance(file, plainTemplate()));
  EXPECT_EQ(file->resultPath, path("Song_VL.wav"));
  const Audio in = readAudio(input), out = readAudio(file->resultPath);
  EXPECT_EQ(out.frames(), in.frames());
  EXPECT_EQ(bestLag(in, out), 0);
}

}  // namespace

// ---- The processed test ----------------------------------------------------------------------------

namespace {

TEST_F(EnhancerTest, ANameEndingInVLIsAlreadyProcessed) {
  const std::string input = path("Song_VL.wav");
  writeWavFile(input, musicSignal(4410, 2, 44100), 2, 44100, 16);
  auto file = VLFile::fileWithPath(input, "Song_VL.wav");
  // The backup path is given a value beforehand so that the check below shows the enhancer
  // clearing it; an unset path would pass that check without anything having been done.
  file->backupPath = "/somewhere/else.wav";
  EXPECT_FALSE(enhance(file, plainTemplate()));
  EXPECT_EQ(file->error, 1);
  EXPECT_TRUE(file->isProcessed);
  EXPECT_TRUE(file->hasCheckedVLTag);
  EXPECT_FALSE(file->backupPath);
  EXPECT_TRUE(file->resultPath.empty());
  EXPECT_EQ(file->statusString(), "Analyzing File");  // the task turns the error into its status

  // Once checked, the answer is remembered: the name is not looked at again.
  VLFileEnhancer e;
  // The flag is put back to false while hasCheckedVLTag stays true. The path still ends in _VL, so
  // looking at the name again would answer true; the false expected here can only come from the
  // stored answer.
  file->isProcessed = false;
  EXPECT_FALSE(onTaskThread([&] { return e.checkIfAlreadyProcessed(file); }));
}

// Three kinds of bad input go through the same loop: a path with no file, a RIFF start followed by
// junk, and a well-formed WAV with three channels. The log capture is created inside the loop, so
// a message from one file cannot satisfy the check for the next.
TEST_F(EnhancerTest, MissingOrUnreadableInputsFail) {
  vl::pipeline::testing::writeFile(path("Broken.wav"), "RIFF....WAVEjunk");
  auto three = vl::audiotest::makeSignal(4410, 3, 44100, 16);
  vl::audiotest::writeWav(path("Three.wav"), three);
  for (const char* name : {"Missing.wav", "Broken.wav", "Three.wav"}) {
    vl::log::Capture log;
    auto file = VLFile::fileWithPath(path(name), name);
    EXPECT_FALSE(enhance(file, plainTemplate())) << name;
    EXPECT_TRUE(file->resultPath.empty()) << name;
    EXPECT_TRUE(log.contains("could not")) << name;
  }
  vl::log::Capture log;
  EXPECT_FALSE(enhance(VLFile::fileWithPath(path("Three.wav"), "Three.wav"), plainTemplate()));
  EXPECT_TRUE(log.contains("channels")) << "a file of three channels is refused with a clear reason";
}

// ---- Pass one ----------------------------------------------------------------------------------------

// Feeds a meter and the tuning estimate as pass one does: every 512-frame block, the last one
// completed with silence, then one block of silence at the end.
struct DirectMeasurement {
  // Kept as double, as the meter gives them; the tests narrow them to float just before comparing
  // them with the enhancer's float fields.
  double volume, peak;
  float tuning;
};
// Recomputes pass one's figures without the enhancer. The file is read at the rate the pass works
// at, split into one plane per channel, and fed to the meter frame by frame and to the tuning
// estimate block by block. Callers compare the results to float precision, so the block size, the
// silence at the end and the meter settings must stay the same as in the pass.
DirectMeasurement measureDirectly(const std::string& path, double rate) {
  const Audio a = readAudio(path, rate);
  VolumeMeterPtr meter(VolumeMeterCreate());
  VolumeMeterSetMode(meter.get(), 2);
  VolumeMeterReset(meter.get());
  VolumeMeterSetGainProbes(meter.get(), false);
  VolumeMeterSetSampleRate(meter.get(), rate);
  tONaRTIf* tonart = nullptr;
  EXPECT_EQ(tONaRTCreate(&tonart, a.channels, float(rate)), 0);
  // The division rounds up, and the extra 1 is the closing block of silence. For 132300 frames:
  // 132811 / 512 gives 259, plus 1 is 260. Block 258 then holds the last 204 frames and 308 zeros,
  // and block 259 holds zeros alone.
  const std::size_t blocks = (a.frames() + 511) / 512 + 1;
  std::vector<std::vector<float>> planes(a.channels, std::vector<float>(512));
  for (std::size_t b = 0; b < blocks; ++b) {
    std::vector<const float*> p;
    for (unsigned c = 0; c < a.channels; ++c) {
      for (std::size_t i = 0; i < 512; ++i) {
        const std::size_t f = b * 512 + i;
        planes[c][i] = f < a.frames() ? a.at(f, c) : 0.0f;
      }
      // The planes get their size once, before the loop, and are just overwritten afterwards, so
      // these pointers stay valid until the tuning estimate has read the block.
      p.push_back(planes[c].data());
    }
    for (std::size_t i = 0; i < 512; ++i) {
      if (a.channels == 1) meter->process(planes[0][i]);
      else meter->process(planes[0][i], planes[1][i]);
    }
    tonart->process(p.data(), 512);
  }
  // The results are read out before the estimate is destroyed, because getResult is called on the
  // object that tONaRTDestroy ends.
  DirectMeasurement m{VolumeMeterGetVolume(meter.get(), 0), VolumeMeterGetPeak(meter.get()),
                      tonart->getResult(1)->getTuningFrequency()};
  tONaRTDestroy(tonart);
  return m;
}

// Low.wav shows which figures belong to which rate. The file has 66150 frames at 22050 Hz, but the
// pass works at 44100 Hz, so the sample count is about 132300 and the duration still about 3 s,
// while inputFormatDescription keeps the file's own 22050. The check against 436 Hz stands apart
// from the direct measurement: the two could agree with each other and both be wrong.
TEST_F(EnhancerTest, PassOneMeasuresWhatTheMeterAndTuningEstimateMeasureDirectly) {
  struct Case {
    const char* name;
    unsigned channels, rate;
    double expectedRate;
  } cases[] = {{"Stereo.wav", 2, 44100, 44100}, {"Mono.wav", 1, 44100, 44100}, {"Low.wav", 2, 22050, 44100}};
  for (const auto& c : cases) {
    const std::size_t frames = c.rate * 3;
    writeWavFile(path(c.name), musicSignal(frames, c.channels, c.rate, 0.3, 436.0), c.channels, c.rate, 16);
    auto file = VLFile::fileWithPath(path(c.name), c.name);
    VLFileEnhancer e;
    e.setVlTemplate(plainTemplate());
    ASSERT_TRUE(onTaskThread([&] { return e.analyzeVolumeAndPitch(file); })) << c.name;
    EXPECT_EQ(e.processingSampleRate, c.expectedRate) << c.name;
    const DirectMeasurement m = measureDirectly(path(c.name), c.expectedRate);
    EXPECT_FLOAT_EQ(file->processingInfo->inputVolume, float(m.volume)) << c.name;
    EXPECT_FLOAT_EQ(e.volume, float(m.volume)) << c.name;
    EXPECT_FLOAT_EQ(e.peakVolume, float(m.peak)) << c.name;
    EXPECT_FLOAT_EQ(file->processingInfo->inputPitch, m.tuning) << c.name;
    EXPECT_NEAR(file->processingInfo->inputPitch, 436.0, 2.0) << c.name;
    // The expected count comes from reading the file at the processing rate, not from multiplying
    // by the ratio of the rates, so the comparison can be exact even if the conversion yields a
    // few frames more or fewer at the end.
    const std::int64_t atRate = std::int64_t(readAudio(path(c.name), c.expectedRate).frames());
    EXPECT_EQ(file->processingInfo->inputSampleCount, atRate) << c.name;
    EXPECT_DOUBLE_EQ(file->duration, double(atRate) / c.expectedRate) << c.name;
    EXPECT_EQ(file->processingInfo->inputFormatDescription.mSampleRate, c.rate) << c.name;
    EXPECT_EQ(e.graph(), nullptr) << "the graph is gone after the pass";
  }
}

// The same signal is encoded twice, with and without the information frame, so the header is the
// one thing that differs between the cases. With it the reported decoder delay is 0; without it,
// 576 frames. Either marker, Xing or Info, counts as a header, because which of the two is written
// depends on the encoding.
TEST_F(EnhancerTest, PassOneReadsTheMP3InformationFrame) {
  const auto signal = musicSignal(44100 * 2, 2, 44100);
  writeEncoded(path("Tagged.mp3"), signal, 2, 44100, VLRecorder::kMP3, true);
  writeEncoded(path("Plain.mp3"), signal, 2, 44100, VLRecorder::kMP3, false);
  struct Case {
    const char* name;
    bool header, tag;
    int decoderDelay;
  } cases[] = {{"Tagged.mp3", true, true, 0}, {"Plain.mp3", false, false, 576}};
  for (const auto& c : cases) {
    auto file = VLFile::fileWithPath(path(c.name), c.name);
    VLFileEnhancer e;
    e.setVlTemplate(plainTemplate());
    ASSERT_TRUE(onTaskThread([&] { return e.analyzeVolumeAndPitch(file); })) << c.name;
    EXPECT_EQ(e.inputHasXingHeader || e.inputHasInfoHeader, c.header) << c.name;
    EXPECT_EQ(e.inputHasLameTag, c.tag) << c.name;
    EXPECT_EQ(e.inputDecoderDelaySamples, c.decoderDelay) << c.name;
    EXPECT_TRUE(e.decodeUsingVbrHeader);
    if (c.tag) {
      EXPECT_EQ(std::string(e.inputLameTag).substr(0, 4), "LAME") << c.name;
    }
  }
}

}  // namespace

// ---- Pass two: tuning, repair --------------------------------------------------------------------------

namespace {

// With pitch option 1 and no replacing, the piece is corrected by speed: the factor is 440 / 436 =
// 1.00917 and 132300 frames become about 131097. With option 0, or when the original is replaced,
// the factor stays 1 and the length is kept. The tuning must come out at 440 Hz in both cases,
// which is why the frequency checks do not depend on the mode.
TEST_F(EnhancerTest, A436HzPieceLeavesAt440Hz) {
  struct Case {
    const char* name;
    std::int32_t pitchOption;
    bool replace;
    unsigned rate;
    int harmonics;  // partials of falling strength 1/h
  } cases[] = {{"Pitch.wav", 0, false, 44100, 1},
               {"Speed.wav", 1, false, 44100, 1},
               {"SpeedReplacing.wav", 1, true, 44100, 1},
               {"Harmonic48k.wav", 0, false, 48000, 4},
               {"Harmonic96k.wav", 0, false, 96000, 4}};
  for (const auto& c : cases) {
    const std::size_t frames = std::size_t(c.rate) * 3;
    std::vector<float> signal(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
      double v = 0;
      // Partial h has amplitude 1/h. With four partials the sum stays below 1 + 1/2 + 1/3 + 1/4 =
      // 2.08, and the factor 0.4 on the next line brings that to 0.83. The writer's clamp at full
      // scale therefore does not touch the signal and adds no partials of its own.
      for (int h = 1; h <= c.harmonics; ++h) v += std::sin(2 * M_PI * 436.0 * h * double(f) / c.rate) / h;
      signal[f * 2] = signal[f * 2 + 1] = float(0.4 * v);
    }
    writeWavFile(path(c.name), signal, 2, c.rate, 16);
    (*defaults)->setInteger("output file format", 0);
    auto t = plainTemplate();
    t->correctPitch = true;
    t->pitchThreshold = 5;
    t->pitchOption = c.pitchOption;
    auto file = VLFile::fileWithPath(path(c.name), c.name);
    ASSERT_TRUE(enhance(file, t, c.replace)) << c.name;
    EXPECT_TRUE(file->processingInfo->pitchCorrected) << c.name;
    const double measured = file->processingInfo->inputPitch;
    EXPECT_NEAR(measured, 436.0, 0.1) << c.name;
    const double k = file->processingInfo->tempoAdjustmentFactor;
    const bool speed = c.pitchOption == 1 && !c.replace;
    // The factor is compared with the measured pitch rather than with 436, since the enhancer can
    // only work from its measurement. This separates an error in the estimate, which the check
    // above bounds at 0.1 Hz, from an error in applying it.
    EXPECT_NEAR(k, speed ? 440.0 / measured : 1.0, 1e-6) << c.name;
    // The shift is exactly 440 Hz over the measured tuning, and the piece leaves at 440 Hz.
    const Audio out = readAudio(file->resultPath);
    // The search range of 430 to 450 Hz holds both the uncorrected 436 Hz and the target. A piece
    // that left unchanged would thus be found at 436 and fail, instead of having its peak fall
    // outside the range.
    const double leaves = peakFrequency(out, c.rate, 8192, 430, 450);
    EXPECT_NEAR(leaves, 436.0 * 440.0 / measured, 0.1) << c.name;
    EXPECT_NEAR(leaves, 440.0, 0.1) << c.name;
    if (c.harmonics == 1) {
      EXPECT_NEAR(toneFrequency(out, c.rate, 8192), 436.0 * 440.0 / measured, 0.1) << c.name;
      EXPECT_NEAR(toneFrequency(out, c.rate, 8192), 440.0, 0.1) << c.name;
    }
    // A speed change alters the length by the factor k, rounded to the nearest frame; otherwise
    // the length is the input's. The check below allows one frame for rounding at the end.
    const std::int64_t expected = speed ? std::llround(double(frames) / k) : std::int64_t(frames);
    EXPECT_NEAR(double(out.frames()), double(expected), 1.0) << c.name;
  }
}

// The cases fix three properties of the comparison. The distance is rounded first: 15.8 cents
// passes a threshold of 16. Reaching the threshold is enough: 440 Hz, at 0 cents, passes a
// threshold of 0. The direction does not matter: 452 Hz lies 46.6 cents above 440 Hz, rounded 47,
// and passes 47 but not 48.
TEST_F(EnhancerTest, ThePitchStageRunsFromItsThresholdInCents) {
  // 436 Hz is 15.8 cents, rounded 16, below 440 Hz.
  writeWavFile(path("Tone.wav"), sineSignal(44100 * 3, 2, 44100, 436.0, 0.5), 2, 44100, 16);
  auto file = VLFile::fileWithPath(path("Tone.wav"), "Tone.wav");
  VLFileEnhancer e;
  auto t = plainTemplate();
  t->correctPitch = true;
  e.setVlTemplate(t);
  ASSERT_TRUE(onTaskThread([&] { return e.analyzeVolumeAndPitch(file); }));
  for (auto [pitch, threshold, runs] : {std::tuple{436.0f, 16, true}, {436.0f, 17, false}, {440.0f, 0, true},
                                        {440.0f, 1, false}, {452.0f, 47, true}, {452.0f, 48, false}}) {
    // Pass one has to run first because it fills in the processing information. After that the
    // measured pitch and the template's threshold are simply overwritten, and the enhancer must
    // see both changes through the objects it shares with the test.
    file->processingInfo->inputPitch = pitch;
    t->pitchThreshold = threshold;
    EXPECT_EQ(e.shouldFixPitchForFile(file), runs) << pitch << " " << threshold;
  }
  // Zero is the threshold that lets even 0 cents through, so the false result here comes from
  // correctPitch alone.
  t->correctPitch = false;
  file->processingInfo->inputPitch = 436.0f;
  t->pitchThreshold = 0;
  EXPECT_FALSE(e.shouldFixPitchForFile(file));
}

// The background stays under 0.2 x 1.1 = 0.22, so nothing but the bursts reaches the limit. Five
// bursts in two channels make ten runs, and a run is counted per channel even where both channels
// clip at the same frames.
TEST_F(EnhancerTest, EveryClippedRunIsRepairedAndReported) {
  const unsigned rate = 44100;
  std::vector<float> s = musicSignal(rate * 4, 2, rate, 0.2);
  // Bursts that clip: a 100 Hz half wave at 1.6 times full scale, cut flat at full scale.
  const std::size_t bursts[] = {20000, 50000, 80000, 110000, 140000};
  for (std::size_t start : bursts)
    for (std::size_t i = 0; i < 220; ++i)
      for (unsigned c = 0; c < 2; ++c) {
        // 220 frames are half a period of 100 Hz at 44100 Hz. The wave passes 0.997 when the sine
        // passes 0.623, about 47 frames after the start, and falls below it about 47 frames before
        // the end. Each burst is thus one unbroken run of about 125 frames, which begins roughly 1
        // ms after the burst's start.
        const float v = 1.6f * float(std::sin(M_PI * double(i) / 220.0));
        s[(start + i) * 2 + c] = std::min(v, 1.0f);
      }
  writeWavFile(path("Clipped.wav"), s, 2, rate, 16);
  // Runs at or beyond the repair threshold, per channel, as they are in the file.
  const Audio in = readAudio(path("Clipped.wav"));
  std::int64_t runs = 0;
  for (unsigned c = 0; c < 2; ++c) {
    bool inRun = false;
    for (std::size_t f = 0; f < in.frames(); ++f) {
      // 0.997 is the 99.7 that plainTemplate sets as clipThreshold, written as a fraction of full
      // scale. Change one and the other must follow, or the runs counted here no longer match
      // those the repair looks for.
      const bool high = std::fabs(in.at(f, c)) >= 0.997f;
      if (high && !inRun) ++runs;
      inRun = high;
    }
  }
  // Confirms the fixture before the enhancer is tried: a different count would mean that the
  // bursts merged, split or were altered in writing, and the comparison with fixedPeaks would say
  // nothing about the repair.
  ASSERT_EQ(runs, 10);
  auto t = plainTemplate();
  t->repairClippedPeaks = true;
  auto file = VLFile::fileWithPath(path("Clipped.wav"), "Clipped.wav");
  ASSERT_TRUE(enhance(file, t));
  EXPECT_EQ(file->processingInfo->fixedPeaks, runs);
  ASSERT_TRUE(file->processingInfo->fixedPeakLocations);
  const auto& times = *file->processingInfo->fixedPeakLocations;
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  // The times are in seconds and sorted, and each burst adds one entry per channel, so entries 2k
  // and 2k + 1 belong to burst k. Entry 5, for example, is compared with bursts[2] = 80000, or
  // 1.814 s. The 10 ms allowed cover the whole burst, which lasts 5 ms.
  for (std::size_t i = 0; i < times.size(); ++i)
    EXPECT_NEAR(times[i], double(bursts[i / 2]) / rate, 0.01) << i;
  // The repaired file stays aligned and keeps its length.
  const Audio out = readAudio(file->resultPath);
  EXPECT_EQ(out.frames(), in.frames());
  EXPECT_EQ(bestLag(in, out), 0);
  // Frame 20110 is the middle of the first burst, where the half wave stood at 1.6 before it was
  // cut. The test on frames() comes first because at() does not check its index.
  EXPECT_LT(out.frames() ? std::fabs(out.at(20110, 0)) : 0.f, 1.0f);
}

// At level 0.05 the signal peaks below 0.055, about -25 dB, so its loudness lies under the range
// of -10 to 0 in which repair is allowed. The switch being on is not enough; the range decides.
// The remaining checks show that the stages left off report nothing either.
TEST_F(EnhancerTest, RepairOutsideItsLoudnessRangeDoesNotRun) {
  writeWavFile(path("Quiet.wav"), musicSignal(44100, 2, 44100, 0.05), 2, 44100, 16);
  auto file = VLFile::fileWithPath(path("Quiet.wav"), "Quiet.wav");
  auto t = plainTemplate();
  t->repairClippedPeaks = true;
  t->setClipThresholdVolumeLow(-10.0f);
  t->setClipThresholdVolumeHigh(0.0f);
  ASSERT_TRUE(enhance(file, t));
  EXPECT_EQ(file->processingInfo->fixedPeaks, 0);
  EXPECT_FALSE(file->processingInfo->fixedPeakLocations);
  EXPECT_FALSE(file->processingInfo->pitchCorrected);
  EXPECT_EQ(file->processingInfo->expansionApplied, 0);
  EXPECT_EQ(file->processingInfo->compressionApplied, 0);
}

}  // namespace

// ---- What the engine units receive -------------------------------------------------------------------

namespace {

using Writes = std::vector<std::pair<std::int32_t, float>>;

// The writes a unit gets when it serves for gain alone. The tests compare whole vectors of index
// and value, so the order counts as much as the numbers, and the values are narrowed to float last
// because the journal stores floats.
Writes gainWrites(double offset) {
  return {{34, float(decibelsToParameter(0))}, {40, float(decibelsToParameter(offset))}};
}

// Lists the expected writes in their exact order: nine for each of four bands (entries 0 to 35),
// the three crossovers from the top split down (36 to 38), then the same two as in gainWrites, 41
// in total. Parameters of one kind lie side by side, so band b uses the base index plus b.
// Reordering the calls in the enhancer breaks the comparison even if the values stay right.
Writes dynamicsWrites(const VLMultibandSettings& settingsIn, bool expansion, double offset) {
  VLMultibandSettings settings = settingsIn;
  Writes w;
  for (int b = 0; b < 4; ++b) {
    const VLBandSettings& band = *settings.getBand(b + 1);
    // Both stages use the same settings, but expansion takes the reciprocal: a band ratio of 2
    // goes in as 0.5.
    const double r = expansion ? 1.0 / band.ratio : band.ratio;
    w.push_back({117 + b, float(clampUnit((band.threshold + 50.0) / 50.0))});
    // The ratio's value is rescaled to 0 to 1 and then held at 1e-8 or above, so the unit is not
    // sent an exact zero. An expansion ratio of 2 falls below the range, is clamped to 0 and
    // arrives as 1e-8.
    w.push_back({121 + b, float(std::max(1e-8, clampUnit((ratioToParameter(r) - 0.39810247645474695) / 0.601897523545253)))});
    w.push_back({125 + b, 0.5f});
    w.push_back({129 + b, 0.5f});
    w.push_back({133 + b, 0.5f});
    // Gains from -24 to 24 map to 0 to 1, so -1 becomes 23 / 48 = 0.479. The threshold above maps
    // -50 to 0 in the same way: -30 becomes 0.4. Values outside are clamped.
    w.push_back({137 + b, float(clampUnit((band.gain + 24.0) / 48.0))});
    w.push_back({141 + b, 0.0f});
    w.push_back({145 + b, 0.5f});
    w.push_back({151 + b, 0.1f});
  }
  for (int n = 3; n >= 1; --n) w.push_back({n - 1, float(crossoverToParameter(settings.getBandCrossover(n)))});
  w.push_back({34, float(decibelsToParameter(0))});
  w.push_back({40, float(decibelsToParameter(offset))});
  return w;
}

// Gives the bands thresholds of -30, -25, -20 and -15 and gains of -1, 0, 1 and 2. Because no two
// bands are alike, a unit that received one band's values under another band's index would show up
// in the comparison. Only the ratio is shared by all four.
VLMultibandSettings bandSettings(float ratio) {
  VLMultibandSettings s;
  s.setMidpoint34(5000);
  s.setMidpoint23(1000);
  s.setMidpoint12(200);
  float threshold = -30;
  for (int b = 1; b <= 4; ++b) {
    VLBandSettings* band = s.getBand(b);
    band->threshold = threshold;
    band->ratio = ratio;
    band->gain = float(b) - 2;
    threshold += 5;
  }
  return s;
}

// Runs pass one, then pass two as if pass one had measured `volume`, and returns the Braidline
// instances pass two created with what each received, in chain order.
struct Instance {
  // The text of the last chunk recorded for this instance, or empty if it got none; the loop that
  // fills it overwrites earlier ones.
  std::string state;
  Writes writes;
};
// Both passes run on one enhancer, because pass two builds on what pass one left in it and in the
// file. The volume is replaced between them, which lets a test choose the loudness that decides
// the stages and offsets without making a file of exactly that loudness.
std::vector<Instance> passTwoInstances(const std::shared_ptr<VLFile>& file, std::shared_ptr<VLTemplate> t,
                                       float volume) {
  VLFileEnhancer e;
  e.setVlTemplate(std::move(t));
  EXPECT_TRUE(onTaskThread([&] { return e.analyzeVolumeAndPitch(file); }));
  // Clearing here, after pass one and before pass two, leaves just pass two's units in the
  // journal.
  engineJournal().clear();
  e.volume = volume;
  EXPECT_TRUE(onTaskThread([&] { return e.healFileandAnalyzeVolume(file); }));
  std::vector<std::pair<int, Plugin>> instances;
  std::vector<std::pair<int, std::string>> chunks;
  {
    // The lists are copied under the journal's mutex and the lock is given up before writesOf is
    // called below, so the loop works on copies and holds no lock while it asks for the writes.
    std::lock_guard lock(engineJournal().mutex);
    instances = engineJournal().instances;
    chunks = engineJournal().chunks;
  }
  std::vector<Instance> out;
  for (auto [id, kind] : instances) {
    EXPECT_EQ(kind, Plugin::Braidline);
    Instance i;
    for (auto& [chunkId, state] : chunks)
      if (chunkId == id) i.state = state;
    i.writes = engineJournal().writesOf(id);
    out.push_back(std::move(i));
  }
  return out;
}

// At -12 the loudness lies within both ranges, so the switches alone decide which stages run.
// Without dynamics a single unit carries the Gain preset; with one dynamics stage that unit also
// takes the offset of -8 dB; with both, expansion comes first and the offset is split into -3 and
// -5, the same -8 in sum. The file object is reused, so the applied flags must be set back to 0
// for a stage that did not run.
TEST_F(EnhancerTest, TheDynamicsAndGainStagesReceiveTheirPresetsAndParameters) {
  writeWavFile(path("Song.wav"), musicSignal(44100, 2, 44100), 2, 44100, 16);
  auto file = VLFile::fileWithPath(path("Song.wav"), "Song.wav");
  struct Case {
    const char* what;
    bool expansion, compression;
    std::vector<Instance> expected;
  };
  const VLMultibandSettings expansionBands = bandSettings(2.0f), compressionBands = bandSettings(2.0f);
  const Case cases[] = {
      {"gain only", false, false, {{"preset Gain", gainWrites(-8)}}},
      {"expansion only", true, false, {{"preset Dynamics", dynamicsWrites(expansionBands, true, -8)}}},
      {"compression only", false, true, {{"preset Dynamics", dynamicsWrites(compressionBands, false, -8)}}},
      {"both", true, true,
       {{"preset Dynamics", dynamicsWrites(expansionBands, true, -3)},
        {"preset Dynamics", dynamicsWrites(compressionBands, false, -5)}}},
  };
  for (const auto& c : cases) {
    auto t = plainTemplate();
    t->multibandExpansion = c.expansion;
    t->setExpansionThresholdVolumeLow(-40);
    t->setExpansionThresholdVolumeHigh(-5);
    t->expansionSettings = expansionBands;
    t->multibandCompression = c.compression;
    t->compressionThresholdVolumeLow = -5;  // given high to low: the stage orders them
    t->compressionThresholdVolumeHigh = -40;
    t->compressionSettings = compressionBands;
    const auto got = passTwoInstances(file, t, -12.0f);
    // ASSERT is needed here because the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].state, c.expected[i].state) << c.what;
      EXPECT_EQ(got[i].writes, c.expected[i].writes) << c.what << " unit " << i;
    }
    EXPECT_EQ(file->processingInfo->expansionApplied, c.expansion ? 1 : 0) << c.what;
    EXPECT_EQ(file->processingInfo->compressionApplied, c.compression ? 1 : 0) << c.what;
  }
  // The worked values: ratio 2 gives 1e-8 for expansion and 0.339 for compression, a 1000 Hz
  // crossover 0.531.
  const Writes expansion = dynamicsWrites(expansionBands, true, -8);
  EXPECT_EQ(expansion[1], (std::pair<std::int32_t, float>{121, 1e-8f}));
  EXPECT_NEAR(dynamicsWrites(compressionBands, false, -8)[1].second, 0.339, 5e-4);
  // Entry 37 follows from the order of the writes: 36 band entries, then split 3 at 36 and split 2
  // at 37. Split 2 is the one at 1000 Hz and goes to parameter n - 1 = 1.
  EXPECT_NEAR(expansion[37].second, 0.531, 5e-4);  // split 2
  EXPECT_EQ(expansion[37].first, 1);
}

// The options pair up: 0 and 1 load the first preset, 2 and 3 the second, and -1 creates no unit.
// The warmth unit comes after the gain unit, so it is the second instance, and its sound rests on
// the preset alone.
TEST_F(EnhancerTest, TheWarmthStageLoadsItsPreset) {
  writeWavFile(path("Song.wav"), musicSignal(44100, 2, 44100), 2, 44100, 16);
  auto file = VLFile::fileWithPath(path("Song.wav"), "Song.wav");
  for (auto [option, preset] : {std::pair{0, "preset Warmth1"}, {1, "preset Warmth1"}, {2, "preset Warmth2"},
                                {3, "preset Warmth2"}}) {
    auto t = plainTemplate();
    t->exciterOption = option;
    const auto got = passTwoInstances(file, t, -12.0f);
    ASSERT_EQ(got.size(), 2u) << option;
    EXPECT_EQ(got[0].state, "preset Gain");
    EXPECT_EQ(got[1].state, preset) << option;
    EXPECT_TRUE(got[1].writes.empty()) << "the warmth stage sets no parameters";
  }
  auto t = plainTemplate();
  t->exciterOption = -1;
  EXPECT_EQ(passTwoInstances(file, t, -12.0f).size(), 1u) << "no warmth unit";
}

TEST_F(EnhancerTest, TheLimiterReceivesItsGainsAndThreshold) {
  struct Case {
    const char* name;
    double level;
    float headroom, threshold;
  } cases[] = {{"Loud.wav", 0.5, -1.0f, -14.0f}, {"Quiet.wav", 0.002, -1.0f, -12.0f}};
  for (const auto& c : cases) {
    writeWavFile(path(c.name), musicSignal(44100 * 2, 2, 44100, c.level), 2, 44100, 16);
    auto file = VLFile::fileWithPath(path(c.name), c.name);
    auto t = plainTemplate();
    t->volumeLimiterHeadroom = c.headroom;
    t->volumeLimiterThreshold = c.threshold;
    VLFileEnhancer e;
    e.setVlTemplate(t);
    ASSERT_TRUE(onTaskThread([&] { return e.analyzeVolumeAndPitch(file) && e.healFileandAnalyzeVolume(file); }));
    // The expected gain is worked out from the same meter the enhancer uses, after pass two has
    // filled it and before pass three runs. The headroom is adjusted to the threshold first, and
    // the gain then aims at the threshold less that headroom, so this order has to match the pass.
    const double h = limiterHeadroom(c.headroom, c.threshold);
    const double gain = VolumeMeterGetGainForVolume(e.volumeAnalyzer(), c.threshold - h);
    // Pass two's units are dropped from the journal here, which is why exactly one instance, the
    // Limiter, is expected after pass three.
    engineJournal().clear();
    ASSERT_TRUE(onTaskThread([&] { return e.postProcessAndEncode(file); })) << c.name;
    std::vector<std::pair<int, Plugin>> instances;
    {
      std::lock_guard lock(engineJournal().mutex);
      instances = engineJournal().instances;
    }
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].second, Plugin::Limiter);
    const LimiterSettings l = limiterSettingsFor(gain, h);
    const Writes expected = {{1, float(l.inputGain)}, {2, float(l.outputGain)}, {3, float(l.threshold)}};
    EXPECT_EQ(engineJournal().writesOf(instances[0].first), expected) << c.name << " gain " << gain;
    if (c.level < 0.01) {
      EXPECT_GT(gain + h, 20.0) << "the quiet file needs more than the input gain gives";
    }
    EXPECT_TRUE(engineJournal().chunks.empty()) << "the Limiter gets no preset";
  }
}

}  // namespace

// ---- Cancellation --------------------------------------------------------------------------------------

namespace {

class CancelTest : public EnhancerTest, public ::testing::WithParamInterface<int> {
 protected:
  // The observer is held by the class, not by one enhancer, and the one set in the test captures
  // its locals. Removing it here covers the early returns of a failed ASSERT too; left in place,
  // it would run in the next test with references to variables that are gone.
  void TearDown() override {
    VLFileEnhancer::setRenderObserver(nullptr);
    EnhancerTest::TearDown();
  }
};

// 1, 2, 3: a few blocks into that pass; 4: at pass three's last block, once the output is
// complete.
TEST_P(CancelTest, LeavesNoOutputAndNoTemporaryFile) {
  const int when = GetParam();
  (*defaults)->setInteger("output file format", 1);
  writeWavFile(path("Song.wav"), musicSignal(44100 * 3, 2, 44100), 2, 44100, 16);
  auto file = VLFile::fileWithPath(path("Song.wav"), "Song.wav");
  std::string temp;
  std::atomic<bool> reachedEnd{false};
  // The observer runs on the task thread during a render. The temporary path is noted in pass two
  // because the enhancer is destroyed before the test looks for the file. The string needs no
  // lock: the main thread reads it after the task has been joined.
  VLFileEnhancer::setRenderObserver([&](VLFileEnhancer& e, VLFileEnhancer::Pass pass, std::int64_t blocks) {
    if (pass == VLFileEnhancer::Pass::Two) temp = e.tempFilePath();
    const int p = int(pass);
    if ((when <= 3 && p == when && blocks == 3) || (when == 4 && p == 3 && e.done)) {
      // The output lies complete under its hidden name: it takes its own name only once the
      // pass has ended without a cancellation.
      if (when == 4) {
        const auto r = e.recorder();
        reachedEnd = r && !r->writingPath().empty() && fs::exists(r->writingPath()) && !fs::exists(path("Song_VL.mp3"));
      }
      e.setCancelled(true);
    }
  });
  {
    // The inner scope ends the enhancer before the checks below, since the temporary file is
    // removed with it. Checked while the enhancer still lived, the file could rightly exist.
    VLFileEnhancer e;
    e.setVlTemplate(plainTemplate());
    EXPECT_TRUE(onTaskThread([&] { return e.enhanceFile(file); })) << "a cancellation is not a failure";
    EXPECT_TRUE(e.isCancelled());
  }
  if (when == 4) {
    EXPECT_TRUE(reachedEnd);
  }
  EXPECT_TRUE(file->resultPath.empty());
  EXPECT_FALSE(fs::exists(path("Song_VL.mp3")));
  // When the cancellation comes in pass one, the observer sees no second pass and the path stays
  // empty; from pass two on it must have been seen, or the check after it would be skipped
  // unnoticed.
  if (when >= 2) {
    EXPECT_FALSE(temp.empty());
  }
  if (!temp.empty()) {
    EXPECT_FALSE(fs::exists(temp)) << "the temporary file goes with the enhancer";
  }
  EXPECT_TRUE(fs::exists(path("Song.wav")));
  // The test's settings file and its lock (the settings save on a thread of their own, and a save
  // may still hold the lock here) are the test's, not the enhancer's.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    if (entry.path().filename().string().rfind("defaults.conf", 0) != 0) entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"Song.wav"}) << "only the input";
}

INSTANTIATE_TEST_SUITE_P(EachPass, CancelTest, ::testing::Values(1, 2, 3, 4));

// The flag goes one way: the call with false has no effect. As in a cancelled render, enhanceFile
// returns true, so a caller that must tell a cancelled file from a finished one has to ask
// isCancelled or look for an empty resultPath.
TEST_F(EnhancerTest, ACancellationBeforeTheFirstPassWritesNothing) {
  writeWavFile(path("Song.wav"), musicSignal(4410, 2, 44100), 2, 44100, 16);
  auto file = VLFile::fileWithPath(path("Song.wav"), "Song.wav");
  VLFileEnhancer e;
  e.setVlTemplate(plainTemplate());
  e.setCancelled(true);
  e.setCancelled(false);  // never goes back
  EXPECT_TRUE(onTaskThread([&] { return e.enhanceFile(file); }));
  EXPECT_TRUE(e.isCancelled());
  EXPECT_TRUE(file->resultPath.empty());
  EXPECT_EQ(file->processingInfo->inputSampleCount, 0) << "no pass ran";
}

// ---- Alignment values the recorder receives ---------------------------------------------------------------

TEST_F(EnhancerTest, AnMP3OfAnMP3KeepsItsEncoderDelay) {
  (*defaults)->setInteger("output file format", 1);
  const auto signal = musicSignal(44100 * 2, 2, 44100);
  // 576 is the delay the recorder writes by itself, so that file is used as it is; for 1105 the
  // header is rewritten and then read back to make sure the fixture carries it. The passes are
  // called one at a time so that the recorder can be questioned after the third.
  for (int delay : {576, 1105}) {
    const std::string name = "Delay" + std::to_string(delay) + ".mp3";
    writeEncoded(path(name), signal, 2, 44100, VLRecorder::kMP3, true);
    if (delay != 576) {
      const BRVLameInfoHeader before = BRVLameInfoHeaderLoad(path(name).c_str());
      BRVLameInfoHeaderUpdate(path(name).c_str(), 0, 0, before.lameTag, delay, -1, before.vbrHeaderStereoModeChange, 0,
                              before.hasXingHeader, 1);
    }
    ASSERT_EQ(BRVLameInfoHeaderLoad(path(name).c_str()).lameInfoLatency, delay);
    auto file = VLFile::fileWithPath(path(name), name);
    VLFileEnhancer e;
    e.setVlTemplate(plainTemplate());
    ASSERT_TRUE(onTaskThread([&] {
      return e.analyzeVolumeAndPitch(file) && e.healFileandAnalyzeVolume(file) && e.postProcessAndEncode(file);
    }));
    const auto r = e.recorder();
    ASSERT_TRUE(r);
    const std::int64_t N = file->processingInfo->inputSampleCount;
    // The part of the input's delay beyond 576 frames: 0 in the first case, 1105 - 576 = 529 in
    // the second. The recorder must shift by that many frames and write that many more, so that
    // the result can state the input's delay and still play aligned.
    const std::int64_t B = delay - 576;
    EXPECT_EQ(r->shiftSampleCount(), B) << "no latency in this graph: the shift is B";
    EXPECT_EQ(r->targetSampleCount(), N + B) << delay;
    EXPECT_TRUE(e.outputHasVbrHeader);
    // The output's information frame carries the input's delay.
    EXPECT_EQ(BRVLameInfoHeaderLoad(file->resultPath.c_str()).lameInfoLatency, delay);
    std::error_code ec;
    fs::remove(file->resultPath, ec);
  }
}

// The frame count of the Xing/Info frame (its flag 1) and the audio frames that follow it.
struct InformationFrame {
  // Both counts are 0 when no MP3 data is found. Note that framesInFile leaves out the first frame
  // even when found is false, so a caller who knows that the first frame holds audio must add 1.
  bool found = false;
  std::uint32_t frames = 0;
  std::uint32_t framesInFile = 0;
};
// Finds the first MPEG frame, looks for the marker near its start, then walks the file from header
// to header by the size each header gives. The count stated in the information frame and the count
// made by walking are thus obtained independently.
InformationFrame informationFrameOf(const std::string& path) {
  const std::string bytes = vl::pipeline::testing::readFile(path);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  InformationFrame f;
  long at = FindMp3Data(data, bytes.size());
  if (at < 0) return f;
  const std::size_t first = std::size_t(at);
  // The marker, its flags and the frame count take 12 bytes, so the bound keeps all three reads
  // inside the file. The search stops 64 bytes into the first frame, so the same letters further
  // on in the audio are not taken for a marker.
  for (std::size_t i = first; i + 12 < bytes.size() && i < first + 64; ++i)
    if (bytes.compare(i, 4, "Xing") == 0 || bytes.compare(i, 4, "Info") == 0) {
      f.found = true;
      if (Read4Bytes(data, bytes.size(), long(i + 4)) & 1) f.frames = Read4Bytes(data, bytes.size(), long(i + 8));
      break;
    }
  // Every frame after the first, which holds the information and no audio.
  std::size_t pos = first;
  bool isFirst = true;
  while (pos + 4 <= bytes.size()) {
    const int size = GetMpegFrameSize(Read4Bytes(data, bytes.size(), long(pos)));
    // Bytes that are no frame header, such as a tag at the end, stop the walk. Without this check
    // a size of 0 would leave pos where it is and the loop would not end.
    if (size <= 0) break;
    if (!isFirst) ++f.framesInFile;
    isFirst = false;
    pos += std::size_t(size);
  }
  return f;
}

// An MP3 input without an information frame (as LAME writes it with -t): the result carries
// none either, the input's decoder delay is dropped at its start and the encoder delay comes off
// its length, so the encoder receives 2 x 576 frames fewer than the input reads with.
TEST_F(EnhancerTest, AnMP3WithoutAnInformationFrameYieldsOneWithoutOneShortenedByTheEncoderDelays) {
  if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "the lame command is not installed";
  (*defaults)->setInteger("output file format", 1);
  for (int encoding : {1, 0}) {  // average bit rate, then constant
    SCOPED_TRACE(encoding);
    (*defaults)->setInteger("mp3 encoding", encoding);
    const std::string wav = path("Plain" + std::to_string(encoding) + ".wav");
    writeWavFile(wav, musicSignal(44100 * 3, 2, 44100), 2, 44100, 16);
    const std::string name = "Plain" + std::to_string(encoding) + ".mp3";
    ASSERT_EQ(std::system(("lame --quiet -t -b 192 '" + wav + "' '" + path(name) + "'").c_str()), 0);
    fs::remove(wav);
    ASSERT_FALSE(informationFrameOf(path(name)).found) << "the input has no information frame";
    const Audio in = readAudio(path(name));
    // With no information frame to say what to trim, the reader returns the encoder's delay and
    // padding along with the music, so the input reads longer than the 132300 frames that were
    // encoded.
    ASSERT_GT(in.frames(), 44100u * 3);
    auto file = VLFile::fileWithPath(path(name), name);
    ASSERT_TRUE(enhance(file, plainTemplate()));
    EXPECT_FALSE(informationFrameOf(file->resultPath).found);
    const BRVLameInfoHeader header = BRVLameInfoHeaderLoad(file->resultPath.c_str());
    EXPECT_FALSE(header.hasXingHeader);
    EXPECT_FALSE(header.hasInfoHeader);
    // Every frame of the result holds audio, the first one too: the encoder's own 576 frames of
    // delay and the input less 2 x 576 frames, padded to whole frames of 1152.
    const InformationFrame out = informationFrameOf(file->resultPath);
    const std::size_t given = in.frames() - 2 * 576;
    // An example: an input that reads as 134784 frames gives the encoder 133632; with its own 576
    // in front that is 134208, or 116.5 frames of 1152, rounded up to 117. The 1 is added because
    // informationFrameOf skips the first frame, which holds audio here.
    EXPECT_EQ(std::size_t(out.framesInFile) + 1, (given + 576 + 1151) / 1152);
    // The input's decoder delay is dropped and the encoder puts its own in front again: the
    // music stands where it stood in the input.
    const Audio result = readAudio(file->resultPath);
    EXPECT_EQ(bestLag(in, result), 0);
    std::error_code ec;
    fs::remove(file->resultPath, ec);
  }
}

// The information frame of an MP3 result took the input's marker and encoder name: a LAME
// stream at an average rate called itself "Info" (a constant rate, so players sought wrongly) and
// named the input's encoder (Lavc).
TEST_F(EnhancerTest, AnMP3ResultNamesItsOwnEncoderAndStreamTypeWhateverTheInputSaid) {
  (*defaults)->setInteger("output file format", 1);
  const auto signal = musicSignal(44100 * 2, 2, 44100);
  // In each case the input's marker is the opposite of what the result must carry: an average rate
  // against an input marked Info, a constant one against Xing. A marker copied from the input
  // therefore fails in both.
  struct Case {
    int encoding;  // "mp3 encoding": 1 average rate, 0 constant
    const char* inputMarker;
    const char* inputEncoder;
  } cases[] = {{1, "Info", "Lavc59.37"}, {0, "Xing", "Lavf59.27"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    (*defaults)->setInteger("mp3 encoding", c.encoding);
    const std::string name = std::string("Other") + c.inputMarker + ".mp3";
    writeEncoded(path(name), signal, 2, 44100, VLRecorder::kMP3, true);
    BRVLameInfoHeaderUpdate(path(name).c_str(), 0, 1, c.inputEncoder, -1, -1, 0, 1,
                            std::string_view(c.inputMarker) == "Xing", 1);
    const BRVLameInfoHeader input = BRVLameInfoHeaderLoad(path(name).c_str());
    // Makes sure that the rewritten header is really in the input. Four characters are compared
    // because that is enough to tell the encoders' names apart, whatever version text or padding
    // follows in the field.
    ASSERT_EQ(std::string(input.lameTag, 4), std::string(c.inputEncoder, 4));
    ASSERT_EQ(bool(input.hasXingHeader), std::string_view(c.inputMarker) == "Xing");
    auto file = VLFile::fileWithPath(path(name), name);
    ASSERT_TRUE(enhance(file, plainTemplate()));
    const BRVLameInfoHeader header = BRVLameInfoHeaderLoad(file->resultPath.c_str());
    EXPECT_EQ(bool(header.hasXingHeader), c.encoding == 1) << "Xing for an average rate, Info for a constant one";
    EXPECT_EQ(bool(header.hasInfoHeader), c.encoding == 0);
    EXPECT_EQ(std::string(header.lameTag, 4), "LAME");
    EXPECT_EQ(header.lameInfoLatency, input.lameInfoLatency) << "the input's delay still travels";
    std::error_code ec;
    fs::remove(file->resultPath, ec);
  }
}

// A rewrite of the result's information frame that cannot be done fails the file: nothing is put
// in place and the cause is logged (it was ignored, and the result went in place as finished).
TEST_F(EnhancerTest, AnInformationFrameThatCannotBeRewrittenFailsTheFile) {
  (*defaults)->setInteger("output file format", 1);
  writeEncoded(path("Song.mp3"), musicSignal(44100, 2, 44100), 2, 44100, VLRecorder::kMP3, true);
  auto file = VLFile::fileWithPath(path("Song.mp3"), "Song.mp3");
  // Once pass three renders, the process can open no more files: the rewrite, which opens the
  // result afresh, is the first to need one.
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  std::atomic<bool> limited{false};
  VLFileEnhancer::setRenderObserver([&](VLFileEnhancer&, VLFileEnhancer::Pass pass, std::int64_t) {
    // The exchange sets the limit on the first block of pass three and skips it on later ones.
    // Setting it earlier would make the opening of the pass's own files fail instead of the
    // rewrite.
    if (pass != VLFileEnhancer::Pass::Three || limited.exchange(true)) return;
    // dup returns the lowest free descriptor, so every number below it is in use. Making that
    // number the limit refuses the next open while files already open go on working: with 0 to 11
    // in use, dup gives 12 and the limit becomes 12. The soft limit alone is lowered, so the old
    // value can be set again afterwards.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit none = old;
    none.rlim_cur = rlim_t(lowestFree);
    ::setrlimit(RLIMIT_NOFILE, &none);
  });
  vl::log::Capture log;
  // The outcome is kept and judged only after the limit and the observer have been put back. The
  // directory listing below needs a descriptor itself, and an ASSERT that failed earlier would
  // leave the whole test process unable to open files.
  const bool enhanced = enhance(file, plainTemplate());
  ::setrlimit(RLIMIT_NOFILE, &old);
  VLFileEnhancer::setRenderObserver(nullptr);
  ASSERT_TRUE(limited.load());
  EXPECT_FALSE(enhanced);
  std::string lines;
  for (const auto& l : log.lines()) lines += l + "\n";
  EXPECT_TRUE(log.contains("could not record mp3 information header (Too many open files)")) << lines;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    if (entry.path().filename().string().rfind("defaults.conf", 0) != 0)  // the settings and their lock
      names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"Song.mp3"})) << "no result, no hidden file";
}

TEST_F(EnhancerTest, TheRecorderDropsTheGraphsLatency) {
  // Engine units that delay by 300 and 200 frames: pass two drops 300, pass three 200.
  {
    std::lock_guard lock(engineJournal().mutex);
    engineJournal().braidlineLatency = 300;
    engineJournal().limiterLatency = 200;
  }
  (*defaults)->setInteger("output file format", 0);
  writeWavFile(path("Song.wav"), musicSignal(44100 * 2, 2, 44100), 2, 44100, 16);
  auto file = VLFile::fileWithPath(path("Song.wav"), "Song.wav");
  const bool ok = enhance(file, plainTemplate());
  {
    std::lock_guard lock(engineJournal().mutex);
    engineJournal().braidlineLatency = 0;
    engineJournal().limiterLatency = 0;
  }
  // Checked after the latencies are back at 0, because ASSERT leaves the test at once and the
  // journal is shared with the tests that follow.
  ASSERT_TRUE(ok);
  const Audio in = readAudio(path("Song.wav")), out = readAudio(file->resultPath);
  EXPECT_EQ(out.frames(), in.frames());
  // The range is widened from 64 to 400 frames so that 200 or 300 frames left in by one pass would
  // be found as a lag of that size. The sample comparison after it is stricter still: it holds
  // only if the frames coincide and the level is unchanged.
  EXPECT_EQ(bestLag(in, out, 400), 0);
  float worst = 0;
  for (std::size_t i = 0; i < in.samples.size(); ++i) worst = std::max(worst, std::fabs(in.samples[i] - out.samples[i]));
  EXPECT_LT(worst, 1e-3f);
}

}  // namespace

// ---- Threads ------------------------------------------------------------------------------------------------

namespace {

TEST_F(EnhancerTest, TheMainQueueRunsWhileATaskIsHeldInARender) {
  writeWavFile(path("Song.wav"), musicSignal(44100, 2, 44100), 2, 44100, 16);
  auto file = VLFile::fileWithPath(path("Song.wav"), "Song.wav");
  std::atomic<bool> mainRan{false}, held{false};
  // Holds the task inside a render until a block posted to the main queue has run. If the main
  // thread could not serve its queue during a render, mainRan would stay false; the 30 s limit
  // then ends the wait, and the test fails instead of hanging. The condition on the block count
  // makes this happen once.
  VLFileEnhancer::setRenderObserver([&](VLFileEnhancer&, VLFileEnhancer::Pass pass, std::int64_t blocks) {
    if (pass != VLFileEnhancer::Pass::Two || blocks != 2) return;
    held = true;
    vl::dispatch::mainQueue().async([&] { mainRan = true; });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!mainRan && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const bool ok = enhance(file, plainTemplate());
  VLFileEnhancer::setRenderObserver(nullptr);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(held);
  EXPECT_TRUE(mainRan) << "the main thread served its queue while the task was inside a render";
  EXPECT_FALSE(file->resultPath.empty());
}

// ---- With the engine's own Limiter --------------------------------------------------------------------------

VstIntPtr answerVersion(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  // A VST 2 plug-in may ask its host for the version from within its entry function, before the
  // host holds an effect, so the callback answers without touching the effect pointer. Other
  // requests get 0.
  return opcode == audioMasterVersion ? 2400 : 0;
}

// The result reaches the template's output loudness ("OutputVolume") and no sample passes the
// limiter's ceiling (the output margin, which a threshold above -12.5 dB narrows), through the
// engine's own Limiter.
TEST_F(EnhancerTest, TheResultReachesTheTargetLoudnessUnderTheCeiling) {
  const fs::path resources = fs::path(VL_APP_CONTENTS_DIR) / "Resources";
  auto engine = vl::bundle::Bundle::open(resources / "audio units" / "Corvessa.core");
  ASSERT_TRUE(engine) << "no engine bundle in the build";
  auto entry = engine->function<AEffect*(audioMasterCallback)>("VSTPluginMain_qnlt");
  ASSERT_TRUE(entry);
  AEffect* limiter = entry(&answerVersion);
  ASSERT_TRUE(limiter) << "the engine's Limiter gives no plug-in";
  // This instance just proves that the entry point works, so that a failure is reported here and
  // not as a wrong loudness later. effClose ends it, and the pointer must not be used afterwards.
  limiter->dispatcher(limiter, effClose, 0, 0, nullptr, 0.0f);

  struct Case {
    double level;
    float threshold, headroom;
    double ceilingDb;  // the margin as the pass narrows it
  } cases[] = {
      {0.1, -14.0f, -1.0f, -1.0},  // the Limiter raises the file
      {0.6, -16.0f, -0.5f, -0.5},  // a loud file is lowered
      {0.1, -10.0f, -1.0f, 0.0},   // above -12.5 dB the margin shrinks to nothing
      {0.005, -14.0f, -1.0f, -1.0},  // a very quiet file: beyond +20 dB the output gain takes the rest
  };
  // The folder is a setting of the class, and useTestResources sets it once per process, so a
  // later SetUp would not put it back. The destructor of Restore does so on each way out, a failed
  // ASSERT included.
  VLFileEnhancer::setResourcesFolder(resources);
  struct Restore {
    ~Restore() { VLFileEnhancer::setResourcesFolder(VL_ENHANCER_TEST_RESOURCES); }
  } restore;
  (*defaults)->setInteger("output file format", 0);
  for (const auto& c : cases) {
    // The cases share one file name, so the previous result is removed first; what is read below
    // is then this case's output.
    fs::remove(path("Song_VL.wav"));
    writeWavFile(path("Song.wav"), musicSignal(44100 * 4, 2, 44100, c.level), 2, 44100, 16);
    auto file = VLFile::fileWithPath(path("Song.wav"), "Song.wav");
    auto t = plainTemplate();
    t->volumeLimiterThreshold = c.threshold;
    t->volumeLimiterHeadroom = c.headroom;
    const bool ok = enhance(file, t);
    ASSERT_TRUE(ok) << c.threshold;
    const Audio out = readAudio(file->resultPath);
    ASSERT_GT(out.frames(), 0u);
    VolumeMeterPtr meter(VolumeMeterCreate());
    VolumeMeterSetMode(meter.get(), 2);
    VolumeMeterSetSampleRate(meter.get(), 44100);
    float peak = 0;
    for (std::size_t f = 0; f < out.frames(); ++f) {
      meter->process(out.at(f, 0), out.at(f, 1));
      peak = std::max({peak, std::fabs(out.at(f, 0)), std::fabs(out.at(f, 1))});
    }
    // The result is measured with a fresh meter, apart from the enhancer's own, and may differ
    // from the target by 1 dB. The peak check turns the ceiling into a factor with 1 % to spare:
    // -1 dB is 0.891, so samples up to 0.900 pass.
    EXPECT_NEAR(VolumeMeterGetVolume(meter.get(), 0), c.threshold, 1.0) << c.threshold << " " << c.headroom;
    EXPECT_LE(peak, std::pow(10.0f, float(c.ceilingDb) / 20.0f) * 1.01f) << c.threshold << " " << c.headroom;
  }
}

}  // namespace

namespace {

TEST_F(EnhancerTest, AFailedPassThreeLeavesNoOutput) {
  (*defaults)->setInteger("output file format", 0);
  writeWavFile(path("Song.wav"), musicSignal(44100, 2, 44100), 2, 44100, 16);
  auto file = VLFile::fileWithPath(path("Song.wav"), "Song.wav");
  {
    std::lock_guard lock(engineJournal().mutex);
    engineJournal().limiterThrows = true;
  }
  vl::log::Capture log;
  // The outcome is stored so that the journal's flag can be cleared before the checks: the journal
  // is shared, and a Limiter that still threw would fail later tests.
  const bool ok = enhance(file, plainTemplate());
  {
    std::lock_guard lock(engineJournal().mutex);
    engineJournal().limiterThrows = false;
  }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log.contains("could not render output data"));
  EXPECT_TRUE(file->resultPath.empty());
  EXPECT_FALSE(fs::exists(path("Song_VL.wav")));
  EXPECT_TRUE(fs::exists(path("Song.wav")));
}

}  // namespace

namespace {

TEST_F(EnhancerTest, TheResultGoesWhereTheOutputSettingsSay) {
  fs::create_directories(folder.path() / "in" / "a" / "b");
  const std::string input = (folder.path() / "in" / "a" / "b" / "Song.wav").string();
  writeWavFile(input, musicSignal(44100, 2, 44100), 2, 44100, 16);
  const std::string out = path("out");
  fs::create_directories(out);
  // The second argument of fileWithPath, a/b/Song.wav, is what mirroring uses: its folders are
  // recreated under the output folder. An output folder that does not exist is not created, and
  // the file fails. Options 1 and 2 both write beside the input and expect the same path, which is
  // why each result is deleted before the next case.
  struct Case {
    int option;
    bool mirror;
    std::string outputFolder;
    std::string expected;  // empty: the pass fails
  } cases[] = {
      {1, false, "", (folder.path() / "in" / "a" / "b" / "Song_VL.wav").string()},
      {2, false, "", (folder.path() / "in" / "a" / "b" / "Song_VL.wav").string()},
      {0, false, out, out + "/Song_VL.wav"},
      {0, true, out, out + "/a/b/Song_VL.wav"},
      {0, false, path("missing"), ""},
  };
  (*defaults)->setInteger("output file format", 0);
  for (const auto& c : cases) {
    (*defaults)->setInteger("output option", c.option);
    (*defaults)->setInteger("mirror input folders", c.mirror ? 1 : 0);
    (*defaults)->setString("output folder bookmark", c.outputFolder);
    auto file = VLFile::fileWithPath(input, "a/b/Song.wav");
    vl::log::Capture log;
    const bool ok = enhance(file, plainTemplate());
    EXPECT_EQ(ok, !c.expected.empty()) << c.option << c.mirror;
    EXPECT_EQ(file->resultPath, c.expected) << c.option << c.mirror;
    if (c.expected.empty()) {
      EXPECT_TRUE(log.contains("could not create file recorder"));
    } else {
      EXPECT_TRUE(fs::exists(c.expected));
      fs::remove(c.expected);
    }
  }
}

}  // namespace

namespace {

TEST_F(EnhancerTest, AnAACOfA192kHzPieceIsWrittenAt44100Hz) {
  (*defaults)->setInteger("output file format", 6);
  const std::size_t frames = 192000;
  writeWavFile(path("Hi.wav"), musicSignal(frames, 2, 192000), 2, 192000, 24);
  auto file = VLFile::fileWithPath(path("Hi.wav"), "Hi.wav");
  ASSERT_TRUE(enhance(file, plainTemplate()));
  const Audio out = readAudio(file->resultPath);
  EXPECT_EQ(out.fileFormat.mSampleRate, 44100);
  // The input is read at the output's 44100 Hz because bestLag compares by frame index, which has
  // a meaning only when both rates are equal. One second at 192000 Hz becomes 44100 frames, with 2
  // allowed for the conversion.
  const Audio in = readAudio(path("Hi.wav"), 44100);
  EXPECT_NEAR(double(out.frames()), double(frames) * 44100 / 192000, 2.0);
  EXPECT_EQ(bestLag(in, out, 64, 2048, 30000), 0);
}

}  // namespace

namespace {

TEST_F(EnhancerTest, SeveralEnhancersRunAtOnce) {
  (*defaults)->setInteger("output file format", 4);
  constexpr int kTasks = 3;
  std::vector<std::shared_ptr<VLFile>> files;
  for (int i = 0; i < kTasks; ++i) {
    const std::string name = "Song" + std::to_string(i) + ".wav";
    // Length and level differ from task to task (44100, 45100 and 46100 frames at 0.2, 0.3 and
    // 0.4), so state shared by mistake between enhancers would show as a wrong length or loudness.
    writeWavFile(path(name), musicSignal(44100 + 1000 * std::size_t(i), 2, 44100, 0.2 + 0.1 * i), 2, 44100, 16);
    files.push_back(VLFile::fileWithPath(path(name), name));
  }
  std::atomic<int> finished{0};
  std::vector<int> results(kTasks, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kTasks; ++i)
    threads.emplace_back([&, i] {
      VLFileEnhancer e;
      auto t = plainTemplate();
      t->repairClippedPeaks = i % 2 == 1;  // different chains in the tasks
      e.setVlTemplate(t);
      // Each thread writes its own int, so no lock is needed; a vector<bool> would pack the
      // results into shared bytes and make these writes a data race. The count goes up after the
      // result is stored, and the empty block is posted last, so the main queue has something to
      // serve once the count has changed.
      results[std::size_t(i)] = e.enhanceFile(files[std::size_t(i)]) ? 1 : 0;
      ++finished;
      vl::dispatch::mainQueue().async([] {});
    });
  vl::dispatch::mainQueue().drainUntil([&] { return finished == kTasks; }, std::chrono::minutes(5));
  for (auto& t : threads) t.join();
  vl::dispatch::mainQueue().drain();
  for (int i = 0; i < kTasks; ++i) {
    EXPECT_EQ(results[std::size_t(i)], 1) << i;
    const Audio in = readAudio(files[std::size_t(i)]->path()), out = readAudio(files[std::size_t(i)]->resultPath);
    EXPECT_EQ(out.frames(), in.frames()) << i;
    EXPECT_EQ(bestLag(in, out), 0) << i;
    const DirectMeasurement m = measureDirectly(files[std::size_t(i)]->path(), 44100);
    EXPECT_FLOAT_EQ(files[std::size_t(i)]->processingInfo->inputVolume, float(m.volume)) << "each task its own meter";
  }
}

}  // namespace

namespace {

// Compares the two files at the same frame indexes over their channels, leaving out `skip` frames
// at both ends. Dividing by the energies makes the value independent of level: 1 means the same
// waveform up to a gain. Both files need some signal in the range, or the division is 0 by 0.
double correlationAtZero(const Audio& in, const Audio& out, std::size_t skip) {
  double xy = 0, xx = 0, yy = 0;
  // The skip is added to f rather than taken from the length: with unsigned counts, a file shorter
  // than `skip` would otherwise wrap to a huge limit. Written this way, the loop just does not
  // run.
  for (std::size_t f = skip; f + skip < std::min(in.frames(), out.frames()); ++f)
    for (unsigned c = 0; c < in.channels; ++c) {
      const double x = in.at(f, c), y = out.at(f, c);
      xy += x * y, xx += x * x, yy += y * y;
    }
  return xy / std::sqrt(xx * yy);
}

TEST_F(EnhancerTest, EveryStageOnStaysAligned) {
  // The stand-in Braidline sums its bands with its crossovers' phase, which the bridge units
  // undo; with the repair, both dynamics stages and warmth in the chain the result still lines
  // up with the input.
  (*defaults)->setInteger("output file format", 0);
  writeWavFile(path("Song.wav"), musicSignal(44100 * 3, 2, 44100, 0.3), 2, 44100, 16);
  auto file = VLFile::fileWithPath(path("Song.wav"), "Song.wav");
  auto t = plainTemplate();
  t->repairClippedPeaks = true;
  t->multibandExpansion = true;
  t->setExpansionThresholdVolumeLow(-100);
  t->setExpansionThresholdVolumeHigh(0);
  t->expansionSettings = bandSettings(2.0f);
  t->multibandCompression = true;
  t->compressionThresholdVolumeLow = -100;
  t->compressionThresholdVolumeHigh = 0;
  t->compressionSettings = bandSettings(2.0f);
  t->exciterOption = 2;
  ASSERT_TRUE(enhance(file, t));
  EXPECT_EQ(file->processingInfo->expansionApplied, 1);
  EXPECT_EQ(file->processingInfo->compressionApplied, 1);
  const Audio in = readAudio(path("Song.wav")), out = readAudio(file->resultPath);
  EXPECT_EQ(out.frames(), in.frames());
  EXPECT_EQ(bestLag(in, out), 0);
  // A lag of 0 alone is not enough here: a chain that smears the phase can still have its best
  // match at 0. Above 0.99 the waveforms themselves must agree, which fails if the crossovers'
  // phase is not undone.
  EXPECT_GT(correlationAtZero(in, out, 4096), 0.99);
}

}  // namespace

namespace {

TEST_F(EnhancerTest, TheLatencyCheckFindsTheLoudestFrameOfTheResult) {
  (*defaults)->setInteger("output file format", 0);
  std::vector<float> s = musicSignal(44100 * 2, 2, 44100, 0.05);
  // The samples are interleaved, so 30000 * 2 is the left sample of frame 30000. The music around
  // it stays below 0.055, which makes the click at 0.9 the loudest frame beyond doubt.
  s[30000 * 2] = 0.9f;  // one click on the left channel
  writeWavFile(path("Click.wav"), s, 2, 44100, 16);
  auto file = VLFile::fileWithPath(path("Click.wav"), "Click.wav");
  VLFileEnhancer e;
  e.setVlTemplate(plainTemplate());
  ASSERT_TRUE(onTaskThread([&] {
    return e.analyzeVolumeAndPitch(file) && e.healFileandAnalyzeVolume(file) && e.postProcessAndEncode(file);
  }));
  // The stated position is set by hand. When it matches the 30000 found in the result, nothing is
  // logged; 10 frames off, the difference is. In both cases the check returns true and records the
  // position found, so a mismatch is reported but does not fail the file.
  for (auto [stated, logged] : {std::pair{30000, false}, {30010, true}}) {
    file->processingInfo->inputLatencyCheckPosition = stated;
    vl::log::Capture log;
    ASSERT_TRUE(onTaskThread([&] { return e.finalLatencyCheck(file); }));
    EXPECT_EQ(file->processingInfo->outputLatencyCheckPosition, 30000);
    EXPECT_EQ(file->processingInfo->outputSampleCount, 44100 * 2);
    EXPECT_EQ(log.contains("Latency error"), logged) << stated;
  }
}

}  // namespace

namespace {

TEST_F(EnhancerTest, TheFileShowsEachPassOnTheMainThread) {
  (*defaults)->setInteger("output file format", 1);
  writeWavFile(path("Song.wav"), musicSignal(44100, 2, 44100), 2, 44100, 16);
  auto file = VLFile::fileWithPath(path("Song.wav"), "Song.wav");
  std::vector<std::int64_t> statuses;
  bool offMain = false;
  // A status is added when it differs from the last one, so repeated changes within a pass count
  // once and the list shows the order of the passes. The variables have no lock, as the callback
  // is expected on the main thread; enhance drains the queue before it returns, so late posts are
  // in the list too.
  file->onChange = [&](VLFile& f) {
    if (!vl::dispatch::mainQueue().isMainThread()) offMain = true;
    if (statuses.empty() || statuses.back() != f.status()) statuses.push_back(f.status());
  };
  ASSERT_TRUE(enhance(file, plainTemplate()));
  EXPECT_FALSE(offMain);
  EXPECT_EQ(statuses, (std::vector<std::int64_t>{VLFile::Analyzing, VLFile::Adjusting, VLFile::Writing}));
  // The callback holds references to locals declared after the file, which are destroyed before
  // it, so it is removed while they still exist.
  file->onChange = nullptr;
}

}  // namespace
