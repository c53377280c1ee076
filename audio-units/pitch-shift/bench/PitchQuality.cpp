// Objective quality and speed of pitch-shifter configurations for the tuning correction
// (436 Hz to 440 Hz, time kept). No listening: the material is synthesised twice, as it is and
// with every partial scaled by the ratio (the ideal shift), and each configuration's output is
// compared with the ideal:
//   lsd      log-spectral distance per frame (2048-point frames, hop 512), median and 95th
//            percentile, in dB, after aligning the output by the reported delay and the residual
//            lag (the onsets of the percussive hits lined up, within ±1024 frames, also printed);
//   residual level of the original (unshifted) steady partials left in the output, against the
//            shifted ones, in dB (the ideal's own figure is the measuring floor);
//   smear    rise time (10 % to 90 % of the energy step, 0.5 ms envelope) at the true onsets,
//            median over the onsets, in ms (the ideal's is the synthesised attack);
//   f0       measured fundamental of the held A4 (436 Hz in, 440 Hz ideal);
//   tone     held A4 only: the fitted shifted harmonics against everything else in the output, in dB.
//   stereo   error of the phase between left and right against the ideal's, in degrees
//            (weighted by the cross-spectrum magnitude): how well the stereo image is kept.
// Speed: the mix looped to --seconds (default 180) of stereo, per configuration the median of
// --repeats runs: realtime factor per core (audio seconds / CPU seconds of the process) and the
// wall time. The machine may be shared: CPU time is the steadier figure.
//
//   PitchQuality [--rate 44100] [--seconds 180] [--repeats 3] [--only a,b] [--no-speed]
//                [--no-quality] [--parallel 4] [--grid-offsets 0,97,211]
// --grid-offsets also measures each signal behind that many frames of silence (cut from the output
// again) and prints every figure's median and range over the placements: the measure's own spread.
// --parallel k also times k files at once through the unit's engine, against one after another.
#include "PitchEngine.h"
#include "PitchMaterial.h"
#include "ToneResidual.h"

#include <fftw3.h>
#include <rubberband/RubberBandStretcher.h>
#include <soxr.h>
#ifdef VL_HAVE_SOUNDTOUCH
#include <SoundTouch.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using namespace pitchbench;
using RubberBand::RubberBandStretcher;

