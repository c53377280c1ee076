// The Tierband EQ's signal path: two filter banks per voice (the running one and the one a
// structural change fades from), the 2x interpolator, the stereo-mode ramp, the output gain, the
// meters and the master's display sums.
#include "Equalizer.h"

#include <corvessa/dsp/ProcessContext.h>
#include <corvessa/effects/SideInput.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TIERBAND_LANE_KERNEL 1
#endif

namespace corvessa::equalizer {

int filterOrder(std::int32_t rollOff) {
  static constexpr int kOrders[8] = {1, 2, 3, 4, 6, 8, 10, 12};
  return rollOff >= 0 && rollOff < 8 ? kOrders[rollOff] : 2;
}

BiquadType designerType(std::int32_t type) {
  switch (type) {
    case FilterSectionConstants::HighCut: return BiquadType::LowPass;
    case FilterSectionConstants::LowCut: return BiquadType::HighPass;
    case FilterSectionConstants::Notch: return BiquadType::Notch;
    case FilterSectionConstants::LowShelf: return BiquadType::LowShelf;
    case FilterSectionConstants::Peak: return BiquadType::Peaking;
    case FilterSectionConstants::HighShelf: return BiquadType::HighShelf;
    default: return BiquadType::Peaking;
  }
}

float filterQ(std::int32_t type, float position) {
  float low = 0.025f, high = 40.0f;
  if (type == FilterSectionConstants::HighCut || type == FilterSectionConstants::LowCut) {
    low = 0.031622775f;
    high = 31.622776f;
  } else if (type == FilterSectionConstants::LowShelf || type == FilterSectionConstants::HighShelf) {
    low = 0.35355338f;
    high = 1.4142135f;
  }
  const float lo = std::log(low);
  return std::exp(lo + (std::log(high) - lo) * position);
}

float cutoffFactor(float offsetSemitones) {
  return offsetSemitones == 0.0f ? 1.0f : std::exp2(offsetSemitones / 12.0f);
}

double halfBandTap(int m) {
  if (m < 0 || m >= 63) return 0.0;
  const double u = (m - 31) / 2.0;
  // The sinc's zeros are exact zeros (sin of a whole multiple of pi in double leaves about 1e-17):
  // the odd outputs are then the input delayed by exactly 15 frames.
  if (u != 0.0 && u == std::floor(u)) return 0.0;
  const double sinc = u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
  return 0.5 * sinc * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (m + 1) / 64.0));
}

namespace {

struct HalfBand {
  std::array<double, 64> taps{};
  HalfBand() {
    for (int m = 0; m < 64; ++m) taps[static_cast<std::size_t>(m)] = halfBandTap(m);
  }
};

const HalfBand& halfBand() {
  static const HalfBand h;
  return h;
}

bool isOn(const FilterSectionDspModel& f) { return f.intValue(Active) != 0 && f.intValue(Enabled) != 0; }

bool tierbandSameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

using LaneRows = FilterBank::LaneRows;
using LaneState = FilterBank::LaneState;

#if defined(TIERBAND_LANE_KERNEL)
bool laneKernelAvailable() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
}

// The lane kernels run a group of sections of one channel side by side, one section per lane:
// lane j works three steps behind lane j - 1 (on frame t - 3j at step t), so its input is what
// lane j - 1 gave three steps before, and a step waits on the one before only through the
// section's own feedback. Every section works as the portable cascade does: its input is the float
// frame the section before stored (rounded to float on the way from lane to lane), and its output
// is b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, summed in that order in double precision with no fused
// operation, so every CPU gives the same bits. Three steps leave room for the rounding and that
// sum in the time a step's feedback takes.
//
// While every lane has a frame, y1, y2 and y3 are what each lane gave one, two and three steps
// before. At the block's edges some lanes have none: their x1, x2, y1 and y2 stand still, and p1,
// p2 and p3 keep every lane's results of the last three steps for the lane after it.
constexpr std::int32_t kLaneStep = 3;

// Four sections of one channel in one register each.
struct Lanes {
  __m256d b0, b1, b2, a1, a2, x1, x2, y1, y2, y3, p1, p2, p3;
};

constexpr std::int32_t kLaneLag = 3 * kLaneStep;  // the last lane's frame is 9 behind the first's

__attribute__((target("avx2,fma"))) inline void loadLanes(Lanes& s, const LaneRows& c, const LaneState& q) {
  s.b0 = _mm256_load_pd(c.b0);
  s.b1 = _mm256_load_pd(c.b1);
  s.b2 = _mm256_load_pd(c.b2);
  s.a1 = _mm256_load_pd(c.a1);
  s.a2 = _mm256_load_pd(c.a2);
  s.x1 = _mm256_load_pd(q.x1);
  s.x2 = _mm256_load_pd(q.x2);
  s.y1 = _mm256_load_pd(q.y1);
  s.y2 = _mm256_load_pd(q.y2);
  s.y3 = _mm256_setzero_pd();
  s.p1 = s.y1;
  s.p2 = s.y2;
  s.p3 = s.y3;
}

__attribute__((target("avx2,fma"))) inline void storeLanes(const Lanes& s, LaneState& q) {
  _mm256_store_pd(q.x1, s.x1);
  _mm256_store_pd(q.x2, s.x2);
  _mm256_store_pd(q.y1, s.y1);
  _mm256_store_pd(q.y2, s.y2);
}

// [fresh, v lane 0, v lane 1, v lane 2], each rounded to float: the lanes' inputs.
__attribute__((target("avx2,fma"))) inline __m256d laneInputs(double fresh, __m256d v) {
  const __m256d f = _mm256_set1_pd(fresh);
  const __m256d x = _mm256_shuffle_pd(_mm256_permute2f128_pd(f, v, 0x21), v, 0x5);
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(x));
}

