/*
 * Drives the Transpona component through the public Audio Unit calls and checks its pitch, timing,
 * parameters and error replies. Most tests build a Harness, which owns one unit, feeds it
 * generated signals from a render callback and collects the rendered samples per channel. They set
 * parameters, initialize the unit, render, and then measure the collected output with frequency(),
 * firstAbove() or the tone fit. The harness's pull counter is shared state: it selects the next
 * input sample, gives the time stamp each pull must carry, and shows how much input a render
 * consumed. One test runs the unit in an AUGraph instead, and the last one calls the bundle's
 * exported entry directly.
 */
#include <vlaudio/AUGraph.h>
#include <vlaudio/AUPlugInDispatch.h>
#include <vlplatform/Bundle.h>
#include <vlaudio/AudioUnitRegistration.h>
#include <vlunits/Transpona.h>

#include <gtest/gtest.h>

#include "ToneResidual.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace vl::transpona;
constexpr double kRate = 44100;

// The static makes registration happen once per process; later calls only look the component up.
// If registration failed, each call reports it again.
AudioComponent transpona() {
  static const bool registered =
      vl::au::registerAudioUnitsInBundle(VL_APP_CONTENTS_DIR "/Resources/audio units/Transpona.component") > 0;
  EXPECT_TRUE(registered);
  return AudioComponentFindNext(nullptr, &kDescription);
}

// The sine begins at phase zero on sample `start`, with zeros before it, so a burst's onset
// position is known exactly.
std::vector<float> tone(std::size_t n, double frequency, double amplitude = 0.5, std::size_t start = 0,
                        double rate = kRate) {
  std::vector<float> s(n, 0.0f);
  for (std::size_t i = start; i < n; ++i) s[i] = float(amplitude * std::sin(2 * M_PI * frequency * double(i - start) / rate));
  return s;
}