namespace {

constexpr int kBlock = 512;
constexpr double kRatio = 440.0 / 436.0;
// The ratio the shifters are given: as the unit's 32-bit "Adjustment" parameter carries it (the
// ideal is rendered with the exact ratio; the two differ by 1e-8).
const double kShift = double(float(kRatio));

struct Output {
  Stereo audio;    // aligned by the delay the shifter reports
  long delay = 0;  // reported, frames
};

using ShiftFunction = std::function<Output(const Stereo&, double rate, double ratio)>;

struct Candidate {
  std::string name;
  std::string what;
  ShiftFunction shift;
};

// ---- Rubber Band, real-time mode, fed the way the unit's engine feeds it: a lead-in pad, then
// as many frames as the stretcher asks for (a block when it asks for none), the start delay
// dropped from the output.
std::vector<Channel> rubberBandStream(const std::vector<const Channel*>& in, double rate, double ratio, int options,
                                      long& delay, double timeRatio = 1.0) {
  constexpr int kMaxInput = 8192;
  const auto channels = in.size();
  const std::size_t inFrames = in[0]->size();
  const auto n = std::size_t(std::llround(double(inFrames) * timeRatio));
  RubberBandStretcher s(std::size_t(rate), channels, options | RubberBandStretcher::OptionProcessRealTime);
  s.setMaxProcessSize(kMaxInput);
  s.setPitchScale(ratio);
  s.setTimeRatio(timeRatio);
  const auto pad = long(s.getPreferredStartPad());
  delay = long(s.getStartDelay());
  std::vector<Channel> out(channels), tmp(channels, Channel(kMaxInput, 0.0f)), got(channels, Channel(4096));
  std::vector<const float*> ip(channels);
  std::vector<float*> op(channels);
  for (auto& o : out) o.reserve(n + std::size_t(delay) + 8192);
  const Channel zeros(kMaxInput, 0.0f);
  for (long done = 0; done < pad; done += kMaxInput) {
    for (auto& p : ip) p = zeros.data();
    s.process(ip.data(), std::size_t(std::min<long>(kMaxInput, pad - done)), false);
  }
  // Like the unit: a block of kBlock frames is taken out as soon as it is there, and only then is
  // the stretcher asked what it needs. (Rubber Band's output depends on how its input is cut.)
  for (std::size_t pos = 0; out[0].size() < n + std::size_t(delay);) {
    if (s.available() >= kBlock) {
      for (std::size_t c = 0; c < channels; ++c) op[c] = got[c].data();
      s.retrieve(op.data(), kBlock);
      for (std::size_t c = 0; c < channels; ++c) out[c].insert(out[c].end(), got[c].begin(), got[c].begin() + kBlock);
      continue;
    }
    const auto required = std::size_t(s.getSamplesRequired());
    const std::size_t k = std::clamp<std::size_t>(required > 0 ? required : kBlock, 1, kMaxInput);
    for (std::size_t c = 0; c < channels; ++c) {
      if (pos + k <= inFrames) {
        ip[c] = in[c]->data() + pos;
      } else {
        std::fill(tmp[c].begin(), tmp[c].end(), 0.0f);
        if (pos < inFrames) std::copy(in[c]->begin() + long(pos), in[c]->end(), tmp[c].begin());
        ip[c] = tmp[c].data();
      }
    }
    s.process(ip.data(), k, false);
    pos += k;
  }
  for (auto& o : out) o = Channel(o.begin() + delay, o.begin() + delay + long(n));
  return out;
}

Output rubberBandStereo(const Stereo& in, double rate, double ratio, int options) {
  Output o;
  auto out = rubberBandStream({&in.ch[0], &in.ch[1]}, rate, ratio, options, o.delay);
  o.audio.ch[0] = std::move(out[0]);
  o.audio.ch[1] = std::move(out[1]);
  return o;
}

// ---- Two steps: a resampler by the ratio (libsoxr, very high quality, linear phase, pass band to
// `passband` of the Nyquist frequency) and an R3 time-only stretch by the same ratio, the
// resampler first (`resampleFirst`) or last.
Stereo soxrResample(const Stereo& in, double ratio, double passband, unsigned long recipe) {
  const std::size_t n = in.frames();
  const auto m = std::size_t(std::llround(double(n) / ratio));
  soxr_quality_spec_t q = soxr_quality_spec(recipe, SOXR_LINEAR_PHASE);
  q.passband_end = passband;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  Stereo out;
  for (auto& c : out.ch) c.assign(m, 0.0f);
  const float* ip[2] = {in.ch[0].data(), in.ch[1].data()};
  float* op[2] = {out.ch[0].data(), out.ch[1].data()};
  std::size_t done = 0;
  soxr_oneshot(ratio, 1.0, 2, ip, n, nullptr, op, m, &done, &io, &q, nullptr);
  return out;
}

Output twoStep(const Stereo& in, double rate, double ratio, int options, bool resampleFirst, double passband = 0.97,
               unsigned long recipe = SOXR_VHQ) {
  Output o;
  if (resampleFirst) {
    const Stereo r = soxrResample(in, ratio, passband, recipe);
    auto out = rubberBandStream({&r.ch[0], &r.ch[1]}, rate, 1.0, options, o.delay, ratio);
    for (int c = 0; c < 2; ++c) {
      out[std::size_t(c)].resize(in.frames(), 0.0f);
      o.audio.ch[c] = std::move(out[std::size_t(c)]);
    }
  } else {
    auto out = rubberBandStream({&in.ch[0], &in.ch[1]}, rate, 1.0, options, o.delay, ratio);
    Stereo st;
    st.ch[0] = std::move(out[0]);
    st.ch[1] = std::move(out[1]);
    o.audio = soxrResample(st, ratio, passband, recipe);
    for (auto& c : o.audio.ch) c.resize(in.frames(), 0.0f);
  }
  o.delay = 0;  // both steps' delays are dropped above
  return o;
}

// Two mono stretchers; with `threads` the right one runs on a thread of its own.
Output rubberBandMonoPair(const Stereo& in, double rate, double ratio, int options, bool threads) {
  Output o;
  long d1 = 0;
  std::vector<Channel> right;
  auto runRight = [&] { right = rubberBandStream({&in.ch[1]}, rate, ratio, options, d1); };
  std::thread worker;
  if (threads) worker = std::thread(runRight);
  auto left = rubberBandStream({&in.ch[0]}, rate, ratio, options, o.delay);
  if (threads) worker.join();
  else runRight();
  o.audio.ch[0] = std::move(left[0]);
  o.audio.ch[1] = std::move(right[0]);
  return o;
}

// Mid and side through two mono stretchers, the side on a thread of its own.
Output rubberBandMidSide(const Stereo& in, double rate, double ratio, int options) {
  Stereo ms;
  for (int c = 0; c < 2; ++c) ms.ch[c].resize(in.frames());
  for (std::size_t i = 0; i < in.frames(); ++i) {
    ms.ch[0][i] = 0.5f * (in.ch[0][i] + in.ch[1][i]);
    ms.ch[1][i] = 0.5f * (in.ch[0][i] - in.ch[1][i]);
  }
  Output o = rubberBandMonoPair(ms, rate, ratio, options, true);
  for (std::size_t i = 0; i < in.frames(); ++i) {
    const float m = o.audio.ch[0][i], s = o.audio.ch[1][i];
    o.audio.ch[0][i] = m + s;
    o.audio.ch[1][i] = m - s;
  }
  return o;
}

// ---- Rubber Band, offline mode: a study pass over the whole input, then the processing pass.
Output rubberBandOffline(const Stereo& in, double rate, double ratio, int options) {
  const std::size_t n = in.frames();
  RubberBandStretcher s(std::size_t(rate), 2, options | RubberBandStretcher::OptionProcessOffline);
  s.setPitchScale(ratio);
  s.setExpectedInputDuration(n);
  s.setMaxProcessSize(kBlock);
  for (std::size_t pos = 0; pos < n; pos += kBlock) {
    const float* ip[2] = {in.ch[0].data() + pos, in.ch[1].data() + pos};
    s.study(ip, std::min<std::size_t>(kBlock, n - pos), pos + kBlock >= n);
  }
  Output o;
  Channel got[2] = {Channel(4096), Channel(4096)};
  auto drain = [&] {
    for (int a; (a = s.available()) > 0;) {
      const auto k = std::min<std::size_t>(std::size_t(a), 4096);
      float* op[2] = {got[0].data(), got[1].data()};
      s.retrieve(op, k);
      for (int c = 0; c < 2; ++c) o.audio.ch[c].insert(o.audio.ch[c].end(), got[c].begin(), got[c].begin() + long(k));
    }
  };
  for (std::size_t pos = 0; pos < n; pos += kBlock) {
    const float* ip[2] = {in.ch[0].data() + pos, in.ch[1].data() + pos};
    s.process(ip, std::min<std::size_t>(kBlock, n - pos), pos + kBlock >= n);
    drain();
  }
  drain();
  for (auto& c : o.audio.ch) c.resize(n, 0.0f);
  return o;
}

// ---- The unit's own engine, driven the way the unit drives it.
Output unitEngine(const Stereo& in, double rate, double ratio) {
  int status = 0;
  auto engine = transpona::PitchEngine::create(rate, 2, status);
  Output o;
  if (!engine) return o;
  float pitch = float(ratio);
  engine->setStretchPitchQFactor(1.0f, pitch);
  const std::size_t n = in.frames();
  Channel buf[2] = {Channel(transpona::PitchEngine::kMaxInput), Channel(transpona::PitchEngine::kMaxInput)};
  Channel block[2] = {Channel(transpona::PitchEngine::kBlock), Channel(transpona::PitchEngine::kBlock)};
  std::size_t pos = 0;
  bool delayKnown = false;
  for (;;) {
    const int need = engine->inputNeeded();
    if (!delayKnown) {
      o.delay = 0;  // the engine drops its own delay
      delayKnown = true;
    }
    if (o.audio.ch[0].size() >= n + std::size_t(o.delay)) break;
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < need; ++i) buf[c][std::size_t(i)] = pos + std::size_t(i) < n ? in.ch[c][pos + std::size_t(i)] : 0.0f;
    pos += std::size_t(need);
    const float* ip[2] = {buf[0].data(), buf[1].data()};
    float* op[2] = {block[0].data(), block[1].data()};
    int produced = 0;
    engine->process(ip, need, op, produced);
    for (int c = 0; c < 2; ++c) o.audio.ch[c].insert(o.audio.ch[c].end(), block[c].begin(), block[c].begin() + produced);
  }
  for (auto& c : o.audio.ch) c = Channel(c.begin() + o.delay, c.begin() + o.delay + long(n));
  return o;
}

