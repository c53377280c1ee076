#pragma once

#include <vlaudio/AUGraph.h>
#include <vlaudio/AudioUnitRegistration.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

// Benchmark harness for one unit in a graph the way the file enhancer runs it: the unit fed by a
// render callback, followed by the generic output (stereo, interleaved), pulled in 512-frame
// blocks over a 3-minute stereo signal. Reports "realtime_factor": seconds of audio per second.
namespace vlbench {

constexpr double kRate = 44100;
constexpr std::size_t kFrames = std::size_t(180 * kRate);

struct Source {
  const std::vector<float>* left;
  const std::vector<float>* right;
  std::size_t position = 0;
  static OSStatus feed(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                       AudioBufferList* io) {
    auto* s = static_cast<Source*>(refCon);
    for (UInt32 c = 0; c < io->mNumberBuffers && c < 2; ++c) {
      const auto& ch = c == 0 ? *s->left : *s->right;
      auto* d = static_cast<float*>(io->mBuffers[c].mData);
      for (UInt32 i = 0; i < frames; ++i) {
        const std::size_t n = s->position + i;
        d[i] = n < ch.size() ? ch[n] : 0.0f;
      }
    }
    s->position += frames;
    return noErr;
  }
};

// Music-like stereo material that clips now and then: tones with a slow swell and noise.
inline const std::vector<float>& material(int channel) {
  static const auto channels = [] {
    std::vector<std::vector<float>> m(2, std::vector<float>(kFrames));
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double t = double(i) / kRate;
      const double swell = 0.8 + 0.35 * std::sin(2 * M_PI * 0.25 * t);
      m[0][i] = std::clamp(
          float(swell * (0.6 * std::sin(2 * M_PI * 110 * t) + 0.3 * std::sin(2 * M_PI * 660 * t))) + noise(random),
          -1.0f, 1.0f);
      m[1][i] = std::clamp(
          float(swell * (0.6 * std::sin(2 * M_PI * 165 * t + 1) + 0.3 * std::sin(2 * M_PI * 440 * t))) +
              noise(random),
          -1.0f, 1.0f);
    }
    return m;
  }();
  return channels[std::size_t(channel)];
}

// Renders the 3-minute signal once through `description` + generic output (the unit's bundle
// registered already); an empty string, or what went wrong.
inline std::string renderOnce(const AudioComponentDescription& description,
                              const std::function<void(AudioUnit)>& configure,
                              const std::function<void(AudioUnit)>& after = {}) {
  const AudioComponentDescription generic{kAudioUnitType_Output, kAudioUnitSubType_GenericOutput,
                                          kAudioUnitManufacturer_Apple, 0, 0};
  Source source{&material(0), &material(1)};
  AUGraph graph = nullptr;
  AUNode node = 0, output = 0;
  NewAUGraph(&graph);
  AUGraphAddNode(graph, &description, &node);
  AUGraphAddNode(graph, &generic, &output);
  AUGraphConnectNodeInput(graph, node, 0, output, 0);
  AUGraphOpen(graph);
  AudioUnit unit = nullptr, outputUnit = nullptr;
  AUGraphNodeInfo(graph, node, nullptr, &unit);
  AUGraphNodeInfo(graph, output, nullptr, &outputUnit);
  const auto format = makeFloatFormat(kRate, 2);
  AudioUnitSetProperty(outputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, sizeof format);
  AURenderCallbackStruct cb{&Source::feed, &source};
  AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
  if (AUGraphInitialize(graph) != noErr) {
    DisposeAUGraph(graph);
    return "graph did not initialise";
  }
  configure(unit);
  std::string error;
  AudioTimeStamp ts;
  ts.mFlags = kAudioTimeStampSampleTimeValid;
  for (std::size_t done = 0; done < kFrames; done += 512) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, 2 * 2048, nullptr};
    AudioUnitRenderActionFlags flags = 0;
    if (AudioUnitRender(outputUnit, &flags, &ts, 0, 512, &list) != noErr) {
      error = "render failed";
      break;
    }
    benchmark::DoNotOptimize(list.mBuffers[0].mData);
    ts.mSampleTime += 512;
  }
  if (after) after(unit);
  DisposeAUGraph(graph);
  return error;
}

// Renders the 3-minute signal once per iteration through `description` + generic output;
// `configure` sets up the unit after the graph is open; `after` reads results before disposal.
inline void renderThroughGraph(benchmark::State& state, const char* bundlePath,
                               const AudioComponentDescription& description,
                               const std::function<void(AudioUnit)>& configure,
                               const std::function<void(AudioUnit)>& after = {}) {
  if (!AudioComponentFindNext(nullptr, &description) && vl::au::registerAudioUnitsInBundle(bundlePath) == 0) {
    state.SkipWithError((std::string("no component bundle at ") + bundlePath).c_str());
    return;
  }
  for (auto _ : state) {
    const std::string error = renderOnce(description, configure, after);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["realtime_factor"] =
      benchmark::Counter(double(state.iterations()) * double(kFrames) / kRate, benchmark::Counter::kIsRate);
}

}  // namespace vlbench
