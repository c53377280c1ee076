#pragma once

// Test signals made by code: click tracks and drum loops over a -60 dBFS noise floor.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace analysis_signals {

constexpr double kRate = 44100.0;

// The middle value (the upper one of an even count); 0 for none.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

inline std::vector<float> noiseFloor(std::size_t frames, std::uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> gauss(0.0f, 0.001f);  // -60 dBFS RMS
  std::vector<float> out(frames);
  for (float& s : out) s = gauss(rng);
  return out;
}

// Click times in seconds from 0.5 s on.
inline std::vector<double> clickTimes(double bpm, double seconds) {
  std::vector<double> t;
  for (double at = 0.5; at < seconds - 0.1; at += 60.0 / bpm) t.push_back(at);
  return t;
}

// Mono click track: 1.5 kHz bursts decaying over a few ms on every beat.
inline std::vector<float> clickTrack(double bpm, double seconds) {
  std::vector<float> out = noiseFloor(std::size_t(seconds * kRate));
  for (double at : clickTimes(bpm, seconds)) {
    const std::size_t start = std::size_t(std::llround(at * kRate));
    for (std::size_t i = 0; i < 900 && start + i < out.size(); ++i)
      out[start + i] += 0.8f * float(std::exp(-double(i) / 120.0) * std::sin(2 * M_PI * 1500.0 * i / kRate));
  }
  return out;
}

// Mono drum loop: kick on beats 1 and 3, snare on 2 and 4, hats on eighths, over a pad chord.
inline std::vector<float> drumLoop(double bpm, double seconds) {
  std::vector<float> out = noiseFloor(std::size_t(seconds * kRate), 11);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> white(-1.0f, 1.0f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = i / kRate;
    out[i] += 0.05f * float(std::sin(2 * M_PI * 220.0 * t) + std::sin(2 * M_PI * 277.18 * t) +
                            std::sin(2 * M_PI * 329.63 * t));
  }
  const double beat = 60.0 / bpm;
  int n = 0;
  for (double at = 0.5; at < seconds - 0.3; at += beat / 2, ++n) {
    const std::size_t start = std::size_t(std::llround(at * kRate));
    const bool onBeat = n % 2 == 0;
    const int beatInBar = (n / 2) % 4;
    if (onBeat && (beatInBar == 0 || beatInBar == 2)) {  // kick: falling sine
      double phase = 0;
      for (std::size_t i = 0; i < 8000 && start + i < out.size(); ++i) {
        const double f = 50.0 + 90.0 * std::exp(-double(i) / 1500.0);
        phase += 2 * M_PI * f / kRate;
        out[start + i] += 0.7f * float(std::exp(-double(i) / 3000.0) * std::sin(phase));
      }
    }
    if (onBeat && (beatInBar == 1 || beatInBar == 3)) {  // snare: noise and a tone
      for (std::size_t i = 0; i < 6000 && start + i < out.size(); ++i)
        out[start + i] += float(std::exp(-double(i) / 1800.0)) *
                          (0.35f * white(rng) + 0.2f * float(std::sin(2 * M_PI * 190.0 * i / kRate)));
    }
    float prev = 0;  // hats: differenced noise (bright), short
    for (std::size_t i = 0; i < 1500 && start + i < out.size(); ++i) {
      const float w = white(rng);
      out[start + i] += 0.12f * float(std::exp(-double(i) / 300.0)) * (w - prev);
      prev = w;
    }
  }
  return out;
}

inline std::vector<float> stereo(const std::vector<float>& mono) {
  std::vector<float> out(mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) out[2 * i] = out[2 * i + 1] = mono[i];
  return out;
}

}  // namespace analysis_signals
