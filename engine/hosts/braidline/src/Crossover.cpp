/*
 * Splits a stereo signal into up to five bands with a chain of stages, one per boundary. Each
 * stage low-passes its input into the current band and high-passes the rest into the next, while
 * the bands already split off run through its all-pass to stay in phase with those above.
 * computeActiveBands decides which bands and boundaries exist; the caller copies its count and the
 * boundary frequencies into the Crossover before splitBands. Filter states live in the stages
 * between blocks, so blocks must arrive in order.
 */
#include <corvessa/braidline/Crossover.h>

#include <cstring>

namespace corvessa::braidline {

// A boundary takes the split that belongs to the lower of its two neighbouring active bands. With
// bands 0, 2 and 3 on, bands becomes 0, 2, 3 and boundarySplit 0, 2, so split 1 is unused. One
// band gives no boundary, none gives a count of 0.
void computeActiveBands(ActiveBands& out, const std::array<bool, kBandCount>& enabled) {
  out = ActiveBands{};
  int previous = -1;
  for (int b = 0; b < kBandCount; ++b) {
    if (!enabled[static_cast<std::size_t>(b)]) continue;
    out.bands[out.count++] = b;
    if (previous >= 0) out.boundarySplit[out.boundaryCount++] = previous;
    previous = b;
  }
}

namespace {

// One section's pass over a block: its coefficient ramp and its states held in locals. Sample i
// is filtered with start + i x step, the step being (target - start) / n; a steady block keeps the
// start values and their divisor. The kernel divides by that divisor (not a reciprocal product).
template <int Channels>
struct SectionPass {
  SectionPass(SvfSection<Channels>& section, const float* in, float* out, int n, const SvfCoefficients& target)
      : section(section), in(in), out(out), target(target), state(section.state) {
    // After a restart there are no earlier coefficients to ramp from, so the first block runs at
    // the target from its first sample.
    start = section.first ? target : section.coefficients;
    section.first = false;
    ramping = start.g != target.g || start.r != target.r || start.m0 != target.m0 || start.m1 != target.m1 ||
              start.m2 != target.m2;
    const double count = n;
    step = {(target.g - start.g) / count, (target.r - start.r) / count, (target.m0 - start.m0) / count,
            (target.m1 - start.m1) / count, (target.m2 - start.m2) / count};
    c = start;
    d = 1.0 + 2.0 * c.r * c.g + c.g * c.g;
  }
  // The pass works on copies, so the section is only up to date once this has run. The target is
  // stored, not the last ramped value: with n = 4 the samples use 0, 1/4, 1/2 and 3/4 of the way,
  // and the next block starts at exactly 1.
  ~SectionPass() {
    section.state = state;
    section.coefficients = target;
  }

  void load(int i, double* x) const {
    for (int k = 0; k < Channels; ++k) x[k] = in[i * Channels + k];
  }
  void filter(int i, const double* x) {
    if (ramping) {
      const double t = i;
      c = {start.g + t * step.g, start.r + t * step.r, start.m0 + t * step.m0, start.m1 + t * step.m1,
           start.m2 + t * step.m2};
      d = 1.0 + 2.0 * c.r * c.g + c.g * c.g;
    }
    for (int k = 0; k < Channels; ++k) {
      auto& s = state[static_cast<std::size_t>(k)];
      // The high-pass output depends on the band-pass and low-pass of the same sample; dividing by
      // d solves that loop directly, with no extra sample of delay.
      const double hp = (x[k] - (2.0 * c.r + c.g) * s[0] - s[1]) / d;
      const double bp = c.g * hp + s[0];
      const double lp = c.g * bp + s[1];
      // Must follow the three outputs, which need the old states. Adding 2g x hp leaves s[0] at bp
      // + g x hp, the trapezoidal integrator's next state.
      s[0] += 2.0 * c.g * hp;
      s[1] += 2.0 * c.g * bp;
      out[i * Channels + k] = static_cast<float>(c.m0 * hp + c.m1 * bp + c.m2 * lp);
    }
  }

