#pragma once

// Test material for judging a pitch shifter without listening: every signal is additive synthesis
// from a list of partials, so the same list rendered with every frequency multiplied by the
// shift ratio is the ideal result (same envelopes, same timing, same phases at each onset).
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace pitchbench {

using Channel = std::vector<float>;
struct Stereo {
  Channel ch[2];
  std::size_t frames() const { return ch[0].size(); }
};

struct Partial {
  double frequency;  // Hz, before the shift
  double amplitude;
  double start, end;  // seconds: the partial sounds in [start, end)
  double attack;      // seconds of linear rise
  double decay;       // exponential time constant in seconds; 0: held
  double release;     // seconds of linear fall before `end`
  double pan;         // 0 left, 1 right
  double phase;
  bool steady;        // held long enough at constant level to measure a leftover of its frequency
};

struct Material {
  std::string name;
  double seconds;
  std::vector<Partial> partials;
  std::vector<double> onsets;  // sharp note starts, seconds
};

// Renders `m` at `rate` with every frequency multiplied by `ratio`. A partial at or above the
// Nyquist frequency after the shift is left out of both renderings.
inline Stereo render(const Material& m, double rate, double ratio, double maxRatio) {
  const auto n = std::size_t(m.seconds * rate);
  Stereo s;
  std::vector<double> acc[2] = {std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
  for (const auto& p : m.partials) {
    if (p.frequency * maxRatio >= 0.45 * rate) continue;
    const double w = 2 * M_PI * p.frequency * ratio / rate;
    const auto first = std::size_t(std::max(0.0, p.start * rate));
    const auto last = std::min(n, std::size_t(p.end * rate));
    const double gains[2] = {p.amplitude * std::cos(p.pan * M_PI / 2), p.amplitude * std::sin(p.pan * M_PI / 2)};
    // A rotating phasor, renormalised now and then, in place of a sine per sample.
    double re = std::cos(p.phase), im = std::sin(p.phase);
    const double cr = std::cos(w), ci = std::sin(w);
    for (std::size_t i = first; i < last; ++i) {
      const double t = double(i - first) / rate;
      double env = p.attack > 0 && t < p.attack ? t / p.attack : 1.0;
      if (p.decay > 0) env *= std::exp(-t / p.decay);
      const double left = double(last - i) / rate;
      if (p.release > 0 && left < p.release) env *= left / p.release;
      const double v = env * im;
      acc[0][i] += gains[0] * v;
      acc[1][i] += gains[1] * v;
      const double r2 = re * cr - im * ci;
      im = re * ci + im * cr;
      re = r2;
      if (((i - first) & 1023) == 0) {
        const double mag = std::sqrt(re * re + im * im);
        re /= mag;
        im /= mag;
      }
    }
  }
  for (int c = 0; c < 2; ++c) {
    s.ch[c].resize(n);
    for (std::size_t i = 0; i < n; ++i) s.ch[c][i] = float(acc[c][i]);
  }
  return s;
}

// Equal-tempered note frequency in a tuning whose A4 is `a4`.
inline double note(double a4, int semitonesFromA4) { return a4 * std::pow(2.0, semitonesFromA4 / 12.0); }

inline Material heldNotes(double a4) {
  Material m{"held", 10.0, {}, {}};
  const int notes[] = {0, -5, 4};  // A4, E4, C#5, one after the other
  for (int k = 0; k < 3; ++k) {
    const double f0 = note(a4, notes[k]), start = 0.2 + 3.2 * k;
    for (int h = 1; h <= 10; ++h)
      m.partials.push_back({f0 * h, 0.25 / h, start, start + 3.0, 0.08, 0, 0.1, 0.3 + 0.2 * k, 0.3 * h, true});
  }
  return m;
}

inline Material pianoChords(double a4) {
  Material m{"piano", 8.0, {}, {}};
  const int chords[][4] = {{-9, -5, -2, 3}, {-4, 0, 3, 7}, {-7, -3, 0, 5}, {-2, 2, 5, 10},
                           {-9, -5, -2, 3}, {-12, -5, 0, 4}, {-7, -2, 2, 5}, {-4, 0, 3, 8}};
  for (int c = 0; c < 8; ++c) {
    const double start = 0.05 + c * 0.98;
    m.onsets.push_back(start);
    for (int k = 0; k < 4; ++k) {
      const double f0 = note(a4, chords[c][k]);
      for (int h = 1; h <= 12; ++h) {
        const double f = f0 * h * std::sqrt(1 + 0.0004 * h * h);  // a string's stretched partials
        m.partials.push_back({f, 0.12 / h, start, start + 0.95, 0.002, 1.2 / (1 + h / 4.0), 0.05,
                              0.2 + 0.2 * k, 0.7 * h + k, false});
      }
    }
  }
  return m;
}

inline Material bassLine(double a4) {
  Material m{"bass", 8.0, {}, {}};
  // Down to 41 Hz, up to 110 Hz.
  const int line[] = {-41, -41, -36, -34, -38, -41, -29, -38, -39, -41, -36, -31, -40, -40, -36, -41};
  for (int k = 0; k < 16; ++k) {
    const double f0 = note(a4, line[k]), start = 0.02 + 0.49 * k;
    m.onsets.push_back(start);
    for (int h = 1; h <= 8; ++h)
      m.partials.push_back({f0 * h, 0.4 / (h * h * 0.5 + 0.5), start, start + 0.47, 0.004, 0.6, 0.03, 0.5,
                            0.4 * h, false});
  }
  return m;
}

inline Material percussiveHits(double a4) {
  Material m{"percussive", 8.0, {}, {}};
  const double modes[] = {1.0, 1.59, 2.14, 2.30, 2.65, 2.92, 3.50, 4.06};
  const double bodies[] = {a4 * 0.41, a4 * 0.55, a4 * 0.92, a4 * 2.7};
  for (int k = 0; k < 16; ++k) {
    const double start = 0.1 + 0.48 * k, f0 = bodies[k % 4];
    m.onsets.push_back(start);
    for (int j = 0; j < 8; ++j)
      m.partials.push_back({f0 * modes[j], 0.3 / (1 + j), start, start + 0.45, 0.0002, 0.12 / (1 + 0.5 * j), 0.02,
                            0.25 + 0.5 * (k % 2), j * 1.1, false});
    // The stick: a short bright click.
    for (int j = 0; j < 6; ++j)
      m.partials.push_back({2900.0 + 1130.0 * j, 0.05, start, start + 0.05, 0.0002, 0.004, 0.005, 0.5, j * 0.7, false});
  }
  return m;
}

inline Material mixOverPinkNoise(double a4) {
  Material m{"mix", 8.0, {}, {}};
  // The parts start apart so that most onsets stand alone.
  const std::pair<Material, double> parts[] = {{pianoChords(a4), 0.0}, {bassLine(a4), 0.16}, {percussiveHits(a4), 0.33}};
  for (const auto& [part, offset] : parts) {
    for (auto p : part.partials) {
      p.amplitude *= 0.6;
      p.start += offset;
      p.end += offset;
      m.partials.push_back(p);
    }
    for (double t : part.onsets) m.onsets.push_back(t + offset);
  }
  // A held pad at A5 over the whole mix: where a leftover of the original pitch would show.
  for (int h = 1; h <= 4; ++h)
    m.partials.push_back({note(a4, 12) * h, 0.08 / h, 0.0, 8.0, 0.05, 0, 0.05, 0.5, 0.5 * h, true});
  // Pink noise as many partials with log-uniform frequencies: equal amplitudes then give a
  // 1/f power density, and each of them moves with the shift like everything else.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> logFrequency(std::log(30.0), std::log(16000.0)), phase(0, 2 * M_PI);
  for (int j = 0; j < 400; ++j)
    m.partials.push_back({std::exp(logFrequency(random)), 0.005, 0.0, 8.0, 0.01, 0, 0.01, phase(random) / (2 * M_PI),
                          phase(random), false});
  // Onsets closer than 100 ms to another are not judged: their rises overlap.
  std::vector<double> kept;
  for (double t : m.onsets) {
    bool alone = true;
    for (double u : m.onsets)
      if (u != t && std::fabs(u - t) < 0.1) alone = false;
    if (alone) kept.push_back(t);
  }
  m.onsets = kept;
  return m;
}

inline std::vector<Material> allMaterial(double a4) {
  return {heldNotes(a4), pianoChords(a4), bassLine(a4), percussiveHits(a4), mixOverPinkNoise(a4)};
}

}  // namespace pitchbench