#ifdef VL_HAVE_SOUNDTOUCH
Output soundTouch(const Stereo& in, double rate, double ratio) {
  soundtouch::SoundTouch st;
  st.setSampleRate(unsigned(rate));
  st.setChannels(2);
  st.setPitch(ratio);
  Output o;
  o.delay = st.getSetting(SETTING_INITIAL_LATENCY);
  const std::size_t n = in.frames();
  std::vector<float> inter(2 * kBlock), got(2 * 4096);
  Stereo raw;
  auto drain = [&] {
    for (unsigned k; (k = st.receiveSamples(got.data(), 4096)) > 0;)
      for (unsigned i = 0; i < k; ++i)
        for (int c = 0; c < 2; ++c) raw.ch[c].push_back(got[2 * i + unsigned(c)]);
  };
  for (std::size_t pos = 0; raw.ch[0].size() < n + std::size_t(o.delay) + kBlock; pos += kBlock) {
    for (std::size_t i = 0; i < kBlock; ++i)
      for (int c = 0; c < 2; ++c) inter[2 * i + std::size_t(c)] = pos + i < n ? in.ch[c][pos + i] : 0.0f;
    st.putSamples(inter.data(), kBlock);
    drain();
    if (pos > n + 4 * 44100) break;
  }
  for (int c = 0; c < 2; ++c) {
    raw.ch[c].resize(n + std::size_t(o.delay), 0.0f);
    o.audio.ch[c] = Channel(raw.ch[c].begin() + o.delay, raw.ch[c].begin() + o.delay + long(n));
  }
  return o;
}
#endif

// ---- Measures.

// Lag (frames) that best lines `out` up with `ideal`: out[i + lag] ~ ideal[i]. A shifter keeps
// no waveform phase, so the energy envelopes (2 ms) are correlated, not the waveforms; among
// near-equal peaks the smaller lag wins (a steady signal gives no evidence of a lag).
std::vector<double> envelope(const Stereo& s, double rate) {
  const auto win = std::size_t(0.002 * rate);
  std::vector<double> sq(s.frames() + 1, 0.0), e(s.frames(), 0.0);
  for (std::size_t i = 0; i < s.frames(); ++i)
    sq[i + 1] = sq[i] + double(s.ch[0][i]) * s.ch[0][i] + double(s.ch[1][i]) * s.ch[1][i];
  for (std::size_t i = 0; i < s.frames(); ++i) {
    const std::size_t a = i >= win / 2 ? i - win / 2 : 0, b = std::min(s.frames(), a + win);
    e[i] = std::sqrt((sq[b] - sq[a]) / double(b - a));
  }
  return e;
}