__attribute__((target("avx2,fma"))) inline __m256d sectionOutputs(const Lanes& s, __m256d x) {
  __m256d y = _mm256_add_pd(_mm256_mul_pd(s.b0, x), _mm256_mul_pd(s.b1, s.x1));
  y = _mm256_add_pd(y, _mm256_mul_pd(s.b2, s.x2));
  y = _mm256_sub_pd(y, _mm256_mul_pd(s.a1, s.y1));
  return _mm256_sub_pd(y, _mm256_mul_pd(s.a2, s.y2));
}

// A step at which every lane has a frame; the last lane's result is frame t - 9, written back in
// place (that frame was read nine steps before).
__attribute__((target("avx2,fma"))) inline void laneStep(Lanes& s, double* data, std::int32_t t) {
  const __m256d x = laneInputs(data[t], s.y3);
  const __m256d y = sectionOutputs(s, x);
  s.x2 = s.x1;
  s.x1 = x;
  s.y3 = s.y2;
  s.y2 = s.y1;
  s.y1 = y;
  _mm_storeh_pd(data + t - kLaneLag, _mm256_extractf128_pd(y, 1));
}

// A step at the block's start or end: only the lanes whose frame lies in the block move.
__attribute__((target("avx2,fma"))) inline void laneEdgeStep(Lanes& s, double* data, std::int32_t t,
                                                               std::int32_t n) {
  const __m256d x = laneInputs(t < n ? data[t] : 0.0, s.p3);
  const __m256d y = sectionOutputs(s, x);
  s.p3 = s.p2;
  s.p2 = s.p1;
  s.p1 = y;
  const __m256i frame = _mm256_sub_epi64(_mm256_set1_epi64x(t), _mm256_setr_epi64x(0, 3, 6, 9));
  const __m256i inBlock = _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), frame),
                                              _mm256_cmpgt_epi64(_mm256_set1_epi64x(n), frame));
  const __m256d valid = _mm256_castsi256_pd(inBlock);
  s.x2 = _mm256_blendv_pd(s.x2, s.x1, valid);
  s.x1 = _mm256_blendv_pd(s.x1, x, valid);
  s.y2 = _mm256_blendv_pd(s.y2, s.y1, valid);
  s.y1 = _mm256_blendv_pd(s.y1, y, valid);
  if (t >= kLaneLag && t - kLaneLag < n) _mm_storeh_pd(data + t - kLaneLag, _mm256_extractf128_pd(y, 1));
}

// Four sections over both channels' n frames in place, the channels' recurrences interleaved.
// `rows` and `states` point at the group's left channel, the right one follows.
__attribute__((target("avx2,fma"))) void runLanes(const LaneRows* rows, LaneState* states, double* left,
                                                    double* right, std::int32_t n) {
  Lanes l, r;
  loadLanes(l, rows[0], states[0]);
  loadLanes(r, rows[1], states[1]);
  std::int32_t t = 0;
  for (; t < kLaneLag; ++t) {
    laneEdgeStep(l, left, t, n);
    laneEdgeStep(r, right, t, n);
  }
  if (t < n) {
    // Lanes 0 to 2 have had a frame in each of the last three steps: their results are y1 to y3.
    l.y3 = l.p3;
    r.y3 = r.p3;
    for (; t < n; ++t) {
      laneStep(l, left, t);
      laneStep(r, right, t);
    }
    for (Lanes* s : {&l, &r}) {
      s->p1 = s->y1;
      s->p2 = s->y2;
      s->p3 = s->y3;
    }
  }
  for (; t < n + kLaneLag; ++t) {
    laneEdgeStep(l, left, t, n);
    laneEdgeStep(r, right, t, n);
  }
  storeLanes(l, states[0]);
  storeLanes(r, states[1]);
}

bool wideLanesAvailable() {
  static const bool available = laneKernelAvailable() && __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  return available;
}

#define TIERBAND_WIDE_TARGET __attribute__((target("avx512f,avx512dq,avx512vl,fma")))

using LaneCarry = FilterBank::LaneCarry;

// Section s works three steps behind section s - 1, as in the four-lane kernel (two are too few
// for the rounding and the sum of a lane's input; four make each step cost more).
constexpr std::int32_t kWideStep = 3;
static_assert(sizeof(LaneCarry::f) / sizeof(LaneCarry::f[0]) == kWideStep);

// Eight sections of one channel in one register each (two groups of four side by side), worked as
// the four-lane kernel works its four, with the lanes in reverse: lane 7 - s runs section s, so
// that the last section's result is lane 0 and a lane's input is the lane above it. Between steps
// the register keeps, besides the sections' last two inputs and outputs, every lane's results of
// the last kWideStep steps already rounded to float: what the lane below takes next.
struct WideLanes {
  __m512d b0, b1, b2, a1, a2, x1, x2, y1, y2;
  __m256 f[kWideStep];  // f[0] the last step's
};

constexpr auto kAllWideLanes = static_cast<__mmask8>(0xFF);

TIERBAND_WIDE_TARGET inline __m512d reverseWide(__m512d v) {
  return _mm512_maskz_permutexvar_pd(kAllWideLanes, _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0), v);
}

// Sections 0 to 3 from `low`, 4 to 7 from `high`, in the register's reversed order.
TIERBAND_WIDE_TARGET inline __m512d joinRows(const double* low, const double* high) {
  // The masked forms with a defined pass-through compile to the same instructions as the plain ones,
  // whose pass-through is an undefined register that GCC 12 reports as read uninitialised.
  const __m512d lowHalf = _mm512_castpd256_pd512(_mm256_load_pd(low));
  return reverseWide(_mm512_mask_insertf64x4(lowHalf, kAllWideLanes, lowHalf, _mm256_load_pd(high), 1));
}

TIERBAND_WIDE_TARGET inline void splitRows(__m512d v, double* low, double* high) {
  const __m512d w = reverseWide(v);
  _mm256_store_pd(low, _mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), kAllWideLanes, w, 0));
  _mm256_store_pd(high, _mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), kAllWideLanes, w, 1));
}