// Frequency from the rising zero crossings in [from, to), interpolated between samples.
double frequency(const std::vector<float>& s, std::size_t from, std::size_t to, double rate = kRate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      // Linear interpolation of the zero between two samples: for -0.1 followed by 0.3 it lies
      // 0.25 of a sample after the first. Without it, the measurement would be too coarse for
      // tolerances such as 0.01 Hz.
      const double t = double(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  // N crossings enclose N - 1 periods: 441 crossings spread over 44100 frames at 44100 Hz give 440
  // Hz. With fewer than two there is no period to measure and the result is 0.
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Returns the signal's size when no sample exceeds the level, so a burst that never arrives shows
// up as a large offset.
std::size_t firstAbove(const std::vector<float>& s, float level) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (std::fabs(s[i]) > level) return i;
  return s.size();
}

// One Transpona fed from per-channel signals (silence after their end) and pulled in blocks.
class Harness {
 public:
  // The formats are set before any test initializes the unit, because Initialize checks the
  // channel counts. The callback keeps a pointer to this object, so a Harness must stay at its
  // address while its unit exists.
  Harness(std::vector<float> left, std::vector<float> right, UInt32 channels = 2, double rate = kRate)
      : rate_(rate), left_(std::move(left)), right_(std::move(right)) {
    EXPECT_EQ(AudioComponentInstanceNew(transpona(), &unit), noErr);
    const auto format = makeFloatFormat(rate, channels, false);
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
      EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof format), noErr);
    AURenderCallbackStruct cb{&Harness::feed, this};
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb),
              noErr);
  }
  ~Harness() { AudioComponentInstanceDispose(unit); }

  void set(AudioUnitParameterID id, float value) {
    ASSERT_EQ(AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0), noErr);
  }
  float get(AudioUnitParameterID id) {
    float v = -1;
    EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v), noErr);
    return v;
  }
  double latencyFrames() {
    Float64 latency = -1;
    UInt32 size = sizeof latency;
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latency, &size), noErr);
    // The property is in seconds, while the tests compare positions in frames.
    return latency * rate_;
  }

  // Renders blocks of `block` frames until `frames` frames have come out; returns the last status.
  OSStatus render(std::size_t frames, UInt32 block = 512) {
    // AudioBufferList declares room for one buffer only, so raw bytes sized for two back it.
    std::vector<std::byte> storage(AudioBufferListSize(2));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    // Whole blocks only, so the output can run past `frames`: asking for 30480 in blocks of 512
    // renders 60 blocks, 30720 frames.
    for (std::size_t done = 0; done < frames; done += block) {
      list->mNumberBuffers = 2;
      // A null data pointer asks the unit to supply its own memory. The call fills the pointers
      // in, so they are cleared again before every block.
      list->mBuffers[0] = list->mBuffers[1] = {1, 0, nullptr};
      AudioUnitRenderActionFlags flags = 0;
      AudioTimeStamp ts;
      const OSStatus status = AudioUnitRender(unit, &flags, &ts, 0, block, list);
      if (status != noErr) return status;
      // Only the last block's flags survive, which lets a test look at the state after the
      // engine's start.
      lastFlags = flags;
      for (int c = 0; c < 2; ++c) {
        const auto* d = static_cast<const float*>(list->mBuffers[c].mData);
        out[c].insert(out[c].end(), d, d + block);
      }
    }
    return noErr;
  }

  AudioUnit unit = nullptr;
  std::vector<float> out[2];
  std::size_t pulled = 0;
  // The frame count of every pull, in order.
  std::vector<UInt32> pulls;
  AudioUnitRenderActionFlags lastFlags = 0;
  // Anything but noErr makes feed() return this code at once, without writing samples or advancing
  // `pulled`.
  OSStatus failWith = noErr;

 private:
  static OSStatus feed(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32, UInt32 frames,
                       AudioBufferList* io) {
    auto* self = static_cast<Harness*>(refCon);
    if (self->failWith) return self->failWith;
    // Each pull must start where the previous one ended, counted in input frames, whatever the
    // shift mode does to the output's duration.
    EXPECT_EQ(ts->mSampleTime, double(self->pulled));
    self->pulls.push_back(frames);
    for (UInt32 c = 0; c < io->mNumberBuffers; ++c) {
      const auto& src = c == 0 ? self->left_ : self->right_;
      auto* d = static_cast<float*>(io->mBuffers[c].mData);
      // Past the end of the signal the input continues as silence, so a render can run longer than
      // the signal without failing.
      for (UInt32 i = 0; i < frames; ++i) d[i] = self->pulled + i < src.size() ? src[self->pulled + i] : 0.0f;
    }
    self->pulled += frames;
    return noErr;
  }

  double rate_;
  std::vector<float> left_, right_;
};

// One shift setting with the tone fed in, the tone expected back and the rate at which input is
// used up.
struct ModeCase {
  const char* what;
  float mode;
  float adjustment;
  double inFrequency;
  double outFrequency;
  double tolerance;         // Hz
  double inputPerOutput;    // frames pulled per frame rendered
};

// Every mode at the sample rates music comes in.
class ShiftModes : public ::testing::TestWithParam<std::tuple<double, ModeCase>> {};

TEST_P(ShiftModes, PitchAndDurationFollowTheMode) {
  const auto [rate, c] = GetParam();
  // Four seconds of input outlast every case: the fastest one renders 1.5 s at double speed and so
  // consumes about 3 s.
  const std::size_t n = std::size_t(4 * rate);
  // The channels differ in level, not in frequency, so both must show the same pitch.
  Harness h(tone(n, c.inFrequency, 0.5, 0, rate), tone(n, c.inFrequency, 0.3, 0, rate), 2, rate);
  h.set(kParameterShiftMode, c.mode);
  h.set(kParameterAdjustment, c.adjustment);
  ASSERT_EQ(AudioUnitInitialize(h.unit), noErr);
  // Rounded down to whole blocks so that render() delivers exactly this many frames: at 44100 Hz,
  // 66150 becomes 129 blocks, 66048 frames. The consumption ratio below divides by it.
  const std::size_t rendered = std::size_t(1.5 * rate) / 512 * 512;
  ASSERT_EQ(h.render(rendered), noErr);
  // The first 4096 frames are left out of the pitch measurement to keep the engine's start from
  // disturbing it.
  const auto start = std::size_t(h.latencyFrames()) + 4096;
  for (int ch = 0; ch < 2; ++ch)
    EXPECT_NEAR(frequency(h.out[ch], start, rendered, rate), c.outFrequency, c.tolerance)
        << c.what << " at " << rate << " Hz, channel " << ch;
  // Input consumed per output delivered, past the engine's start.
  EXPECT_NEAR(double(h.pulled) / double(rendered), c.inputPerOutput, 0.1 * c.inputPerOutput) << c.what << " at " << rate;
}