long residualLag(const Stereo& out, const Stereo& ideal, double rate, long range) {
  // The rises of the envelopes (their positive differences over 1 ms) mark the onsets sharply.
  auto rises = [&](const Stereo& s) {
    const auto e = envelope(s, rate);
    const auto d = std::size_t(0.001 * rate);
    std::vector<double> r(e.size(), 0.0);
    for (std::size_t i = d; i < e.size(); ++i) r[i] = std::max(0.0, e[i] - e[i - d]);
    return r;
  };
  const auto eo = rises(out), ei = rises(ideal);
  const auto from = std::size_t(range), to = ideal.frames() - std::size_t(range);
  std::vector<double> score;
  for (long lag = -range; lag <= range; ++lag) {
    double sum = 0;
    for (std::size_t i = from; i < to; i += 2) sum += ei[i] * eo[std::size_t(long(i) + lag)];
    score.push_back(sum);
  }
  const double best = *std::max_element(score.begin(), score.end());
  for (long lag = 0; lag <= range; ++lag) {
    if (score[std::size_t(range + lag)] >= best * (1 - 1e-3)) return lag;
    if (score[std::size_t(range - lag)] >= best * (1 - 1e-3)) return -lag;
  }
  return 0;
}

Stereo shifted(const Stereo& s, long lag) {
  Stereo r;
  for (int c = 0; c < 2; ++c) {
    r.ch[c].assign(s.frames(), 0.0f);
    for (std::size_t i = 0; i < s.frames(); ++i) {
      const long j = long(i) + lag;
      if (j >= 0 && j < long(s.frames())) r.ch[c][i] = s.ch[c][std::size_t(j)];
    }
  }
  return r;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const double x = p * double(v.size() - 1);
  const auto i = std::size_t(x);
  return i + 1 < v.size() ? v[i] + (x - double(i)) * (v[i + 1] - v[i]) : v[i];
}

struct Spectra {
  int size;
  std::vector<double> window, in;
  std::vector<fftw_complex> out;
  fftw_plan plan;
  explicit Spectra(int n) : size(n), window(std::size_t(n)), in(std::size_t(n)), out(std::size_t(n / 2 + 1)) {
    for (int i = 0; i < n; ++i) window[std::size_t(i)] = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
    plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
  }
  ~Spectra() { fftw_destroy_plan(plan); }
  // Spectrum of the frame starting at `from`.
  void spectrum(const Channel& x, std::size_t from, std::vector<std::complex<double>>& p) {
    for (int i = 0; i < size; ++i) {
      const std::size_t k = from + std::size_t(i);
      in[std::size_t(i)] = k < x.size() ? window[std::size_t(i)] * x[k] : 0.0;
    }
    fftw_execute(plan);
    p.resize(out.size());
    for (std::size_t b = 0; b < out.size(); ++b) p[b] = {out[b][0], out[b][1]};
  }
};

struct SpectralFigures {
  double lsdMedian, lsdP95;
  double stereoPhase;  // degrees
};

// Log-spectral distance per frame and channel: frames where the ideal is within 50 dB of its
// loudest frame, bins up to 16 kHz, powers floored 80 dB below the ideal's loudest bin. The
// stereo phase error is the mean difference, weighted by the ideal's cross-spectrum magnitude,
// between the phase of left against right in the output and in the ideal.
SpectralFigures spectralFigures(const Stereo& out, const Stereo& ideal, double rate) {
  constexpr int N = 2048, hop = 512;
  Spectra fft(N);
  const int top = std::min(N / 2, int(16000.0 / rate * N));
  struct Frame {
    std::vector<std::complex<double>> i[2], o[2];
    double energy[2];
  };
  std::vector<Frame> frames;
  double maxBin = 0, maxFrame = 0;
  for (std::size_t f = 0; f + N <= ideal.frames(); f += hop) {
    Frame fr;
    for (int c = 0; c < 2; ++c) {
      fft.spectrum(ideal.ch[c], f, fr.i[c]);
      fft.spectrum(out.ch[c], f, fr.o[c]);
      fr.energy[c] = 0;
      for (const auto& v : fr.i[c]) {
        fr.energy[c] += std::norm(v);
        maxBin = std::max(maxBin, std::norm(v));
      }
      maxFrame = std::max(maxFrame, fr.energy[c]);
    }
    frames.push_back(std::move(fr));
  }
  const double floor = maxBin * 1e-8;
  std::vector<double> d;
  double phaseSum = 0, weightSum = 0;
  for (const auto& fr : frames) {
    for (int c = 0; c < 2; ++c) {
      if (fr.energy[c] < maxFrame * 1e-5) continue;
      double sum = 0;
      for (int b = 1; b < top; ++b) {
        const double diff = 10 * std::log10(std::norm(fr.i[c][std::size_t(b)]) + floor) -
                            10 * std::log10(std::norm(fr.o[c][std::size_t(b)]) + floor);
        sum += diff * diff;
      }
      d.push_back(std::sqrt(sum / (top - 1)));
    }
    for (int b = 1; b < top; ++b) {
      const auto ci = fr.i[0][std::size_t(b)] * std::conj(fr.i[1][std::size_t(b)]);
      const auto co = fr.o[0][std::size_t(b)] * std::conj(fr.o[1][std::size_t(b)]);
      const double w = std::abs(ci);
      if (w < floor) continue;
      phaseSum += w * std::fabs(std::arg(co * std::conj(ci)));
      weightSum += w;
    }
  }
  return {percentile(d, 0.5), percentile(d, 0.95), weightSum > 0 ? phaseSum / weightSum * 180 / M_PI : NAN};
}