TIERBAND_WIDE_TARGET inline void loadWideRows(WideLanes& s, const LaneRows* rows) {
  s.b0 = joinRows(rows[0].b0, rows[2].b0);
  s.b1 = joinRows(rows[0].b1, rows[2].b1);
  s.b2 = joinRows(rows[0].b2, rows[2].b2);
  s.a1 = joinRows(rows[0].a1, rows[2].a1);
  s.a2 = joinRows(rows[0].a2, rows[2].a2);
}

TIERBAND_WIDE_TARGET inline void loadWide(WideLanes& s, const LaneState* z) {
  s.x1 = joinRows(z[0].x1, z[2].x1);
  s.x2 = joinRows(z[0].x2, z[2].x2);
  s.y1 = joinRows(z[0].y1, z[2].y1);
  s.y2 = joinRows(z[0].y2, z[2].y2);
  for (__m256& f : s.f) f = _mm256_setzero_ps();
}

TIERBAND_WIDE_TARGET inline void storeWide(const WideLanes& s, LaneState* z) {
  splitRows(s.x1, z[0].x1, z[2].x1);
  splitRows(s.x2, z[0].x2, z[2].x2);
  splitRows(s.y1, z[0].y1, z[2].y1);
  splitRows(s.y2, z[0].y2, z[2].y2);
}

TIERBAND_WIDE_TARGET inline void loadCarry(WideLanes& s, const LaneCarry& c) {
  s.x1 = _mm512_load_pd(c.x1);
  s.x2 = _mm512_load_pd(c.x2);
  s.y1 = _mm512_load_pd(c.y1);
  s.y2 = _mm512_load_pd(c.y2);
  for (int i = 0; i < kWideStep; ++i) s.f[i] = _mm256_load_ps(c.f[i]);
}

TIERBAND_WIDE_TARGET inline void storeCarry(const WideLanes& s, LaneCarry& c) {
  _mm512_store_pd(c.x1, s.x1);
  _mm512_store_pd(c.x2, s.x2);
  _mm512_store_pd(c.y1, s.y1);
  _mm512_store_pd(c.y2, s.y2);
  for (int i = 0; i < kWideStep; ++i) _mm256_store_ps(c.f[i], s.f[i]);
}

constexpr std::int32_t kWideLag = 7 * kWideStep;  // the last section's frame is 21 behind the first's

// [f lanes 1 to 7, fresh]: the lanes' inputs, each the float the section before gave (or the block's
// frame for section 0), widened exactly.
TIERBAND_WIDE_TARGET inline __m512d wideInputs(float fresh, __m256 f) {
  const __m256i x = _mm256_alignr_epi32(_mm256_castps_si256(_mm256_set1_ps(fresh)), _mm256_castps_si256(f), 1);
  // The zero-masked form with a full mask is the plain conversion without its undefined pass-through
  // register, which GCC 12 reports as read uninitialised.
  return _mm512_maskz_cvtps_pd(kAllWideLanes, _mm256_castsi256_ps(x));
}

TIERBAND_WIDE_TARGET inline __m512d wideOutputs(const WideLanes& s, __m512d x) {
  __m512d y = _mm512_add_pd(_mm512_mul_pd(s.b0, x), _mm512_mul_pd(s.b1, s.x1));
  y = _mm512_add_pd(y, _mm512_mul_pd(s.b2, s.x2));
  y = _mm512_sub_pd(y, _mm512_mul_pd(s.a1, s.y1));
  return _mm512_sub_pd(y, _mm512_mul_pd(s.a2, s.y2));
}

// Each lane's result rounded to float, as the next section takes it (and as the block keeps the last
// section's).
TIERBAND_WIDE_TARGET inline __m256 roundWide(__m512d y) { return _mm512_maskz_cvtpd_ps(kAllWideLanes, y); }

TIERBAND_WIDE_TARGET inline void rotateWide(WideLanes& s, __m256 f) {
  for (int i = kWideStep - 1; i > 0; --i) s.f[i] = s.f[i - 1];
  s.f[0] = f;
}

// A step at which every lane moves, section 0 taking `fresh`; the last section's result is frame
// t - 21, written back in place (that frame was read 21 steps before) when `store`.
template <bool store>
TIERBAND_WIDE_TARGET inline void wideStep(WideLanes& s, float fresh, float* data, std::int32_t t) {
  __m512d x = wideInputs(fresh, s.f[kWideStep - 1]);
  // Kept as it is for the next two steps: GCC would otherwise widen the floats again for each.
  asm("" : "+v"(x));
  const __m512d y = wideOutputs(s, x);
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  const __m256 f = roundWide(y);
  rotateWide(s, f);
  if constexpr (store) _mm_store_ss(data + t - kWideLag, _mm256_castps256_ps128(f));
}

// The lanes whose section's first frame of the block lies at or before step t (section s starts at
// step 3s), and those whose last frame lies at or after step n + d (section s finishes at step
// n - 1 + 3s), lane 7 - s standing for section s.
inline unsigned wideLanesStarted(std::int32_t t) {
  return t >= kWideLag ? 0xFFu : (0xFFu << (7 - t / kWideStep)) & 0xFFu;
}
inline unsigned wideLanesUnfinished(std::int32_t d) {
  return d < 0 ? 0xFFu : d >= kWideLag ? 0u : 0xFFu >> (d / kWideStep + 1);
}

// A step at the block's start or end: only the lanes whose frame lies in the block move (of a carried
// block every lane moves until it has finished the block).
TIERBAND_WIDE_TARGET inline void wideEdgeStep(WideLanes& s, float* data, std::int32_t t, std::int32_t n,
                                              bool carried) {
  const __m512d x = wideInputs(t < n ? data[t] : 0.0f, s.f[kWideStep - 1]);
  const __m512d y = wideOutputs(s, x);
  const __m256 f = roundWide(y);
  rotateWide(s, f);
  const auto valid = static_cast<__mmask8>((carried ? 0xFFu : wideLanesStarted(t)) & wideLanesUnfinished(t - n));
  s.x2 = _mm512_mask_mov_pd(s.x2, valid, s.x1);
  s.x1 = _mm512_mask_mov_pd(s.x1, valid, x);
  s.y2 = _mm512_mask_mov_pd(s.y2, valid, s.y1);
  s.y1 = _mm512_mask_mov_pd(s.y1, valid, y);
  if (t >= kWideLag && t - kWideLag < n) _mm_store_ss(data + t - kWideLag, _mm256_castps256_ps128(f));
}

