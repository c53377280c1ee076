// Renders a registered effect over audio: created by code in-process (host kind 0 or 3) or
// opened through the engine bundle's VST2 entry, parameters set by host index (normalised) or
// by name (plain value), the output written as 32-bit float WAV. The latency is reported and,
// unless kept, removed so that the output lines up with the input.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvessa::tools {

struct RenderOptions {
  std::string code = "qnlt";
  std::int32_t hostKind = 0;       // 0 stand-alone, 3 as a knotlet inside a host
  bool viaVst2 = false;            // through the bundle's VSTPluginMain_<code>
  std::string bundlePath;          // empty: the build's Corvessa.core
  std::vector<std::pair<int, float>> hostParameters;          // index, normalised value
  std::vector<std::pair<std::wstring, float>> namedParameters;  // name, plain value
  std::int32_t blockSize = 512;
  bool keepLatency = false;
};

struct AudioData {
  double sampleRate = 44100.0;
  std::vector<float> left, right;
};

struct RenderResult {
  std::int32_t latency = 0;
  double processSeconds = 0.0;  // time spent in the effect only
};

// Throws std::runtime_error with a message for the user on bad input or options.
AudioData readAudioFile(const std::string& path);
void writeFloatWav(const std::string& path, const AudioData& audio);
RenderResult render(AudioData& audio, const RenderOptions& options);

}  // namespace corvessa::tools