// Median 10 %-to-90 % rise time at the onsets, ms.
double onsetRise(const Stereo& s, const std::vector<double>& onsets, double rate) {
  if (onsets.empty()) return NAN;
  const auto win = std::size_t(0.0005 * rate);
  std::vector<double> e(s.frames(), 0.0), sq(s.frames() + 1, 0.0);
  for (std::size_t i = 0; i < s.frames(); ++i)
    sq[i + 1] = sq[i] + double(s.ch[0][i]) * s.ch[0][i] + double(s.ch[1][i]) * s.ch[1][i];
  for (std::size_t i = 0; i < s.frames(); ++i) {
    const std::size_t a = i >= win / 2 ? i - win / 2 : 0, b = std::min(s.frames(), a + win);
    e[i] = (sq[b] - sq[a]) / double(b - a);
  }
  std::vector<double> rises;
  for (double t : onsets) {
    const auto t0 = long(t * rate);
    const long before = long(0.06 * rate), after = long(0.03 * rate);
    if (t0 - before < 0 || t0 + after >= long(s.frames())) continue;
    std::vector<double> base(e.begin() + t0 - before, e.begin() + t0 - long(0.04 * rate));
    const double b = percentile(base, 0.5);
    double peak = 0;
    long tp = t0;
    for (long i = t0 - long(0.04 * rate); i < t0 + after; ++i)
      if (e[std::size_t(i)] > peak) {
        peak = e[std::size_t(i)];
        tp = i;
      }
    if (peak < 4 * b) continue;  // not a step this envelope can see
    long t10 = -1, t90 = -1;
    for (long i = tp; i > t0 - long(0.04 * rate); --i) {
      if (t90 < 0 && e[std::size_t(i)] < b + 0.9 * (peak - b)) t90 = i + 1;
      if (e[std::size_t(i)] < b + 0.1 * (peak - b)) {
        t10 = i + 1;
        break;
      }
    }
    if (t10 < 0 || t90 < 0) continue;
    rises.push_back(1000.0 * double(t90 - t10) / rate);
  }
  return percentile(rises, 0.5);
}

// Amplitude of frequency f in [from, from+len) of both channels (Blackman-Harris window).
double amplitudeAt(const Stereo& s, double f, std::size_t from, std::size_t len, double rate) {
  double power = 0;
  for (int c = 0; c < 2; ++c) {
    std::complex<double> acc = 0, rot = std::polar(1.0, -2 * M_PI * f / rate), ph = 1;
    double wsum = 0;
    for (std::size_t i = 0; i < len; ++i) {
      const double x = 2 * M_PI * double(i) / double(len - 1);
      const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
      acc += w * double(s.ch[c][from + i]) * ph;
      ph *= rot;
      if ((i & 4095) == 0) ph /= std::abs(ph);
      wsum += w;
    }
    power += std::norm(2.0 * acc / wsum);
  }
  return std::sqrt(power);
}

// Level of the unshifted steady partials against the shifted ones, dB.
double originalResidual(const Stereo& s, const Material& m, double rate, double ratio) {
  double orig = 0, moved = 0;
  int used = 0;
  for (const auto& p : m.partials) {
    if (!p.steady || p.frequency * ratio >= 0.45 * rate) continue;
    const double a = p.start + p.attack + 0.3, b = p.end - p.release - 0.3;
    const double len = std::min(b - a, 2.0);
    if (len < 1.0 || p.frequency * (ratio - 1) < 5.0 / len) continue;
    const auto from = std::size_t((a + b - len) / 2 * rate), n = std::size_t(len * rate);
    orig += std::pow(amplitudeAt(s, p.frequency, from, n, rate), 2);
    moved += std::pow(amplitudeAt(s, p.frequency * ratio, from, n, rate), 2);
    ++used;
  }
  return used ? 10 * std::log10((orig + 1e-30) / (moved + 1e-30)) : NAN;
}

// Fundamental of the first held note, Hz: peak of a zero-padded spectrum, interpolated.
double heldFundamental(const Stereo& s, double rate, double expected) {
  const auto from = std::size_t(0.7 * rate), len = std::size_t(2.0 * rate);
  const int N = 1 << 21;
  std::vector<double> in(std::size_t(N), 0.0);
  std::vector<fftw_complex> out(std::size_t(N / 2 + 1));
  for (std::size_t i = 0; i < len; ++i)
    in[i] = (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(len - 1))) * s.ch[0][from + i];
  fftw_plan plan = fftw_plan_dft_r2c_1d(N, in.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  auto mag = [&](long b) { return std::log(std::hypot(out[std::size_t(b)][0], out[std::size_t(b)][1]) + 1e-30); };
  const long lo = long((expected - 8) * N / rate), hi = long((expected + 8) * N / rate);
  long best = lo;
  for (long b = lo; b <= hi; ++b)
    if (mag(b) > mag(best)) best = b;
  const double y0 = mag(best - 1), y1 = mag(best), y2 = mag(best + 1);
  const double delta = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2);
  return (double(best) + delta) * rate / N;
}

struct Figures {
  double lsdMedian = NAN, lsdP95 = NAN, residual = NAN, rise = NAN, f0 = NAN, stereoPhase = NAN, toneToResidual = NAN;
  long delay = 0, lag = 0;
};