  SvfSection<Channels>& section;
  const float* in;
  float* out;
  SvfCoefficients target, start, step, c;
  double d;  // 1 + 2Rg + g^2
  bool ramping;
  std::array<std::array<double, 2>, Channels> state;
};

// Two independent sections in one sweep, so their recursions overlap; each reads its input
// sample before either writes, so an output may be the other's input buffer.
template <int Channels>
void runSectionPair(SvfSection<Channels>& a, const float* inA, float* outA, const SvfCoefficients& ca,
                    SvfSection<Channels>& b, const float* inB, float* outB, const SvfCoefficients& cb, int n) {
  // Has to come before the passes are built: with n = 0 the step would divide by zero, and the
  // destructors would jump to the new coefficients without having filtered anything.
  if (n <= 0) return;
  SectionPass<Channels> pa(a, inA, outA, n, ca), pb(b, inB, outB, n, cb);
  for (int i = 0; i < n; ++i) {
    double xa[Channels], xb[Channels];
    pa.load(i, xa);
    pb.load(i, xb);
    pa.filter(i, xa);
    pb.filter(i, xb);
  }
}

}  // namespace

template <int Channels>
void SvfSection<Channels>::run(const float* in, float* out, int n, const SvfCoefficients& target) {
  if (n <= 0) return;
  SectionPass<Channels> pass(*this, in, out, n, target);
  for (int i = 0; i < n; ++i) {
    double x[Channels];
    pass.load(i, x);
    pass.filter(i, x);
  }
}

// The body of run is defined here only, so each channel count in use needs its instantiation: 1
// for the dry path, 2 for the interleaved bands.
template struct SvfSection<1>;
template struct SvfSection<2>;

void CrossoverStage::restart() {
  for (SvfSection<2>* s : {&lowA, &lowB, &highA, &highB}) s->restart();
  for (auto& s : allPass) s.restart();
}

void Crossover::init() {
  reserved = 0;
  activeCount = 0;
  boundaryFrequencies = {};
  for (auto& stage : stages) stage.restart();
}

// Old states and coefficients belong to the old rate, so every section restarts and the next block
// begins without a ramp.
void Crossover::setSampleRate(float rate) {
  for (auto& stage : stages) {
    stage.sampleRate = rate;
    stage.restart();
  }
}

SvfCoefficients crossoverCoefficients(BiquadType type, float sampleRate, float frequency) {
  BiquadSection design;
  designBiquad(design, type, sampleRate, frequency, kCrossoverQ, 0.0);
  SvfCoefficients c;
  stageCoefficients(c, design);
  return c;
}

// Two second-order sections in series with equal coefficients give a fourth-order slope. The
// second works in place on the first one's output.
void crossoverLowPass(CrossoverStage& stage, const float* in, float* out, int n, float frequency) {
  const SvfCoefficients c = crossoverCoefficients(BiquadType::LowPass, stage.sampleRate, frequency);
  stage.lowA.run(in, out, n, c);
  stage.lowB.run(out, out, n, c);
}

void crossoverHighPass(CrossoverStage& stage, const float* in, float* out, int n, float frequency) {
  const SvfCoefficients c = crossoverCoefficients(BiquadType::HighPass, stage.sampleRate, frequency);
  stage.highA.run(in, out, n, c);
  stage.highB.run(out, out, n, c);
}

void crossoverAllPass(CrossoverStage& stage, float* buffer, int n, int slot, float frequency) {
  const SvfCoefficients c = crossoverCoefficients(BiquadType::AllPass, stage.sampleRate, frequency);
  stage.allPass[static_cast<std::size_t>(slot)].run(buffer, buffer, n, c);
}

// m is both the stage's position and the number of finished bands below it, which sit in bands[0]
// to bands[m - 1]. Each of them keeps its own all-pass slot, since each needs its own state.
void crossoverSplit(CrossoverStage& stage, const float* in, float* lowOut, float* highOut, float* const* bands, int n,
                    float frequency, int m) {
  // Low-pass in -> lowOut and high-pass in -> highOut, each two sections deep. The two halves do
  // not depend on each other, so they run side by side; every input sample is read before its
  // outputs are written, which also covers in == lowOut.
  const SvfCoefficients low = crossoverCoefficients(BiquadType::LowPass, stage.sampleRate, frequency);
  const SvfCoefficients high = crossoverCoefficients(BiquadType::HighPass, stage.sampleRate, frequency);
  runSectionPair(stage.lowA, in, lowOut, low, stage.highA, in, highOut, high, n);
  runSectionPair(stage.lowB, lowOut, lowOut, low, stage.highB, highOut, highOut, high, n);
  // The all-passes of the bands below share one design; two bands at a time.
  const SvfCoefficients allPass = crossoverCoefficients(BiquadType::AllPass, stage.sampleRate, frequency);
  int i = 0;
  // With m = 3, bands 0 and 1 go together and band 2 is left for the single run below; with m = 0
  // nothing runs.
  for (; i + 1 < m; i += 2)
    runSectionPair(stage.allPass[static_cast<std::size_t>(i)], bands[i], bands[i], allPass,
                   stage.allPass[static_cast<std::size_t>(i + 1)], bands[i + 1], bands[i + 1], allPass, n);
  if (i < m) stage.allPass[static_cast<std::size_t>(i)].run(bands[i], bands[i], n, allPass);
}

// With three bands, stage 0 splits the input into bands 0 and 1; stage 1 splits band 1 into 1 and
// 2 and all-passes band 0. At most kMaxBlock samples are handled, and a count of 0 leaves the
// outputs untouched.
void splitBands(Crossover& crossover, const float* inLeft, const float* inRight, float* const* left,
                float* const* right, int n) {
  const int count = crossover.activeCount;
  if (count <= 0 || n <= 0) return;
  if (n > kMaxBlock) n = kMaxBlock;
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
  if (count == 1) {
    // memcpy must not be given overlapping buffers, so a band that already is the input is left
    // alone.
    if (left[0] != inLeft) std::memcpy(left[0], inLeft, bytes);
    if (right[0] != inRight) std::memcpy(right[0], inRight, bytes);
    return;
  }
  float input[2 * kMaxBlock];
  float work[kBandCount][2 * kMaxBlock];
  float* bands[kBandCount] = {work[0], work[1], work[2], work[3], work[4]};
  // Interleaving copies the whole input first, so with two or more bands the outputs may share the
  // input's buffers.
  for (int i = 0; i < n; ++i) {
    input[2 * i] = inLeft[i];
    input[2 * i + 1] = inRight[i];
  }
  for (int m = 0; m < count - 1; ++m) {
    const float* from = m == 0 ? input : bands[m];
    crossoverSplit(crossover.stages[static_cast<std::size_t>(m)], from, bands[m], bands[m + 1], bands, n,
                   crossover.boundaryFrequencies[static_cast<std::size_t>(m)], m);
  }
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < n; ++i) {
      left[k][i] = bands[k][2 * i];
      right[k][i] = bands[k][2 * i + 1];
    }
  }
}

void crossoverDryAllPass(SvfSection<1>& section, float* buffer, int n, float sampleRate, float frequency) {
  section.run(buffer, buffer, n, crossoverCoefficients(BiquadType::AllPass, sampleRate, frequency));
}

// Gives the dry copy the phase shift that one boundary puts on the summed bands. Call it once per
// boundary, with sections kept for that boundary alone.
void crossoverDryAllPass(SvfSection<1>& left, SvfSection<1>& right, float* leftBuffer, float* rightBuffer, int n,
                         float sampleRate, float frequency) {
  const SvfCoefficients c = crossoverCoefficients(BiquadType::AllPass, sampleRate, frequency);
  runSectionPair(left, leftBuffer, leftBuffer, c, right, rightBuffer, rightBuffer, c, n);
}

}  // namespace corvessa::braidline