// Eight sections over both channels' n float frames in place; `rows` and `states` point at the
// first group's left channel (the second group is two entries further on). The block's first steps
// find sections 1 to 7 without a frame of the block yet. With `carry` holding the registers as they
// stood after the last block's last frame went into section 0 (`carried`), those steps run every
// lane again over the last block's final frames, from the same states and the same inputs, so that
// each section comes to the block's first frame with the state it had at the last block's end, and
// no lane waits; their results are that block's, already written. Without, the lanes that have no
// frame stand still. `carry`, where given, is left as the registers stood after this block's last
// frame went in, and true is returned when it can carry the next block: when this one came carried
// or was long enough for every section to reach it.
TIERBAND_WIDE_TARGET bool runWideLanes(const LaneRows* rows, LaneState* states, LaneCarry* carry, bool carried,
                                       float* left, float* right, std::int32_t n) {
  WideLanes l, r;
  loadWideRows(l, rows);
  loadWideRows(r, rows + 1);
  std::int32_t t = 0;
  if (carried) {
    loadCarry(l, carry[0]);
    loadCarry(r, carry[1]);
    for (; t < kWideLag && t < n; ++t) {
      wideStep<false>(l, left[t], left, t);
      wideStep<false>(r, right[t], right, t);
    }
  } else {
    loadWide(l, states);
    loadWide(r, states + 1);
    for (; t < kWideLag; ++t) {
      wideEdgeStep(l, left, t, n, false);
      wideEdgeStep(r, right, t, n, false);
    }
  }
  for (; t < n; ++t) {
    wideStep<true>(l, left[t], left, t);
    wideStep<true>(r, right[t], right, t);
  }
  const bool carries = carry != nullptr && (carried || n >= kWideLag);
  if (carries) {
    storeCarry(l, carry[0]);
    storeCarry(r, carry[1]);
    // The sections finish the block as they would the next block's start: the states are left in
    // the carry (finishWideCarry works them out where they are needed).
    for (; t < kWideLag; ++t) {
      wideStep<false>(l, 0.0f, left, t);
      wideStep<false>(r, 0.0f, right, t);
    }
    for (; t < n + kWideLag; ++t) {
      wideStep<true>(l, 0.0f, left, t);
      wideStep<true>(r, 0.0f, right, t);
    }
    return true;
  }
  for (; t < n + kWideLag; ++t) {
    wideEdgeStep(l, left, t, n, carried);
    wideEdgeStep(r, right, t, n, carried);
  }
  storeWide(l, states);
  storeWide(r, states + 1);
  return false;
}

// The states at the end of the block that left `carry`: the carried block's last steps again, each
// section standing still once it has finished the block, over frames of no one's.
TIERBAND_WIDE_TARGET void finishWideCarry(const LaneRows* rows, LaneState* states, const LaneCarry* carry) {
  WideLanes l, r;
  loadWideRows(l, rows);
  loadWideRows(r, rows + 1);
  loadCarry(l, carry[0]);
  loadCarry(r, carry[1]);
  float scratch[2][kWideLag];
  for (std::int32_t t = kWideLag; t < 2 * kWideLag; ++t) {
    wideEdgeStep(l, scratch[0], t, kWideLag, true);
    wideEdgeStep(r, scratch[1], t, kWideLag, true);
  }
  storeWide(l, states);
  storeWide(r, states + 1);
}

// A channel's float frames into the lanes' double buffer (exact) and back (each rounded to float
// as a cast rounds it), four at a time.
__attribute__((target("avx2,fma"))) void widenLaneFrames(const float* from, double* to, std::int32_t n) {
  std::int32_t k = 0;
  for (; k + 4 <= n; k += 4) _mm256_store_pd(to + k, _mm256_cvtps_pd(_mm_loadu_ps(from + k)));
  for (; k < n; ++k) to[k] = from[k];
}

__attribute__((target("avx2,fma"))) void narrowLaneFrames(const double* from, float* to, std::int32_t n) {
  std::int32_t k = 0;
  for (; k + 4 <= n; k += 4) _mm_storeu_ps(to + k, _mm256_cvtpd_ps(_mm256_load_pd(from + k)));
  for (; k < n; ++k) to[k] = static_cast<float>(from[k]);
}

// The 2x interpolator's even outputs in single precision, four frames at a time: the 32 even
// taps are symmetric, so each multiplies the sum of its two frames.
#else
bool laneKernelAvailable() { return false; }
#endif

}  // namespace

// --- filter bank --------------------------------------------------------------------------------------

void FilterBank::clear() {
  running_.fill(0);
  designed_.fill(0);
  for (auto& f : sections_) f.fill(BiquadSection::identity());
  for (auto& f : states_) f.fill(State{});
  keyValid_.fill(false);
  activeCount_ = 0;
  fresh_ = true;
  flatDirty_ = true;
  cascadeCount_ = 0;
  laneGroups_ = 0;
  for (auto& g : laneStates_) g.fill(LaneState{});
  laneCarried_ = false;
  readValid_ = false;
}

bool FilterBank::needsSwap(const std::array<FilterSectionDspModel, kSections>& filters) const {
  if (fresh_) return false;
  for (int i = 0; i < kSections; ++i) {
    const FilterSectionDspModel& f = filters[static_cast<std::size_t>(i)];
    const int runs = running_[static_cast<std::size_t>(i)];
    if (!isOn(f)) {
      if (runs > 0) return true;
      continue;
    }
    if (runs == 0) return true;
    const Key& k = keys_[static_cast<std::size_t>(i)];
    if (k.order != filterOrder(f.intValue(RollOff)) ||
        k.type != static_cast<std::int32_t>(designerType(f.intValue(Type))) || k.stereo != f.intValue(StereoParameter))
      return true;
  }
  return false;
}

