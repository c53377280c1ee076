// Peakmender's cost on a 3-minute stereo signal pulled through a graph in 512-frame blocks, as a
// realtime factor (seconds of audio per second of processing). The bypassed run of the same graph
// is the peer that shows the harness's own share.
#include <vlaudio/AUGraph.h>
#include <vlaudio/AudioUnitRegistration.h>
#include <vlunits/Peakmender.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 44100;
constexpr std::size_t kFrames = std::size_t(180 * kRate);

struct Source {
  std::vector<float> left, right;
  std::size_t position = 0;
  static OSStatus feed(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                       AudioBufferList* io) {
    auto* s = static_cast<Source*>(refCon);
    for (UInt32 c = 0; c < 2; ++c) {
      const auto& ch = c == 0 ? s->left : s->right;
      auto* d = static_cast<float*>(io->mBuffers[c].mData);
      for (UInt32 i = 0; i < frames; ++i) d[i] = ch[(s->position + i) % ch.size()];
    }
    s->position += frames;
    return noErr;
  }
};

// Music-like material that clips now and then: two tones and noise, driven into the rails.
const Source& material() {
  static Source s = [] {
    Source m;
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    m.left.resize(kFrames);
    m.right.resize(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double t = double(i) / kRate;
      const double swell = 0.8 + 0.35 * std::sin(2 * M_PI * 0.25 * t);
      m.left[i] = std::clamp(float(swell * (0.6 * std::sin(2 * M_PI * 110 * t) + 0.3 * std::sin(2 * M_PI * 660 * t))) +
                                 noise(random),
                             -1.0f, 1.0f);
      m.right[i] = std::clamp(float(swell * (0.6 * std::sin(2 * M_PI * 165 * t + 1) + 0.3 * std::sin(2 * M_PI * 440 * t))) +
                                  noise(random),
                              -1.0f, 1.0f);
    }
    return m;
  }();
  return s;
}

void renderThreeMinutes(benchmark::State& state) {
  static const bool registered =
      vl::au::registerAudioUnitsInBundle(VL_APP_CONTENTS_DIR "/Resources/audio units/Peakmender.component") > 0;
  if (!registered) {
    state.SkipWithError("Peakmender bundle not found");
    return;
  }
  const bool bypass = state.range(0) != 0;
  Source source = material();
  const AudioComponentDescription generic{kAudioUnitType_Output, kAudioUnitSubType_GenericOutput,
                                          kAudioUnitManufacturer_Apple, 0, 0};
  for (auto _ : state) {
    AUGraph graph = nullptr;
    AUNode repair = 0, output = 0;
    NewAUGraph(&graph);
    AUGraphAddNode(graph, &vl::peakmender::kDescription, &repair);
    AUGraphAddNode(graph, &generic, &output);
    AUGraphConnectNodeInput(graph, repair, 0, output, 0);
    AUGraphOpen(graph);
    AudioUnit repairUnit = nullptr, outputUnit = nullptr;
    AUGraphNodeInfo(graph, repair, nullptr, &repairUnit);
    AUGraphNodeInfo(graph, output, nullptr, &outputUnit);
    const auto format = makeFloatFormat(kRate, 2);
    AudioUnitSetProperty(outputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, sizeof format);
    AURenderCallbackStruct cb{&Source::feed, &source};
    AudioUnitSetProperty(repairUnit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
    UInt32 on = bypass ? 1 : 0;
    AudioUnitSetProperty(repairUnit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on, sizeof on);
    if (AUGraphInitialize(graph) != noErr) {
      state.SkipWithError("graph did not initialise");
      break;
    }
    AudioTimeStamp ts;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    AudioBufferList list;
    for (std::size_t done = 0; done < kFrames; done += 512) {
      list.mNumberBuffers = 1;
      list.mBuffers[0] = {2, 2 * 2048, nullptr};
      AudioUnitRenderActionFlags flags = 0;
      AudioUnitRender(outputUnit, &flags, &ts, 0, 512, &list);
      benchmark::DoNotOptimize(list.mBuffers[0].mData);
      ts.mSampleTime += 512;
    }
    UInt32 peaks = 0, size = sizeof peaks;
    AudioUnitGetProperty(repairUnit, kPeakmenderPeakCount, kAudioUnitScope_Global, 0, &peaks, &size);
    state.counters["peaks"] = peaks;
    DisposeAUGraph(graph);
  }
  state.counters["realtime_factor"] =
      benchmark::Counter(double(state.iterations()) * double(kFrames) / kRate, benchmark::Counter::kIsRate);
}

BENCHMARK(renderThreeMinutes)->ArgName("bypass")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
