// Peakmender's cost on a 3-minute stereo signal as a realtime factor. The bypassed run of the
// same graph is the peer that shows the harness's own share.
#include <GraphRenderBench.h>
#include <vlunits/Peakmender.h>

namespace {

void Peakmender3MinStereo(benchmark::State& state) {
  const UInt32 bypass = state.range(0) ? 1 : 0;
  UInt32 peaks = 0;
  vlbench::renderThroughGraph(
      state, VL_APP_CONTENTS_DIR "/Resources/audio units/Peakmender.component", vl::peakmender::kDescription,
      [&](AudioUnit unit) {
        AudioUnitSetProperty(unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &bypass, sizeof bypass);
      },
      [&](AudioUnit unit) {
        UInt32 size = sizeof peaks;
        AudioUnitGetProperty(unit, kPeakmenderPeakCount, kAudioUnitScope_Global, 0, &peaks, &size);
      });
  state.counters["peaks"] = peaks;
}

BENCHMARK(Peakmender3MinStereo)->ArgName("bypass")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