// Three rates by four settings give twelve tests. The 1.4 case expects the same results as mode 1,
// because the unit rounds the mode.
INSTANTIATE_TEST_SUITE_P(
    Modes, ShiftModes,
    ::testing::Combine(
        ::testing::Values(44100.0, 48000.0, 96000.0),
        ::testing::Values(ModeCase{"pitch: 436 Hz to 440 Hz, time kept", 0, float(440.0 / 436.0), 436, 440, 0.01, 1.0},
                          ModeCase{"speed: twice as fast, an octave up", 1, 2.0f, 220, 440, 1.0, 2.0},
                          ModeCase{"speed by mode 1.4", 1.4f, 2.0f, 220, 440, 1.0, 2.0},
                          ModeCase{"time stretch: twice as long, pitch kept", 2, 2.0f, 436, 436, 0.5, 0.5})),
    [](const auto& info) {
      // Combine varies its last list fastest, so the index modulo 4 is the position in the mode
      // list: index 5 is case 1 at 48000 Hz. The 4 must match the number of ModeCase entries, or
      // the names no longer identify the settings.
      return std::to_string(int(std::get<0>(info.param))) + "Hz_case" + std::to_string(info.index % 4);
    });

// A burst of tone starts to sound where it started in the input: the engine drops its own delay,
// so the unit reports no latency. Unshifted, exactly. Shifted, an onset has no single exact
// position: where it starts to sound depends on where it falls against the stretcher's analysis
// hop. Over onsets spread across a 512-frame cycle, every one lands within 0.12 ms of the input's.
struct OnsetCase {
  double rate;
  float adjustment;
  double spreadSeconds;  // how early or late an onset may come out
};

class BurstOnset : public ::testing::TestWithParam<OnsetCase> {};