FilterBank::Reading FilterBank::readingOf(const FilterSectionDspModel& f) {
  return Reading{isOn(f) ? 1 : 0,          f.intValue(Type),  f.intValue(RollOff), f.intValue(StereoParameter),
                 f.value(Cutoff), f.value(Q), f.value(SectionGain)};
}

void FilterBank::read(const std::array<FilterSectionDspModel, kSections>& filters, std::array<Reading, kSections>& out) {
  for (int i = 0; i < kSections; ++i) out[static_cast<std::size_t>(i)] = readingOf(filters[static_cast<std::size_t>(i)]);
}

bool FilterBank::readsAsDesigned(const std::array<FilterSectionDspModel, kSections>& filters, float mix,
                                 float sampleRate, float factor) const {
  if (!readValid_ || std::memcmp(&mix, &readMix_, sizeof mix) != 0 ||
      std::memcmp(&sampleRate, &readRate_, sizeof sampleRate) != 0 || std::memcmp(&factor, &readFactor_, sizeof factor) != 0)
    return false;
  // Filter by filter, stopping at the first that reads otherwise. A filter that is off and was off
  // designs nothing whatever its other values read.
  for (int i = 0; i < kSections; ++i) {
    const FilterSectionDspModel& f = filters[static_cast<std::size_t>(i)];
    const Reading& was = readings_[static_cast<std::size_t>(i)];
    const std::int32_t on = isOn(f) ? 1 : 0;
    if (on != was.on) return false;
    if (on == 0) continue;
    // Field by field, the floats bit for bit: the same test as comparing the whole reading, without
    // building one to compare.
    if (f.intValue(Type) != was.type || f.intValue(RollOff) != was.rollOff ||
        f.intValue(StereoParameter) != was.stereo || !tierbandSameBits(f.value(Cutoff), was.cutoff) ||
        !tierbandSameBits(f.value(Q), was.q) || !tierbandSameBits(f.value(SectionGain), was.gain))
      return false;
  }
  return true;
}

void FilterBank::design(const std::array<FilterSectionDspModel, kSections>& filters, float mix, float sampleRate,
                        float factor) {
  fresh_ = false;
  // A block without a change in the model designs nothing: the designs and the layout stand.
  std::array<Reading, kSections> readings;
  read(filters, readings);
  if (readValid_ && std::memcmp(readings.data(), readings_.data(), sizeof(readings)) == 0 &&
      std::memcmp(&mix, &readMix_, sizeof mix) == 0 && std::memcmp(&sampleRate, &readRate_, sizeof sampleRate) == 0 &&
      std::memcmp(&factor, &readFactor_, sizeof factor) == 0) {
    if (flatDirty_) flatten();
    return;
  }
  readings_ = readings;
  readMix_ = mix;
  readRate_ = sampleRate;
  readFactor_ = factor;
  readValid_ = true;
  const std::array<int, kSections> wasRunning = running_;
  const int wasActive = activeCount_;
  activeCount_ = 0;
  for (int i = 0; i < kSections; ++i) {
    const auto fi = static_cast<std::size_t>(i);
    const FilterSectionDspModel& f = filters[fi];
    if (!isOn(f)) {
      running_[fi] = 0;
      continue;
    }
    const std::int32_t type = f.intValue(Type);
    Key key{};
    key.type = static_cast<std::int32_t>(designerType(type));
    key.rate = sampleRate;
    key.cutoff = std::clamp(f.value(Cutoff) * factor, 20.0f, 20480.0f);
    key.q = filterQ(type, f.value(Q));
    key.gain = f.value(SectionGain) * mix;
    key.order = filterOrder(f.intValue(RollOff));
    key.stereo = f.intValue(StereoParameter);
    // Bit for bit: a NaN gain or cutoff must not make every block design again.
    if (!keyValid_[fi] || std::memcmp(&key, &keys_[fi], sizeof(Key)) != 0) {
      designed_[fi] = designFilterSections(static_cast<BiquadType>(key.type), key.order, sections_[fi], key.rate,
                                           key.cutoff, key.q, key.gain);
      keys_[fi] = key;
      keyValid_[fi] = true;
      flatDirty_ = true;
    }
    running_[fi] = std::clamp(designed_[fi], 0, kMaxSectionsPerFilter);
    active_[static_cast<std::size_t>(activeCount_++)] = i;
  }
  if (running_ != wasRunning || activeCount_ != wasActive) flatDirty_ = true;
  if (flatDirty_) flatten();
}

void FilterBank::storeLaneStates() {
#if defined(TIERBAND_LANE_KERNEL)
  if (laneCarried_)
    for (int pair = 0; pair < kMaxCarriedPairs && 2 * pair + 2 <= laneGroups_; ++pair)
      finishWideCarry(laneRows_[static_cast<std::size_t>(2 * pair)].data(),
                      laneStates_[static_cast<std::size_t>(2 * pair)].data(), laneCarry_[static_cast<std::size_t>(pair)].data());
  laneCarried_ = false;
#endif
  for (int at = 0; at < cascadeCount_ && at < 4 * laneGroups_; ++at) {
    const std::uint16_t where = cascadeStates_[static_cast<std::size_t>(at)];
    State& to = states_[where / kMaxSectionsPerFilter][where % kMaxSectionsPerFilter];
    const int lane = at % 4;
    for (int c = 0; c < 2; ++c) {
      const LaneState& z = laneStates_[static_cast<std::size_t>(at / 4)][static_cast<std::size_t>(c)];
      to.x1[c] = z.x1[lane];
      to.x2[c] = z.x2[lane];
      to.y1[c] = z.y1[lane];
      to.y2[c] = z.y2[lane];
    }
  }
}

