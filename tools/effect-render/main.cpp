// effect-render [options] <input audio file> <output.wav>
//   --code XXXX        the effect's four-character code (default qnlt)
//   --knotlet          create it as a knotlet inside a host (host kind 3)
//   --vst2             open it through the engine bundle's VST2 entry point
//   --bundle PATH      the engine bundle (default: the build's Corvessa.core)
//   --param I=N        host parameter I to the normalised value N
//   --set NAME=V       the parameter named NAME to the plain value V (not with --vst2)
//   --block N          host block size (default 512)
//   --keep-latency     keep the effect's delay in the output (default: removed)
// Prints the latency in samples and the time spent in the effect.
#include "EffectRender.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace {

int usage() {
  std::cerr << "usage: effect-render [--code XXXX] [--knotlet] [--vst2] [--bundle PATH] [--param I=N]... "
               "[--set NAME=V]... [--block N] [--keep-latency] <input> <output.wav>\n";
  return 2;
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  corvessa::tools::RenderOptions o;
  std::string input, output;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
        return argv[++i];
      };
      if (a == "--code") {
        o.code = value();
      } else if (a == "--knotlet") {
        o.hostKind = 3;
      } else if (a == "--vst2") {
        o.viaVst2 = true;
      } else if (a == "--bundle") {
        o.bundlePath = value();
      } else if (a == "--block") {
        o.blockSize = std::stoi(value());
      } else if (a == "--keep-latency") {
        o.keepLatency = true;
      } else if (a == "--param" || a == "--set") {
        const std::string v = value();
        const auto eq = v.find('=');
        if (eq == std::string::npos) throw std::runtime_error(a + " takes NAME=VALUE");
        const float number = std::stof(v.substr(eq + 1));
        if (a == "--param")
          o.hostParameters.emplace_back(std::stoi(v.substr(0, eq)), number);
        else
          o.namedParameters.emplace_back(widen(v.substr(0, eq)), number);
      } else if (!a.empty() && a[0] == '-') {
        return usage();
      } else if (input.empty()) {
        input = a;
      } else if (output.empty()) {
        output = a;
      } else {
        return usage();
      }
    }
    if (input.empty() || output.empty()) return usage();
    auto audio = corvessa::tools::readAudioFile(input);
    const auto r = corvessa::tools::render(audio, o);
    corvessa::tools::writeFloatWav(output, audio);
    std::printf("latency %d samples%s\nprocessed in %.6f s\n", r.latency, o.keepLatency ? " (kept)" : " (removed)",
                r.processSeconds);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "effect-render: " << e.what() << "\n";
    return 1;
  }
}