Figures measure(const Output& o, const Stereo& ideal, const Material& m, double rate, double ratio, long lag) {
  Figures f;
  f.delay = o.delay;
  f.lag = lag;
  const Stereo aligned = shifted(o.audio, f.lag);
  const auto spectral = spectralFigures(aligned, ideal, rate);
  f.lsdMedian = spectral.lsdMedian;
  f.lsdP95 = spectral.lsdP95;
  f.stereoPhase = spectral.stereoPhase;
  f.residual = originalResidual(aligned, m, rate, ratio);
  f.rise = onsetRise(aligned, m.onsets, rate);
  if (m.name == "held") {
    f.f0 = heldFundamental(aligned, rate, 436.0 * ratio);
    f.toneToResidual = toneToResidual(aligned.ch[0], std::size_t(0.7 * rate), std::size_t(2.0 * rate), rate, 436.0 * ratio);
  }
  return f;
}

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

std::string fmt(double v, const char* f = "%.2f") {
  if (std::isnan(v)) return "–";
  char b[32];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// "bit-identical", or the level of the difference against the signal.
std::string difference(const Stereo& a, const Stereo& b) {
  if (a.ch[0] == b.ch[0] && a.ch[1] == b.ch[1]) return "bit-identical";
  double d = 0, s = 0;
  for (int c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < std::min(a.frames(), b.frames()); ++i) {
      d += std::pow(double(a.ch[c][i]) - b.ch[c][i], 2);
      s += std::pow(double(a.ch[c][i]), 2);
    }
  return "differ: " + fmt(10 * std::log10(d / s), "%.1f") + " dB";
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 44100, seconds = 180;
  int repeats = 3, parallel = 0;
  bool speed = true, quality = true;
  std::vector<std::string> only;
  std::vector<long> offsets = {0};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--rate") rate = std::stod(next());
    else if (a == "--seconds") seconds = std::stod(next());
    else if (a == "--repeats") repeats = std::stoi(next());
    else if (a == "--parallel") parallel = std::stoi(next());
    else if (a == "--no-speed") speed = false;
    else if (a == "--no-quality") quality = false;
    else if (a == "--grid-offsets") {
      offsets.clear();
      std::string list = next();
      for (std::size_t p = 0, q; p <= list.size(); p = q + 1) {
        q = list.find(',', p);
        if (q == std::string::npos) q = list.size();
        offsets.push_back(std::stol(list.substr(p, q - p)));
      }
      if (offsets.empty() || offsets.front() != 0) offsets.insert(offsets.begin(), 0);
    }
    else if (a == "--only") {
      std::string list = next();
      for (std::size_t p = 0, q; p <= list.size(); p = q + 1) {
        q = list.find(',', p);
        if (q == std::string::npos) q = list.size();
        only.push_back(list.substr(p, q - p));
      }
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }

  using RB = RubberBandStretcher;
  const int finer = RB::OptionEngineFiner | RB::OptionThreadingNever;
  const int before = finer | RB::OptionChannelsTogether;
  std::vector<Candidate> candidates = {
      {"r3", "R3 real-time, channels together, standard window (the engine before this change)",
       [=](const Stereo& s, double r, double q) { return rubberBandStereo(s, r, q, before); }},
      {"r3-short", "R3 real-time, channels together, short window",
       [=](const Stereo& s, double r, double q) { return rubberBandStereo(s, r, q, before | RB::OptionWindowShort); }},
      {"r3-apart", "R3 real-time, channels apart, standard window",
       [=](const Stereo& s, double r, double q) { return rubberBandStereo(s, r, q, finer); }},
      {"r3-apart-short", "R3 real-time, channels apart, short window",
       [=](const Stereo& s, double r, double q) { return rubberBandStereo(s, r, q, finer | RB::OptionWindowShort); }},
      {"r3-short-hq", "R3 real-time, channels together, short window, pitch high quality",
       [=](const Stereo& s, double r, double q) { return rubberBandStereo(s, r, q, before | RB::OptionWindowShort | RB::OptionPitchHighQuality); }},
      {"r3-short-consistency", "R3 real-time, channels together, short window, pitch high consistency",
       [=](const Stereo& s, double r, double q) { return rubberBandStereo(s, r, q, before | RB::OptionWindowShort | RB::OptionPitchHighConsistency); }},
      {"r3-hq", "R3 real-time, channels together, standard window, pitch high quality",
       [=](const Stereo& s, double r, double q) { return rubberBandStereo(s, r, q, before | RB::OptionPitchHighQuality); }},
      {"r3-2mono-threads", "R3 real-time, two mono stretchers, standard window, right channel on a thread",
       [=](const Stereo& s, double r, double q) { return rubberBandMonoPair(s, r, q, finer, true); }},
      {"r3-2mono-short-threads", "R3 real-time, two mono stretchers, short window, right channel on a thread",
       [=](const Stereo& s, double r, double q) { return rubberBandMonoPair(s, r, q, finer | RB::OptionWindowShort, true); }},
      {"r3-ms-short-threads", "R3 real-time, mid and side through two mono stretchers, short window, side on a thread",
       [=](const Stereo& s, double r, double q) { return rubberBandMidSide(s, r, q, finer | RB::OptionWindowShort); }},
      {"r3-offline", "R3 offline (study pass over the whole input), channels together, standard window",
       [=](const Stereo& s, double r, double q) { return rubberBandOffline(s, r, q, before); }},
      {"pre-short", "libsoxr first, then R3 time-only stretch, short window",
       [=](const Stereo& s, double r, double q) { return twoStep(s, r, q, before | RB::OptionWindowShort, true); }},
      {"post-short", "R3 time-only stretch, short window, then libsoxr",
       [=](const Stereo& s, double r, double q) { return twoStep(s, r, q, before | RB::OptionWindowShort, false); }},
      {"pre-std", "libsoxr first, then R3 time-only stretch, standard window",
       [=](const Stereo& s, double r, double q) { return twoStep(s, r, q, before, true); }},
      {"r2-rt", "R2 real-time (reference only: leaves the original pitch)",
       [=](const Stereo& s, double r, double q) { return rubberBandStereo(s, r, q, RB::OptionThreadingNever); }},
#ifdef VL_HAVE_SOUNDTOUCH
      {"soundtouch", "SoundTouch 2, default settings", [](const Stereo& s, double r, double q) { return soundTouch(s, r, q); }},
#endif
      {"unit", "Transpona's engine as built (transpona::PitchEngine)",
       [](const Stereo& s, double r, double q) { return unitEngine(s, r, q); }},
  };
  if (!only.empty())
    std::erase_if(candidates, [&](const Candidate& c) { return std::find(only.begin(), only.end(), c.name) == only.end(); });

  std::printf("# Pitch shift 436 -> 440 Hz at %.0f Hz\n\n", rate);
  for (const auto& c : candidates) std::printf("- %s: %s\n", c.name.c_str(), c.what.c_str());
#ifndef VL_HAVE_SOUNDTOUCH
  std::printf("- (SoundTouch not found at build time: its row is left out)\n");
#endif
  std::printf("\n");

  if (quality) {
    const auto materials = allMaterial(436.0);
    // The lag left after the reported delay, from the percussive hits (sharp onsets give it
    // unambiguously), applies to every signal of that configuration at that placement.
    // A shifter's input behind `offset` frames of silence, that silence cut from its output again:
    // its hops fall elsewhere on the material.
    auto shiftPlaced = [&](const Candidate& c, const Stereo& original, long offset) {
      if (offset == 0) return c.shift(original, rate, kShift);
      Stereo padded;
      for (int ch = 0; ch < 2; ++ch) {
        padded.ch[ch].assign(std::size_t(offset), 0.0f);
        padded.ch[ch].insert(padded.ch[ch].end(), original.ch[ch].begin(), original.ch[ch].end());
      }
      Output o = c.shift(padded, rate, kShift);
      for (auto& ch : o.audio.ch) ch.erase(ch.begin(), ch.begin() + offset);
      return o;
    };
    // Lags by configuration and placement.
    std::map<std::pair<std::string, long>, long> lags;
    {
      const auto hits = percussiveHits(436.0);
      const Stereo original = render(hits, rate, 1.0, kRatio), ideal = render(hits, rate, kRatio, kRatio);
      for (const auto& c : candidates)
        for (const long offset : offsets)
          lags[{c.name, offset}] = residualLag(shiftPlaced(c, original, offset).audio, ideal, rate, 1024);
    }
    std::map<std::pair<std::string, std::string>, std::vector<Figures>> acrossOffsets;
    std::printf("| signal | config | lsd median dB | lsd p95 dB | residual dB | rise ms | f0 Hz | tone/residual dB | stereo phase ° | delay | lag |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& m : materials) {
      const Stereo original = render(m, rate, 1.0, kRatio), ideal = render(m, rate, kRatio, kRatio);
      Figures id = measure(Output{ideal, 0}, ideal, m, rate, kRatio, 0);
      std::printf("| %s | ideal | %s | %s | %s | %s | %s | %s | %s | | |\n", m.name.c_str(), fmt(id.lsdMedian).c_str(),
                  fmt(id.lsdP95).c_str(), fmt(id.residual, "%.1f").c_str(), fmt(id.rise).c_str(),
                  fmt(id.f0, "%.3f").c_str(), fmt(id.toneToResidual, "%.1f").c_str(), fmt(id.stereoPhase, "%.1f").c_str());
      std::map<std::string, Stereo> outputs;
      for (const auto& c : candidates) {
        const Output o = c.shift(original, rate, kShift);
        const Figures f = measure(o, ideal, m, rate, kRatio, lags[{c.name, 0}]);
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %ld | %ld |\n", m.name.c_str(), c.name.c_str(),
                    fmt(f.lsdMedian).c_str(), fmt(f.lsdP95).c_str(), fmt(f.residual, "%.1f").c_str(),
                    fmt(f.rise).c_str(), fmt(f.f0, "%.3f").c_str(), fmt(f.toneToResidual, "%.1f").c_str(),
                    fmt(f.stereoPhase, "%.1f").c_str(), f.delay, f.lag);
        std::fflush(stdout);
        auto& across = acrossOffsets[{m.name, c.name}];
        across.push_back(f);
        for (std::size_t k = 1; k < offsets.size(); ++k) {
          const Output later = shiftPlaced(c, original, offsets[k]);
          across.push_back(measure(later, ideal, m, rate, kRatio, lags[{c.name, offsets[k]}]));
        }
        outputs[c.name] = o.audio;
      }
      // Two mono stretchers against one stereo stretcher with the channels apart; the unit's
      // engine against the configurations it may be.
      std::vector<std::pair<std::string, std::string>> pairs = {{"r3-apart", "r3-2mono-threads"},
                                                                {"r3-apart-short", "r3-2mono-short-threads"}};
      for (const auto& c : candidates)
        if (c.name != "unit" && c.name.rfind("r3", 0) == 0) pairs.emplace_back(c.name, "unit");
      for (const auto& [a, b] : pairs)
        if (outputs.count(a) && outputs.count(b)) {
          const std::string d = difference(outputs[a], outputs[b]);
          if (b != "unit" || d == "bit-identical")
            std::printf("| %s | %s vs %s | %s | | | | | | | | |\n", m.name.c_str(), a.c_str(), b.c_str(), d.c_str());
        }
    }
    std::printf("\n");
    if (offsets.size() > 1) {
      // How much each figure moves when only the placement of the material against the hops and
      // frames changes: the measure's own spread, against which a change between two versions of a
      // shifter is judged.
      std::printf("Over %zu placements (input behind 0", offsets.size());
      for (std::size_t k = 1; k < offsets.size(); ++k) std::printf(", %ld", offsets[k]);
      std::printf(" frames of silence): median (min..max)\n\n");
      std::printf("| signal | config | lsd median dB | lsd p95 dB | residual dB | tone/residual dB | lsd p95 by placement | lags |\n"
                  "|---|---|---|---|---|---|---|---|\n");
      auto range = [](const std::vector<Figures>& v, double Figures::*field, const char* f) {
        std::vector<double> x;
        for (const auto& e : v)
          if (!std::isnan(e.*field)) x.push_back(e.*field);
        if (x.empty()) return std::string("–");
        return fmt(percentile(x, 0.5), f) + " (" + fmt(*std::min_element(x.begin(), x.end()), f) + ".." +
               fmt(*std::max_element(x.begin(), x.end()), f) + ")";
      };
      for (const auto& m : materials)
        for (const auto& c : candidates) {
          const auto& v = acrossOffsets[{m.name, c.name}];
          std::string each, lagList;
          for (const auto& f : v) {
            each += (each.empty() ? "" : " ") + fmt(f.lsdP95, "%.3f");
            lagList += (lagList.empty() ? "" : " ") + std::to_string(f.lag);
          }
          std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", m.name.c_str(), c.name.c_str(),
                      range(v, &Figures::lsdMedian, "%.3f").c_str(), range(v, &Figures::lsdP95, "%.3f").c_str(),
                      range(v, &Figures::residual, "%.1f").c_str(), range(v, &Figures::toneToResidual, "%.1f").c_str(),
                      each.c_str(), lagList.c_str());
        }
      std::printf("\n");
    }
  }

  if (speed) {
    // The mix, looped to the asked length: a music-like load for the timing.
    const auto mix = mixOverPinkNoise(436.0);
    const Stereo piece = render(mix, rate, 1.0, kRatio);
    Stereo long_;
    const auto n = std::size_t(seconds * rate);
    for (int c = 0; c < 2; ++c) {
      long_.ch[c].resize(n);
      for (std::size_t i = 0; i < n; ++i) long_.ch[c][i] = piece.ch[c][i % piece.frames()];
    }
    std::printf("| config | realtime x per core (median of %d) | wall s for %.0f s | CPU s |\n", repeats, seconds);
    std::printf("|---|---|---|---|\n");
    for (const auto& c : candidates) {
      std::vector<double> wall, cpu;
      for (int r = 0; r < repeats; ++r) {
        const double c0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const Output o = c.shift(long_, rate, kShift);
        wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(cpuSeconds() - c0);
      }
      const double w = percentile(wall, 0.5), u = percentile(cpu, 0.5);
      std::printf("| %s | %.1f | %.2f | %.2f |\n", c.name.c_str(), seconds / u, w, u);
      std::fflush(stdout);
    }
    std::printf("\n");
  }

  if (parallel > 0) {
    // Several files at once through the unit's engine (the batch runs one file per task): their
    // total wall time against the same files one after the other.
    const auto mix = mixOverPinkNoise(436.0);
    const Stereo piece = render(mix, rate, 1.0, kRatio);
    Stereo long_;
    const auto n = std::size_t(seconds * rate);
    for (int c = 0; c < 2; ++c) {
      long_.ch[c].resize(n);
      for (std::size_t i = 0; i < n; ++i) long_.ch[c][i] = piece.ch[c][i % piece.frames()];
    }
    std::vector<double> together, apart;
    for (int r = 0; r < repeats; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      std::vector<std::thread> files;
      for (int k = 0; k < parallel; ++k) files.emplace_back([&] { unitEngine(long_, rate, kShift); });
      for (auto& t : files) t.join();
      together.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      t0 = std::chrono::steady_clock::now();
      for (int k = 0; k < parallel; ++k) unitEngine(long_, rate, kShift);
      apart.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("%d files of %.0f s through the unit's engine: %.2f s wall in parallel, %.2f s one after the other "
                "(medians of %d)\n",
                parallel, seconds, percentile(together, 0.5), percentile(apart, 0.5), repeats);
  }
  return 0;
}