void FilterBank::loadLaneStates() {
  for (int g = 0; g < laneGroups_; ++g)
    for (int c = 0; c < 2; ++c) {
      LaneState& z = laneStates_[static_cast<std::size_t>(g)][static_cast<std::size_t>(c)];
      for (int lane = 0; lane < 4; ++lane) {
        const int at = 4 * g + lane;
        const State* from = nullptr;
        if (at < cascadeCount_) {
          const std::uint16_t where = cascadeStates_[static_cast<std::size_t>(at)];
          from = &states_[where / kMaxSectionsPerFilter][where % kMaxSectionsPerFilter];
        }
        z.x1[lane] = from != nullptr ? from->x1[c] : 0.0;
        z.x2[lane] = from != nullptr ? from->x2[c] : 0.0;
        z.y1[lane] = from != nullptr ? from->y1[c] : 0.0;
        z.y2[lane] = from != nullptr ? from->y2[c] : 0.0;
      }
    }
}

void FilterBank::flatten() {
  const bool lanes = laneKernelAvailable();
  if (lanes) storeLaneStates();
  cascadeCount_ = 0;
  for (int a = 0; a < activeCount_; ++a) {
    const auto fi = static_cast<std::size_t>(active_[static_cast<std::size_t>(a)]);
    // "A" filters the first channel only, "B" the second.
    const std::int32_t stereo = keys_[fi].stereo;
    const std::uint8_t channels = stereo == FilterSectionConstants::Stereo ? 3 : stereo == 1 ? 1 : stereo == 2 ? 2 : 0;
    if (channels == 0) continue;
    for (int s = 0; s < running_[fi]; ++s) {
      const BiquadSection& c = sections_[fi][static_cast<std::size_t>(s)];
      const auto at = static_cast<std::size_t>(cascadeCount_++);
      cascade_[at] = graphiceq::StereoBiquad{{c.b0, c.b0}, {c.b1, c.b1}, {c.b2, c.b2}, {c.a1, c.a1}, {c.a2, c.a2}};
      cascadeStates_[at] = static_cast<std::uint16_t>(fi * kMaxSectionsPerFilter + static_cast<std::size_t>(s));
      cascadeChannels_[at] = channels;
    }
  }
  laneGroups_ = (cascadeCount_ + 3) / 4;
  for (int g = 0; g < laneGroups_; ++g)
    for (int c = 0; c < 2; ++c) {
      LaneRows& rows = laneRows_[static_cast<std::size_t>(g)][static_cast<std::size_t>(c)];
      for (int lane = 0; lane < 4; ++lane) {
        const int at = 4 * g + lane;
        const bool filters = at < cascadeCount_ && (cascadeChannels_[static_cast<std::size_t>(at)] & (1 << c)) != 0;
        const graphiceq::StereoBiquad& q = cascade_[static_cast<std::size_t>(filters ? at : 0)];
        rows.b0[lane] = filters ? q.b0[c] : 1.0;
        rows.b1[lane] = filters ? q.b1[c] : 0.0;
        rows.b2[lane] = filters ? q.b2[c] : 0.0;
        rows.a1[lane] = filters ? q.a1[c] : 0.0;
        rows.a2[lane] = filters ? q.a2[c] : 0.0;
      }
    }
  if (lanes) loadLaneStates();
  // The carried registers ran the old coefficients: the next block starts from the states.
  laneCarried_ = false;
  flatDirty_ = false;
}

void FilterBank::process(float* left, float* right, std::int32_t count) {
  if (flatDirty_) flatten();
#if defined(TIERBAND_LANE_KERNEL)
  // Four sections of one channel run side by side as a wavefront, each storing its result as a
  // float frame for the next, as the portable cascade does; both channels' recurrences overlap.
  if (laneKernelAvailable() && cascadeCount_ > 0 && count > 0) {
    const std::int32_t n = std::min<std::int32_t>(count, kMaxWorkFrames);
    int g = 0;
    // Eight sections per channel in flight, on the float frames in place, where the registers hold
    // eight lanes; the groups left over (or all, where they hold four) four at a time on the frames
    // widened to double.
    if (wideLanesAvailable()) {
      bool carries = false;
      for (int pair = 0; g + 2 <= laneGroups_; g += 2, ++pair) {
        LaneCarry* carry = pair < kMaxCarriedPairs ? laneCarry_[static_cast<std::size_t>(pair)].data() : nullptr;
        carries = runWideLanes(laneRows_[static_cast<std::size_t>(g)].data(),
                               laneStates_[static_cast<std::size_t>(g)].data(), carry, laneCarried_ && carry != nullptr,
                               left, right, n) ||
                  carries;
      }
      laneCarried_ = carries;
    }
    if (g < laneGroups_) {
      alignas(32) double signal[2][kMaxWorkFrames];
      widenLaneFrames(left, signal[0], n);
      widenLaneFrames(right, signal[1], n);
      for (; g < laneGroups_; ++g)
        runLanes(laneRows_[static_cast<std::size_t>(g)].data(), laneStates_[static_cast<std::size_t>(g)].data(),
                 signal[0], signal[1], n);
      narrowLaneFrames(signal[0], left, n);
      narrowLaneFrames(signal[1], right, n);
    }
    return;
  }
#endif
  std::array<State*, kMaxCascade> states;
  for (int i = 0; i < cascadeCount_; ++i) {
    const std::uint16_t at = cascadeStates_[static_cast<std::size_t>(i)];
    states[static_cast<std::size_t>(i)] = &states_[at / kMaxSectionsPerFilter][at % kMaxSectionsPerFilter];
  }
  graphiceq::runStereoCascade(cascade_.data(), states.data(), cascadeCount_, left, right, count,
                              cascadeChannels_.data());
}

// --- voice -------------------------------------------------------------------------------------------

