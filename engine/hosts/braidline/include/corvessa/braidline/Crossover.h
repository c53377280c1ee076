// The band-splitting crossover of a Braidline voice: a tree of fourth-order Linkwitz-Riley splits
// (two identical second-order Butterworth sections each) on trapezoidal state-variable sections in
// double precision. Every band below a split also passes a second-order all-pass at that split's
// frequency, so the bands sum to one all-pass response; the voice runs the same all-passes over
// its dry copy. Coefficients ramp linearly across each block, so a moving split does not click.
#pragma once

#include <corvessa/dsp/FilterDesign.h>

#include <array>
#include <cstdint>

namespace corvessa::braidline {

inline constexpr int kBandCount = 5;
inline constexpr int kSplitCount = 4;
inline constexpr int kMaxBlock = 64;
// 1/sqrt(2) rounded to single precision: the Butterworth and all-pass Q of every section.
inline constexpr double kCrossoverQ = static_cast<double>(0.70710677f);
// Split frequencies in Hz as a new instance has them.
inline constexpr std::array<float, kSplitCount> kDefaultSplitFrequencies = {169.0f, 488.0f, 1400.0f, 4040.0f};

// Which bands exist and which split frequency separates each neighbouring pair.
struct ActiveBands {
  int count = 0;                // 0..5
  int boundaryCount = 0;        // count - 1 when count >= 1
  int bands[kBandCount] = {};   // band indices (0 = "Lane 1"), ascending; position k is bands[k]
  int boundarySplit[kSplitCount] = {};  // boundary m (between positions m and m+1) uses this split
};

// From the "Enabled" values of "Lane 1".."Lane 5": a disabled band's range joins the next active
// band above it, so the boundary between active bands a < b lies at split a.
void computeActiveBands(ActiveBands& out, const std::array<bool, kBandCount>& enabled);

// One second-order section over frames of `Channels` interleaved floats.
template <int Channels>
struct SvfSection {
  std::array<std::array<double, 2>, Channels> state{};  // s1, s2 per channel
  SvfCoefficients coefficients{};
  bool first = true;  // the next block takes its coefficients without a ramp

  void restart() {
    state = {};
    first = true;
  }
  // Filters n frames in place (or from in to out), ramping from the stored coefficients to
  // `target` across the block: frame i uses stored + i x (target - stored) / n.
  void run(const float* in, float* out, int n, const SvfCoefficients& target);
};

// One split: the Linkwitz-Riley pair and the all-passes for the positions below it.
struct CrossoverStage {
  float sampleRate = 44100.0f;
  SvfSection<2> lowA, lowB;
  SvfSection<2> highA, highB;
  std::array<SvfSection<2>, kBandCount - 2> allPass;  // slot i serves active position i

  void restart();
};

struct Crossover {
  std::int32_t reserved = 0;
  std::int32_t activeCount = 0;
  std::array<float, kSplitCount> boundaryFrequencies{};
  std::array<CrossoverStage, kSplitCount> stages;  // stage m serves boundary m

  // Count 0, frequencies 0, every section's state zero and first flag set.
  void init();
  // Stores the rate in every stage and restarts every section.
  void setSampleRate(float rate);
};

// The section coefficients of a crossover design (type LowPass, HighPass or AllPass) at f.
SvfCoefficients crossoverCoefficients(BiquadType type, float sampleRate, float frequency);

// Stereo buffers below are interleaved left/right pairs of n frames (n <= 64).
void crossoverLowPass(CrossoverStage& stage, const float* in, float* out, int n, float frequency);
void crossoverHighPass(CrossoverStage& stage, const float* in, float* out, int n, float frequency);
void crossoverAllPass(CrossoverStage& stage, float* buffer, int n, int slot, float frequency);
// Splits `in` at `frequency` into lowOut and highOut (in may be lowOut), then runs the all-pass
// of every active position below boundary m over that band.
void crossoverSplit(CrossoverStage& stage, const float* in, float* lowOut, float* highOut,
                    float* const* bands, int n, float frequency, int m);

// Splits a block into the crossover's active bands. The caller has stored the active band count
// and the count - 1 boundary frequencies in the crossover. left[k] / right[k] receive position
// k's band. One band is an exact copy of the input; no band writes nothing.
void splitBands(Crossover& crossover, const float* inLeft, const float* inRight, float* const* left,
                float* const* right, int n);

// The dry path's all-pass of one boundary over one channel, with the same ramp and kernel.
void crossoverDryAllPass(SvfSection<1>& section, float* buffer, int n, float sampleRate, float frequency);
// Both dry channels of one boundary in one sweep (one design; the same values as two calls).
void crossoverDryAllPass(SvfSection<1>& left, SvfSection<1>& right, float* leftBuffer, float* rightBuffer, int n,
                         float sampleRate, float frequency);

}  // namespace corvessa::braidline
