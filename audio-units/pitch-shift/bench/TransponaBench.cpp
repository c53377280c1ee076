// Transpona's cost on a 3-minute stereo signal as a realtime factor: unshifted (the engine still
// runs) and the typical tuning correction 440/436 in the mode that keeps time.
#include <GraphRenderBench.h>
#include <vlunits/Transpona.h>

namespace {

void Transpona3MinStereo(benchmark::State& state) {
  const float adjustment = state.range(0) ? float(440.0 / 436.0) : 1.0f;
  vlbench::renderThroughGraph(state, VL_APP_CONTENTS_DIR "/Resources/audio units/Transpona.component",
                              vl::transpona::kDescription, [&](AudioUnit unit) {
                                AudioUnitSetParameter(unit, vl::transpona::kParameterAdjustment,
                                                      kAudioUnitScope_Global, 0, adjustment, 0);
                              });
}

BENCHMARK(Transpona3MinStereo)->ArgName("shift")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