TEST_P(BurstOnset, ComesOutWhereTheLatencySays) {
  const auto c = GetParam();
  // Steps of 73 give eight onsets, from 10000 to 10511, spread across one 512-frame cycle. Each
  // gets a new Harness, so every run begins with a fresh engine.
  for (std::size_t onset = 10000; onset < 10000 + 512; onset += 73) {
    SCOPED_TRACE(onset);
    const auto burst = tone(onset + 30000, 1000, 0.5, onset, c.rate);
    Harness h(burst, burst, 2, c.rate);
    h.set(kParameterAdjustment, c.adjustment);
    ASSERT_EQ(AudioUnitInitialize(h.unit), noErr);
    const double latency = h.latencyFrames();
    EXPECT_EQ(latency, 0.0);
    // The burst lasts 30000 frames after its onset and rendering stops 20480 after it, so the
    // tone's end plays no part.
    ASSERT_EQ(h.render(onset + 20480), noErr);
    // The reported latency does not change once the engine runs.
    EXPECT_EQ(h.latencyFrames(), latency);
    // Input and output are searched with the same threshold, which cancels the sine's own rise. At
    // 44100 Hz its second sample is already about 0.07, so the input's position is onset + 1; at
    // 96000 Hz it is onset + 2.
    const auto inFirst = double(firstAbove(burst, 0.05f));
    for (int ch = 0; ch < 2; ++ch) {
      const double offset = double(firstAbove(h.out[ch], 0.05f)) - inFirst - std::round(latency);
      // One frame is allowed even where the spread is 0. For the shifted cases, 0.12 ms is about
      // 5.3 frames at 44100 Hz and 11.5 at 96000 Hz.
      EXPECT_LE(offset, std::max(1.0, c.spreadSeconds * c.rate)) << "channel " << ch;
      EXPECT_GE(offset, -std::max(1.0, c.spreadSeconds * c.rate)) << "channel " << ch;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, BurstOnset,
                         ::testing::Values(OnsetCase{44100, 1.0f, 0}, OnsetCase{48000, 1.0f, 0},
                                           OnsetCase{96000, 1.0f, 0}, OnsetCase{44100, float(440.0 / 436.0), 0.00012},
                                           OnsetCase{48000, float(440.0 / 436.0), 0.00012},
                                           OnsetCase{96000, float(440.0 / 436.0), 0.00012}),
                         [](const auto& info) {
                           // Rate and shift together keep the names unique; the rate alone would
                           // occur twice.
                           return std::to_string(int(info.param.rate)) + "Hz_" +
                                  (info.param.adjustment == 1.0f ? "unshifted" : "436to440");
                         });

// A held harmonic tone at 436 Hz corrected to 440 Hz comes out as that tone at exactly 440 Hz and
// little else: fitted with its ten harmonics at exactly 440 Hz, everything the fit leaves (a
// leftover of 436 Hz, a flutter of the stretcher's hops, noise) stays 69.5 dB below the tone.
class HeldTone : public ::testing::TestWithParam<double> {};

TEST_P(HeldTone, CorrectedToExactly440HzWithLittleResidual) {
  const double rate = GetParam();
  const std::size_t n = std::size_t(4 * rate);
  std::vector<float> held(n, 0.0f);
  // Harmonic h has amplitude 0.25 / h and its own phase. Even if all ten peaks coincided they
  // would add up to about 0.73, so the input stays within full scale.
  for (std::size_t i = 0; i < n; ++i)
    for (int h = 1; h <= 10; ++h)
      held[i] += float(0.25 / h * std::sin(2 * M_PI * 436.0 * h * double(i) / rate + 0.3 * h));
  Harness h(held, held, 2, rate);
  h.set(kParameterAdjustment, float(440.0 / 436.0));
  ASSERT_EQ(AudioUnitInitialize(h.unit), noErr);
  // The ratio changes pitch but not duration, so the four seconds of input cover these 3.2 s. At
  // 44100 Hz, 141120 frames round down to 275 blocks, 140800 frames.
  const std::size_t rendered = std::size_t(3.2 * rate) / 512 * 512;
  ASSERT_EQ(h.render(rendered), noErr);
  for (int ch = 0; ch < 2; ++ch)
    EXPECT_GE(pitchbench::toneToResidual(h.out[ch], std::size_t(1.0 * rate), std::size_t(2.0 * rate), rate, 440.0),
              69.5)
        << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(Rates, HeldTone, ::testing::Values(44100.0, 48000.0, 96000.0),
                         [](const auto& info) { return std::to_string(int(info.param)) + "Hz"; });

// Both input channels of the shift unit carry the same signal, and the generic output delivers one
// channel. The test checks that pitch correction and level survive that reduction.
TEST(Transpona, MonoSignalThroughAGraphWithAMonoOutput) {
  ASSERT_NE(transpona(), nullptr);
  const auto t = tone(std::size_t(3 * kRate), 436);
  // A callback of its own, since Harness creates a standalone unit and here the graph creates
  // them. It writes the same samples to every buffer.
  struct Feed {
    const std::vector<float>* signal;
    std::size_t position = 0;
    static OSStatus proc(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* io) {
      auto* f = static_cast<Feed*>(refCon);
      for (UInt32 c = 0; c < io->mNumberBuffers; ++c)
        for (UInt32 i = 0; i < frames; ++i) {
          const std::size_t n = f->position + i;
          static_cast<float*>(io->mBuffers[c].mData)[i] = n < f->signal->size() ? (*f->signal)[n] : 0.0f;
        }
      f->position += frames;
      return noErr;
    }
  } feed{&t};
  AUGraph graph = nullptr;
  AUNode shift = 0, output = 0;
  ASSERT_EQ(NewAUGraph(&graph), noErr);
  const AudioComponentDescription generic{kAudioUnitType_Output, kAudioUnitSubType_GenericOutput,
                                          kAudioUnitManufacturer_Apple, 0, 0};
  ASSERT_EQ(AUGraphAddNode(graph, &kDescription, &shift), noErr);
  ASSERT_EQ(AUGraphAddNode(graph, &generic, &output), noErr);
  ASSERT_EQ(AUGraphConnectNodeInput(graph, shift, 0, output, 0), noErr);
  // The graph's units exist only once it is open, so they are fetched and configured after this
  // call.
  ASSERT_EQ(AUGraphOpen(graph), noErr);
  AudioUnit shiftUnit = nullptr, outputUnit = nullptr;
  AUGraphNodeInfo(graph, shift, nullptr, &shiftUnit);
  AUGraphNodeInfo(graph, output, nullptr, &outputUnit);
  const auto mono = makeFloatFormat(kRate, 1);
  ASSERT_EQ(AudioUnitSetProperty(outputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &mono,
                                 sizeof mono),
            noErr);
  AURenderCallbackStruct cb{&Feed::proc, &feed};
  ASSERT_EQ(AudioUnitSetProperty(shiftUnit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                                 sizeof cb),
            noErr);
  ASSERT_EQ(AUGraphInitialize(graph), noErr);
  // Set before the first render, when the unit has no engine yet: the value is stored and takes
  // effect when Render creates one.
  ASSERT_EQ(AudioUnitSetParameter(shiftUnit, kParameterAdjustment, kAudioUnitScope_Global, 0, float(440.0 / 436.0), 0),
            noErr);
  std::vector<float> out;
  AudioTimeStamp ts;
  // 200 blocks are 102400 frames, about 2.3 s, which the 3 s of input cover.
  for (int b = 0; b < 200; ++b) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    // One channel of 512 floats is 2048 bytes.
    list.mBuffers[0] = {1, 2048, nullptr};
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(AudioUnitRender(outputUnit, &flags, &ts, 0, 512, &list), noErr);
    const auto* d = static_cast<const float*>(list.mBuffers[0].mData);
    out.insert(out.end(), d, d + 512);
    ts.mSampleTime += 512;
  }
  EXPECT_NEAR(frequency(out, 8192, out.size()), 440.0, 0.5);
  // The input peaks at 0.5. Halving the level on the way to mono would leave 0.25 and fail here.
  EXPECT_GT(*std::max_element(out.begin() + 8192, out.end()), 0.4f);  // the level of a mono file is kept
  DisposeAUGraph(graph);
}

// The first unit hears only zeros, so its last block must carry the silence flag. The second is
// still inside its 100000-frame tone when rendering stops, so the flag must be absent.
TEST(Transpona, SilentInputIsFlaggedOnceTheOutputIsExactlyZero) {
  Harness h(std::vector<float>(1000, 0.0f), std::vector<float>(1000, 0.0f));
  ASSERT_EQ(AudioUnitInitialize(h.unit), noErr);
  ASSERT_EQ(h.render(8192), noErr);
  EXPECT_NE(h.lastFlags & kAudioUnitRenderAction_OutputIsSilence, 0u);
  Harness loud(tone(100000, 300), tone(100000, 300));
  ASSERT_EQ(AudioUnitInitialize(loud.unit), noErr);
  ASSERT_EQ(loud.render(16384), noErr);
  EXPECT_EQ(loud.lastFlags & kAudioUnitRenderAction_OutputIsSilence, 0u);
}

TEST(Transpona, FirstRenderPullsInBlocksOfAtMost512UntilTheEngineDelivers) {
  const auto t = tone(50000, 300);
  Harness h(t, t);
  ASSERT_EQ(AudioUnitInitialize(h.unit), noErr);
  // One render of 1024 frames, twice the pull size: the unit has to split its requests instead of
  // passing the render size on to its source.
  ASSERT_EQ(h.render(1024, 1024), noErr);
  ASSERT_FALSE(h.pulls.empty());
  for (UInt32 p : h.pulls) EXPECT_EQ(p, 512u);
  // At ratio 1 the output cannot run ahead of the input, so 1024 rendered frames need at least as
  // many pulled.
  EXPECT_GE(h.pulled, 1024u);
}

TEST(Transpona, BufferSizeCountsTheHeldInput) {
  const auto t = tone(50000, 300);
  Harness h(t, t);
  // No engine exists before the first render, so the size is 0, and a reset at that point must be
  // accepted too.
  EXPECT_EQ(h.get(kParameterBufferSize), 0.0f);
  ASSERT_EQ(AudioUnitReset(h.unit, kAudioUnitScope_Global, 0), noErr);
  EXPECT_EQ(h.get(kParameterBufferSize), 0.0f);
  ASSERT_EQ(AudioUnitInitialize(h.unit), noErr);
  ASSERT_EQ(h.render(8192), noErr);
  const float held = h.get(kParameterBufferSize);
  EXPECT_GT(held, 0.0f);
  // The unit cannot hold more input than it has pulled.
  EXPECT_LE(held, float(h.pulled));
}

TEST(Transpona, IllegalModesAreReportedAndChangeNothing) {
  const auto t = tone(100000, 300);
  Harness h(t, t);
  ASSERT_EQ(AudioUnitInitialize(h.unit), noErr);
  // Creates the engine, without which the mode change below would be stored silently and print
  // nothing.
  ASSERT_EQ(h.render(4096), noErr);
  ::testing::internal::CaptureStdout();
  // 2.6 lies above the parameter's listed maximum of 2, yet the call is expected to succeed. The
  // unit rounds it to 3 and reports that on standard output, which is captured around this call
  // alone.
  h.set(kParameterShiftMode, 2.6f);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Illegal mode: 3\n"), std::string::npos) << printed;
  // Still shifting by the last legal setting (pitch mode, ratio 1): the tone stays 300 Hz.
  h.out[0].clear();
  ASSERT_EQ(h.render(16384), noErr);
  // Measured from the first frame, as the engine is already running and out[0] was cleared after
  // the mode change.
  EXPECT_NEAR(frequency(h.out[0], 0, h.out[0].size()), 300.0, 0.5);
}

TEST(Transpona, FormatConnectionAndPullFailures) {
  {
    // One channel on both scopes, so Initialize must refuse the unit before anything is rendered.
    Harness mono(std::vector<float>{}, std::vector<float>{}, 1);
    EXPECT_EQ(AudioUnitInitialize(mono.unit), kAudioUnitErr_FormatNotSupported);
  }
  {
    // Created without Harness, which would install a callback: initialization succeeds, but with
    // no input source Render has to refuse.
    AudioUnit unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(transpona(), &unit), noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    std::vector<std::byte> storage(AudioBufferListSize(2));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    list->mNumberBuffers = 2;
    list->mBuffers[0] = list->mBuffers[1] = {1, 0, nullptr};
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts;
    EXPECT_EQ(AudioUnitRender(unit, &flags, &ts, 0, 512, list), kAudioUnitErr_NoConnection);
    AudioComponentInstanceDispose(unit);
  }
  Harness failing(tone(1000, 300), tone(1000, 300));
  // Set before the first render, so the very first pull fails.
  failing.failWith = -39;
  ASSERT_EQ(AudioUnitInitialize(failing.unit), noErr);
  ::testing::internal::CaptureStdout();
  // The caller gets the unit's fixed status 1, while the source's own code, -39, appears only in
  // the message. Comparing the whole captured text also proves that the unit does not retry the
  // pull.
  EXPECT_EQ(failing.render(512), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "PITCH: PullInput() FAILED (-39)\n");
}

TEST(Transpona, ParameterTable) {
  Harness h(std::vector<float>{}, std::vector<float>{});
  struct Row {
    const char* name;
    AudioUnitParameterUnit unit;
    float min, max, def;
    AudioUnitParameterOptions flags;
  };
  const auto rw = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
  const Row rows[] = {{"Adjustment", kAudioUnitParameterUnit_Generic, 0.1f, 10, 1, rw},
                      {"Shift Mode", kAudioUnitParameterUnit_Indexed, 0, 2, 0, rw},
                      {"Buffer Size", kAudioUnitParameterUnit_SampleFrames, 0, 10000000, 0,
                       kAudioUnitParameterFlag_IsReadable}};
  // For this property the element argument carries the parameter id, so the rows must stand in id
  // order.
  for (UInt32 id = 0; id < 3; ++id) {
    AudioUnitParameterInfo info;
    UInt32 size = sizeof info;
    ASSERT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &size),
              noErr);
    EXPECT_STREQ(info.name, rows[id].name);
    EXPECT_STREQ(CFStringGetCStringPtr(info.cfNameString, kCFStringEncodingUTF8), rows[id].name);
    EXPECT_EQ(info.unit, rows[id].unit);
    EXPECT_EQ(info.minValue, rows[id].min);
    EXPECT_EQ(info.maxValue, rows[id].max);
    EXPECT_EQ(info.defaultValue, rows[id].def);
    EXPECT_EQ(info.flags, rows[id].flags);
  }
  AudioUnitParameterInfo info;
  UInt32 size = sizeof info;
  // Id 3 is the first one past the table; the next check uses a valid id in a scope other than
  // global. Both must be refused.
  EXPECT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 3, &info, &size),
            kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Output, 0, &info, &size),
            kAudioUnitErr_InvalidParameter);
  // Shift Mode is an indexed parameter, but the unit offers no value names for it.
  EXPECT_EQ(AudioUnitGetPropertyInfo(h.unit, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, 1,
                                     nullptr, nullptr),
            kAudioUnitErr_InvalidProperty);
  EXPECT_EQ(h.get(kParameterAdjustment), 1.0f);
  EXPECT_EQ(h.get(kParameterShiftMode), 0.0f);
  // Room for two entries, so that the returned size shows there is just one.
  AUChannelInfo channels[2];
  size = sizeof channels;
  ASSERT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, channels,
                                 &size),
            noErr);
  EXPECT_EQ(size, sizeof(AUChannelInfo));
  EXPECT_EQ(channels[0].inChannels, 2);
  EXPECT_EQ(channels[0].outChannels, 2);
}

// The factory is only looked up, while the selector entry is taken through open, initialize and
// close.
TEST(Transpona, BundleExportsTheFactoryAndTheSelectorEntry) {
  auto bundle = vl::bundle::Bundle::open(VL_APP_CONTENTS_DIR "/Resources/audio units/Transpona.component");
  ASSERT_NE(bundle, nullptr);
  ASSERT_NE(bundle->function("TransponaFactory"), nullptr);
  auto entry = bundle->function<OSStatus(vl::au::ComponentParameters*, void*)>("TransponaEntry");
  ASSERT_NE(entry, nullptr);
  // Carries the instance from one selector call to the next: opening fills it and closing must set
  // it back to null.
  void* storage = nullptr;
  vl::au::ComponentParameters p;
  p.what = vl::au::kComponentOpenSelect;
  ASSERT_EQ(entry(&p, &storage), noErr);
  // Clears what the open call used before the block is reused for another selector.
  p = {};
  p.what = kAudioUnitInitializeSelect;
  EXPECT_EQ(entry(&p, &storage), noErr);
  p.what = vl::au::kComponentCloseSelect;
  EXPECT_EQ(entry(&p, &storage), noErr);
  EXPECT_EQ(storage, nullptr);
}

}  // namespace