namespace {

// One stereo-mode matrix on every frame, as the matrix's own pass computes each frame; the plain
// left/right matrix leaves the frames as they are.
void applyMatrix(const StereoModeMatrix::Matrix& m, float* left, float* right, std::int32_t n) {
  if (m == StereoModeMatrix::Matrix{1.0f, 0.0f, 0.0f, 1.0f}) return;
  std::int32_t i = 0;
#if defined(__SSE2__)
  const __m128 m0 = _mm_set1_ps(m[0]), m1 = _mm_set1_ps(m[1]), m2 = _mm_set1_ps(m[2]), m3 = _mm_set1_ps(m[3]);
  for (; i + 4 <= n; i += 4) {
    const __m128 l = _mm_loadu_ps(left + i), r = _mm_loadu_ps(right + i);
    _mm_storeu_ps(left + i, _mm_add_ps(_mm_mul_ps(m0, l), _mm_mul_ps(m1, r)));
    _mm_storeu_ps(right + i, _mm_add_ps(_mm_mul_ps(m2, l), _mm_mul_ps(m3, r)));
  }
#endif
  for (; i < n; ++i) {
    const float l = left[i], r = right[i];
    left[i] = m[0] * l + m[1] * r;
    right[i] = m[2] * l + m[3] * r;
  }
}

}  // namespace

EqualizerDsp::EqualizerDsp(EqualizerMasterDsp* master) : master_(master) { resetState(); }

void EqualizerDsp::setSampleRate(float rate) {
  // The banks keep their sections: the rate is part of every design key.
  rate_ = rate;
  meters_.setSampleRate(rate);
}

void EqualizerDsp::resetState() {
  current_ = 0;
  fading_ = false;
  settled_ = false;
  elapsed_ = 0.0;
  fadeFirst_ = true;
  fadeAmount_ = 0.0;
  banks_[0].clear();
  banks_[1].clear();
  matrix_.reset();
  matrixAmount_ = std::numeric_limits<float>::quiet_NaN();
  const EqualizerDspModel* m = model();
  stereoPosition_ = m != nullptr && m->ownInt(EqModeParameter) == EqualizerConstants::MidSide ? 1.0f : 0.0f;
  std::fill(std::begin(history_), std::end(history_), 0.0f);
  meters_.reset();
  gain_.reset();
}

void EqualizerDsp::runFilters(float* const frames[2], std::int32_t n, std::int32_t count, float mix, float rate,
                              float factor) {
  EqualizerDspModel* m = model();
  FilterBank& cur = banks_[static_cast<std::size_t>(current_)];
  // Nothing moved since the last block, which ran this bank alone: its structure still matches
  // the model (the section counts follow from type and order alone), so there is nothing to swap
  // and nothing to design.
  if (settled_ && !fading_ && cur.readsAsDesigned(m->sections, mix, rate, factor)) {
    cur.process(frames[0], frames[1], count);
    return;
  }
  settled_ = false;
  if (cur.needsSwap(m->sections)) {
    if (!fading_) {
      current_ ^= 1;
      fading_ = true;
      elapsed_ = 0.0;
      fadeAmount_ = 0.0;
      fadeFirst_ = false;
      banks_[static_cast<std::size_t>(current_)].design(m->sections, mix, rate, factor);
    }
  } else {
    cur.design(m->sections, mix, rate, factor);
    if (!fading_) {
      settled_ = true;
      cur.process(frames[0], frames[1], count);
      return;
    }
  }

  // Fade from the old bank to the new one over 0.1 s.
  FilterBank& fresh = banks_[static_cast<std::size_t>(current_)];
  FilterBank& old = banks_[static_cast<std::size_t>(current_ ^ 1)];
  elapsed_ += static_cast<double>(n) / static_cast<double>(rate_);
  const double a = std::clamp(10.0 * elapsed_, 0.0, 1.0);
  std::copy(frames[0], frames[0] + count, fade_[0]);
  std::copy(frames[1], frames[1] + count, fade_[1]);
  fresh.process(fade_[0], fade_[1], count);
  old.process(frames[0], frames[1], count);
  const double previous = fadeAmount_;
  const double step = std::abs(a - previous) < 1e-15 ? 0.0 : (a - previous) / static_cast<double>(count);
  const double base = step == 0.0 ? a : previous;
  for (std::int32_t k = 0; k < count; ++k) {
    const double r = base + static_cast<double>(k) * step;
    for (int c = 0; c < 2; ++c)
      frames[c][k] = static_cast<float>(frames[c][k] + (static_cast<double>(fade_[c][k]) - frames[c][k]) * r);
  }
  fadeAmount_ = a;
  if (10.0 * elapsed_ > 1.0) {
    fading_ = false;
    old.clear();
  }
}

// The 2x interpolator: even outputs from the 32 even taps, summed in tap order in double
// precision; odd outputs from the centre tap alone, as the other odd taps sit at the zeros of the
// sinc. Two frames at a time in the two lane pairs, each lane summing in the same order as one
// frame alone would. No path sums in single precision or with fused operations: the bits are
// those of the double sum on every CPU.
void EqualizerDsp::interpolate(const float* left, const float* right, std::int32_t n) {
  constexpr int kPast = kHalfBandHistory;
  float* h = history_;
  for (std::int32_t i = 0; i < n; ++i) {
    h[2 * (kPast + i)] = 2.0f * left[i];
    h[2 * (kPast + i) + 1] = 2.0f * right[i];
  }
  const auto& taps = halfBand().taps;
  const double centre = taps[31];
  std::int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 2 <= n; i += 2) {
    __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd();
    for (int j = 0; j < 32; ++j) {
      const __m128 frames = _mm_loadu_ps(h + 2 * (kPast + i - j));  // frames i - j and i + 1 - j
      const __m128d even = _mm_set1_pd(taps[static_cast<std::size_t>(2 * j)]);
      a = _mm_add_pd(a, _mm_mul_pd(even, _mm_cvtps_pd(frames)));
      b = _mm_add_pd(b, _mm_mul_pd(even, _mm_cvtps_pd(_mm_movehl_ps(frames, frames))));
    }
    const __m128 fa = _mm_cvtpd_ps(a), fb = _mm_cvtpd_ps(b);
    work_[0][2 * i] = _mm_cvtss_f32(fa);
    work_[1][2 * i] = _mm_cvtss_f32(_mm_shuffle_ps(fa, fa, 1));
    work_[0][2 * i + 2] = _mm_cvtss_f32(fb);
    work_[1][2 * i + 2] = _mm_cvtss_f32(_mm_shuffle_ps(fb, fb, 1));
    for (int c = 0; c < 2; ++c) {
      work_[c][2 * i + 1] = static_cast<float>(centre * h[2 * (kPast + i - 15) + c]);
      work_[c][2 * i + 3] = static_cast<float>(centre * h[2 * (kPast + i + 1 - 15) + c]);
    }
  }
#endif
  for (; i < n; ++i)
    for (int c = 0; c < 2; ++c) {
      double even = 0.0;
      for (int j = 0; j < 32; ++j) even += taps[static_cast<std::size_t>(2 * j)] * h[2 * (kPast + i - j) + c];
      work_[c][2 * i] = static_cast<float>(even);
      work_[c][2 * i + 1] = static_cast<float>(centre * h[2 * (kPast + i - 15) + c]);
    }
  std::memmove(h, h + 2 * n, sizeof(float) * 2 * kPast);
}

void EqualizerDsp::publishMeters() {
  if (EqualizerDspModel* m = model()) meters_.publish(*m, CurrentMsLeft);
}

void EqualizerDsp::writeReference(const ProcessContext& context, std::int32_t n, bool midSide) {
  EqualizerDspModel* m = model();
  if (m == nullptr || !context.publish) return;
  const boost::shared_ptr<graphiceq::FrameStream>& stream = m->streams.reference;
  if (!stream || m->reference.getParameter(0).value.asInt() != 1) return;
  std::array<graphiceq::float2, kMaxBlock> frames;
  graphiceq::referenceFrames(context, n, midSide, frames.data());
  stream->push(frames.data(), n);
}

void EqualizerDsp::processAudio(ProcessContext& context) {
  EqualizerDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = std::min(context.frames, kMaxBlock);
  if (n <= 0) return;

  const bool oversampling = m->ownInt(PerformOversampling) != 0;
  const std::int32_t count = oversampling ? 2 * n : n;
  const float workRate = oversampling ? 2.0f * rate_ : rate_;
  // Without oversampling the block is worked where it is, unless its channels share frames.
  float* const left = context.main.left;
  float* const right = context.main.right;
  const auto apart = [n](const float* a, const float* b) {
    return std::less<>{}(a + (n - 1), b) || std::less<>{}(b + (n - 1), a);
  };
  const bool inPlace = !oversampling && apart(left, right);
  float* const work[2] = {inPlace ? left : work_[0], inPlace ? right : work_[1]};
  if (oversampling) {
    interpolate(left, right, n);
  } else if (!inPlace) {
    std::copy(left, left + n, work_[0]);
    std::copy(right, right + n, work_[1]);
  }

  const bool midSide = m->ownInt(EqModeParameter) == EqualizerConstants::MidSide;
  const float delta = static_cast<float>(n) / (0.1f * rate_);
  stereoPosition_ = std::clamp(stereoPosition_ + (midSide ? delta : -delta), 0.0f, 1.0f);
  const float x = stereoPosition_;
  const float amount = x * x * (3.0f - 2.0f * x);
  // The matrix ramps only when the amount changes; a block with the amount of the last call
  // gives every frame that amount's matrix, so such blocks apply it here without the ramp.
  const bool steadyMatrix = amount == matrixAmount_;
  if (steadyMatrix)
    applyMatrix(StereoModeMatrix::encodeMatrix(amount), work[0], work[1], count);
  else
    matrix_.encodePair(work, count, amount);

  const float mix = m->ownFloat(Mix);
  runFilters(work, n, count, mix, workRate, cutoffFactor(m->ownFloat(Offset)));
  // The linear gain is worked out again only when "Gain" or "Mix" moved.
  const double gainDb = static_cast<double>(m->ownFloat(Gain)) * 0.05 * static_cast<double>(mix);
  if (std::memcmp(&gainDb, &gainDb_, sizeof gainDb) != 0) {
    gainDb_ = gainDb;
    linearGain_ = std::pow(10.0, gainDb);
  }
  gain_.apply(work[0], work[1], count, linearGain_);

  const std::int32_t stride = oversampling ? 2 : 1;
  const std::int32_t first = oversampling ? 1 : 0;
  if (master_ != nullptr) master_->addAnalysisFrames(work[0] + first, work[1] + first, n, stride);
  // Without oversampling every work frame is kept, where it is.
  float* const picked[2] = {oversampling ? out_[0] : work[0], oversampling ? out_[1] : work[1]};
  if (oversampling)
    for (std::int32_t i = 0; i < n; ++i) {
      out_[0][i] = work_[0][first + stride * i];
      out_[1][i] = work_[1][first + stride * i];
    }
  // Decoded after the odd frames are picked: the matrix is per frame, and its ramp over n frames
  // reaches at frame i the value a ramp over 2n reaches at frame 2i + 1, so only the work differs.
  if (steadyMatrix)
    applyMatrix(StereoModeMatrix::decodeMatrix(amount), picked[0], picked[1], n);
  else
    matrix_.decodePair(picked, n, amount);
  matrixAmount_ = amount;
  if (!inPlace) {
    std::copy(picked[0], picked[0] + n, left);
    std::copy(picked[1], picked[1] + n, right);
  }

  meters_.update(picked[0], picked[1], n);
  publishMeters();
  if (master_ != nullptr) master_->addLevelSamples(picked[0], picked[1], n);
  writeReference(context, n, midSide);
}

void EqualizerDsp::processSilent(ProcessContext& context) {
  EqualizerDspModel* m = model();
  const std::int32_t n = std::min(context.frames, kMaxBlock);
  if (n <= 0) return;
  meters_.decay(n);
  publishMeters();
  if (m != nullptr) writeReference(context, n, m->ownInt(EqModeParameter) == EqualizerConstants::MidSide);
}

}  // namespace corvessa::equalizer
