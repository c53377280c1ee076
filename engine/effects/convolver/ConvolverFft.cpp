/*
 * Computes in-place complex FFTs of M = 2^order points over separate real and imaginary arrays,
 * cut into small units of work so that one transform can be spread over many calls. The forward
 * transform permutes into bit-reversed order and then runs butterfly stages of growing block
 * length; the inverse runs shrinking stages, scales by 1/M and permutes last. Both take a
 * cumulative unit target and an FftProgress, and return the progress to hand back with the same
 * arrays next time. prepare must run first: it fills the sizes, twiddle pointers and unit totals
 * that the transforms and the fraction-to-target conversions read.
 */
#include "ConvolverFft.h"

#include <corvessa/dsp/FftTables.h>
#include <corvessa/runtime/Services.h>

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace corvessa::convolver {

namespace {

// Swaps neighbouring bits, then pairs, nibbles, bytes and halves, which reverses all 32 bits; the
// final shift brings the wanted `bits` back down. For v = 4 and bits = 6, 000100 becomes 001000,
// so the result is 8. `bits` must be 1 to 32, since a shift by 32 is undefined.
std::uint32_t reverseBits(std::uint32_t v, int bits) {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  v = (v >> 16) | (v << 16);
  return v >> (32 - bits);
}

// 4 x 4 transposes of float rows.
inline void transpose(__m128& a, __m128& b, __m128& c, __m128& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

// One unit of the bit-reversal permutation: the 4 x 4 blocks at u and at its reversed index r
// (rows M/4 apart in the order 0, M/2, M/4, 3M/4) are exchanged and transposed.
void permuteUnit(float* x, std::int32_t m, int order, std::int32_t u) {
  // u is a multiple of 4 below M/4, so its two lowest and two highest bits are zero. The same then
  // holds for r, which makes it the start of a block as well. The transpose takes care of the
  // remaining bits: it swaps the column (low two bits) with the row (high two bits).
  const std::int32_t r = static_cast<std::int32_t>(reverseBits(static_cast<std::uint32_t>(u), order));
  // Such a unit does no work but still counts, which keeps the number of units at M/16 whatever
  // the pairing. With M = 64 the units start at 0, 4, 8 and 12: 4 exchanges with 8, the unit at 8
  // returns here, and 0 and 12 are their own partners.
  if (u > r) return;  // handled at r
  const std::int32_t h = m / 2, q = m / 4;
  float* a = x + u;
  __m128 a0 = _mm_loadu_ps(a), a1 = _mm_loadu_ps(a + h), a2 = _mm_loadu_ps(a + q), a3 = _mm_loadu_ps(a + h + q);
  transpose(a0, a1, a2, a3);
  if (u == r) {
    _mm_storeu_ps(a, a0);
    _mm_storeu_ps(a + h, a1);
    _mm_storeu_ps(a + q, a2);
    _mm_storeu_ps(a + h + q, a3);
    return;
  }
  // Both blocks are fully loaded before either is written, because each one's result overwrites
  // the other's source.
  float* b = x + r;
  __m128 b0 = _mm_loadu_ps(b), b1 = _mm_loadu_ps(b + h), b2 = _mm_loadu_ps(b + q), b3 = _mm_loadu_ps(b + h + q);
  transpose(b0, b1, b2, b3);
  _mm_storeu_ps(b, a0);
  _mm_storeu_ps(b + h, a1);
  _mm_storeu_ps(b + q, a2);
  _mm_storeu_ps(b + h + q, a3);
  _mm_storeu_ps(a, b0);
  _mm_storeu_ps(a + h, b1);
  _mm_storeu_ps(a + q, b2);
  _mm_storeu_ps(a + h + q, b3);
}

// Permutation units [first, first + count) of both arrays. The rows of the block at the reversed
// index lie far apart in large transforms; they are fetched a few units ahead so that their
// cache misses overlap.
void permuteUnits(float* re, float* im, std::int32_t m, int order, std::int32_t first, std::int32_t count) {
  constexpr std::int32_t kAhead = 8;
  const std::int32_t h = m / 2, q = m / 4;
  for (std::int32_t v = first; v < first + count; ++v) {
    // The second condition keeps the look-ahead inside the M/16 units of the permutation. It may
    // reach past this call's `count`, which is harmless because a prefetch changes no data.
    if (m >= 4096 && v + kAhead < m / 16) {
      const std::int32_t u = 4 * (v + kAhead);
      const std::int32_t r = static_cast<std::int32_t>(reverseBits(static_cast<std::uint32_t>(u), order));
      // Units with u > r return without touching memory, so fetching their rows would only
      // displace useful cache lines. The rows at u itself are walked in sequence and are not
      // fetched here.
      if (u <= r) {
        for (float* x : {re + r, im + r}) {
          _mm_prefetch(reinterpret_cast<const char*>(x), _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(x + h), _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(x + q), _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(x + h + q), _MM_HINT_T0);
        }
      }
    }
    permuteUnit(re, m, order, 4 * v);
    permuteUnit(im, m, order, 4 * v);
  }
}

// A unit must fit in half a block. A block of 8 has halves of 4 elements, so it gets 4-wide units
// even in wide mode; 16 is the first length whose half holds 8.
std::int32_t unitWidth(bool wide, std::int32_t blockLength) { return wide && blockLength >= 16 ? 8 : 4; }

// One run of `len` butterflies (a multiple of 4) within one group: x and y are the two halves'
// elements, w the twiddles of their offsets. Every element sees the same operations in the same
// order in the 4- and 8-element forms (no fused multiply-adds), so the forms agree bit for bit.
inline void forwardRun4(float* xr, float* xi, float* yr, float* yi, const float* wr, const float* wi, std::int32_t len) {
  // Computes t = w * y, then y = x - t and x = x + t. y is stored first, but all inputs of the
  // step are already in registers, so the update can be done in place.
  for (std::int32_t e = 0; e < len; e += 4) {
    const __m128 cr = _mm_loadu_ps(wr + e), ci = _mm_loadu_ps(wi + e);
    const __m128 br = _mm_loadu_ps(yr + e), bi = _mm_loadu_ps(yi + e);
    const __m128 tr = _mm_sub_ps(_mm_mul_ps(cr, br), _mm_mul_ps(ci, bi));
    const __m128 ti = _mm_add_ps(_mm_mul_ps(cr, bi), _mm_mul_ps(ci, br));
    const __m128 ar = _mm_loadu_ps(xr + e), ai = _mm_loadu_ps(xi + e);
    _mm_storeu_ps(yr + e, _mm_sub_ps(ar, tr));
    _mm_storeu_ps(yi + e, _mm_sub_ps(ai, ti));
    _mm_storeu_ps(xr + e, _mm_add_ps(ar, tr));
    _mm_storeu_ps(xi + e, _mm_add_ps(ai, ti));
  }
}

// Only this function and the others with the same attribute are compiled for AVX, and running them
// on a CPU without it would fault. The callers therefore select them only when avx_ is set. `len`
// must be a multiple of 8, which holds because the 8-wide units come with halves that are
// multiples of 8.
__attribute__((target("avx"))) inline void forwardRun8(float* xr, float* xi, float* yr, float* yi, const float* wr,
                                                const float* wi, std::int32_t len) {
  for (std::int32_t e = 0; e < len; e += 8) {
    const __m256 cr = _mm256_loadu_ps(wr + e), ci = _mm256_loadu_ps(wi + e);
    const __m256 br = _mm256_loadu_ps(yr + e), bi = _mm256_loadu_ps(yi + e);
    const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(cr, br), _mm256_mul_ps(ci, bi));
    const __m256 ti = _mm256_add_ps(_mm256_mul_ps(cr, bi), _mm256_mul_ps(ci, br));
    const __m256 ar = _mm256_loadu_ps(xr + e), ai = _mm256_loadu_ps(xi + e);
    _mm256_storeu_ps(yr + e, _mm256_sub_ps(ar, tr));
    _mm256_storeu_ps(yi + e, _mm256_sub_ps(ai, ti));
    _mm256_storeu_ps(xr + e, _mm256_add_ps(ar, tr));
    _mm256_storeu_ps(xi + e, _mm256_add_ps(ai, ti));
  }
}

// The decimation-in-frequency twin, with the conjugate twiddles.
inline void inverseRun4(float* xr, float* xi, float* yr, float* yi, const float* wr, const float* wi, std::int32_t len) {
  for (std::int32_t e = 0; e < len; e += 4) {
    const __m128 ar = _mm_loadu_ps(xr + e), ai = _mm_loadu_ps(xi + e);
    const __m128 br = _mm_loadu_ps(yr + e), bi = _mm_loadu_ps(yi + e);
    // Here the twiddle is applied after the subtraction: x becomes a + b and y becomes (a - b) *
    // conj(w). This undoes a forward butterfly up to a factor of 2; those factors add up to M over
    // all stages and are removed by the final scaling.
    const __m128 dr = _mm_sub_ps(ar, br), di = _mm_sub_ps(ai, bi);
    const __m128 cr = _mm_loadu_ps(wr + e), ci = _mm_loadu_ps(wi + e);
    _mm_storeu_ps(xr + e, _mm_add_ps(ar, br));
    _mm_storeu_ps(xi + e, _mm_add_ps(ai, bi));
    _mm_storeu_ps(yr + e, _mm_add_ps(_mm_mul_ps(dr, cr), _mm_mul_ps(di, ci)));
    _mm_storeu_ps(yi + e, _mm_sub_ps(_mm_mul_ps(di, cr), _mm_mul_ps(dr, ci)));
  }
}

__attribute__((target("avx"))) inline void inverseRun8(float* xr, float* xi, float* yr, float* yi, const float* wr,
                                                const float* wi, std::int32_t len) {
  for (std::int32_t e = 0; e < len; e += 8) {
    const __m256 ar = _mm256_loadu_ps(xr + e), ai = _mm256_loadu_ps(xi + e);
    const __m256 br = _mm256_loadu_ps(yr + e), bi = _mm256_loadu_ps(yi + e);
    const __m256 dr = _mm256_sub_ps(ar, br), di = _mm256_sub_ps(ai, bi);
    const __m256 cr = _mm256_loadu_ps(wr + e), ci = _mm256_loadu_ps(wi + e);
    _mm256_storeu_ps(xr + e, _mm256_add_ps(ar, br));
    _mm256_storeu_ps(xi + e, _mm256_add_ps(ai, bi));
    _mm256_storeu_ps(yr + e, _mm256_add_ps(_mm256_mul_ps(dr, cr), _mm256_mul_ps(di, ci)));
    _mm256_storeu_ps(yi + e, _mm256_sub_ps(_mm256_mul_ps(di, cr), _mm256_mul_ps(dr, ci)));
  }
}

// `count` units of width w of a butterfly stage of block length L from unit `first`, cut into
// runs that stay within one group. One copy per kind and vector width, so that the runs inline.
#define VELMORA_BUTTERFLY_UNITS(run)                                                                          \
  const std::int32_t half = length / 2;                                                                     \
  const std::int32_t b = first * w;                                                                         \
  std::int32_t g = b / half;                                                                                \
  std::int32_t q = b - g * half;                                                                            \
  for (std::int32_t left = count * w; left > 0; ++g, q = 0) {                                               \
    const std::int32_t len = std::min(left, half - q);                                                      \
    const std::int32_t at = g * length + q;                                                                 \
    run(re + at, im + at, re + at + half, im + at + half, wr + q, wi + q, len);                              \
    left -= len;                                                                                            \
  }

// Units number the upper-leg elements of all groups consecutively, so a range can begin or end in
// the middle of a group. With length 32, w = 4, first = 3 and count = 3, b is 12: the first run
// takes 4 elements at index 12 to finish group 0, the second takes 8 at index 32, the start of
// group 1. The twiddle offset q restarts at 0 with each new group.
void forwardUnits4(float* re, float* im, std::int32_t length, const float* wr, const float* wi, std::int32_t w,
                   std::int32_t first, std::int32_t count) {
  VELMORA_BUTTERFLY_UNITS(forwardRun4)
}

__attribute__((target("avx"))) void forwardUnits8(float* re, float* im, std::int32_t length, const float* wr,
                                                  const float* wi, std::int32_t w, std::int32_t first,
                                                  std::int32_t count) {
  VELMORA_BUTTERFLY_UNITS(forwardRun8)
}

void inverseUnits4(float* re, float* im, std::int32_t length, const float* wr, const float* wi, std::int32_t w,
                   std::int32_t first, std::int32_t count) {
  VELMORA_BUTTERFLY_UNITS(inverseRun4)
}

__attribute__((target("avx"))) void inverseUnits8(float* re, float* im, std::int32_t length, const float* wr,
                                                  const float* wi, std::int32_t w, std::int32_t first,
                                                  std::int32_t count) {
  VELMORA_BUTTERFLY_UNITS(inverseRun8)
}

#undef VELMORA_BUTTERFLY_UNITS

// The forward transform's first two stages for units [first, first + count): x[j..j+3] from
// a = x[j] and c = x[j+2] (the odd elements are the zero upper half, moved there by the
// permutation). Four units at a time are transposed so that the arithmetic runs across units.
void forwardFirstStages(float* re, float* im, std::int32_t first, std::int32_t count) {
  // With odd elements zero, the length-2 stage merely copies a and c to their neighbours, so only
  // the length-4 stage is left to compute: a + c, a - ic, a - c, a + ic. The odd elements are
  // overwritten without entering the arithmetic, so whatever the caller left in the upper half has
  // no effect on the result.
  std::int32_t v = first;
  for (; v + 4 <= first + count; v += 4) {
    float* r = re + 4 * v;
    float* i = im + 4 * v;
    __m128 r0 = _mm_loadu_ps(r), r1 = _mm_loadu_ps(r + 4), r2 = _mm_loadu_ps(r + 8), r3 = _mm_loadu_ps(r + 12);
    __m128 i0 = _mm_loadu_ps(i), i1 = _mm_loadu_ps(i + 4), i2 = _mm_loadu_ps(i + 8), i3 = _mm_loadu_ps(i + 12);
    transpose(r0, r1, r2, r3);  // r0: a of four units, r2: c
    transpose(i0, i1, i2, i3);
    const __m128 ar = r0, cr = r2, ai = i0, ci = i2;
    r0 = _mm_add_ps(ar, cr);
    i0 = _mm_add_ps(ai, ci);
    r1 = _mm_add_ps(ar, ci);  // a - i c
    i1 = _mm_sub_ps(ai, cr);
    r2 = _mm_sub_ps(ar, cr);
    i2 = _mm_sub_ps(ai, ci);
    r3 = _mm_sub_ps(ar, ci);  // a + i c
    i3 = _mm_add_ps(ai, cr);
    transpose(r0, r1, r2, r3);
    transpose(i0, i1, i2, i3);
    _mm_storeu_ps(r, r0);
    _mm_storeu_ps(r + 4, r1);
    _mm_storeu_ps(r + 8, r2);
    _mm_storeu_ps(r + 12, r3);
    _mm_storeu_ps(i, i0);
    _mm_storeu_ps(i + 4, i1);
    _mm_storeu_ps(i + 8, i2);
    _mm_storeu_ps(i + 12, i3);
  }
  // Takes the up to three units left over when the range is not a multiple of four. It does the
  // same operations as the vector loop, so where a caller's target happens to cut the phase does
  // not change the method.
  for (; v < first + count; ++v) {
    const std::int32_t j = 4 * v;
    const float ar = re[j], ai = im[j], cr = re[j + 2], ci = im[j + 2];
    re[j] = ar + cr;
    im[j] = ai + ci;
    re[j + 1] = ar + ci;
    im[j + 1] = ai - cr;
    re[j + 2] = ar - cr;
    im[j + 2] = ai - ci;
    re[j + 3] = ar - ci;
    im[j + 3] = ai + cr;
  }
}

// The inverse transform's last two stages with the 1/M scaling, for units [first, first + count).
void inverseLastStages(float* re, float* im, float scale, std::int32_t first, std::int32_t count) {
  std::int32_t v = first;
  // Scaling here saves a separate pass over the arrays. The four results of a unit are written in
  // bit-reversed order, with the difference of the sums in second place; the permutation that
  // follows puts them right.
  const __m128 s = _mm_set1_ps(scale);
  for (; v + 4 <= first + count; v += 4) {
    float* r = re + 4 * v;
    float* i = im + 4 * v;
    __m128 r0 = _mm_loadu_ps(r), r1 = _mm_loadu_ps(r + 4), r2 = _mm_loadu_ps(r + 8), r3 = _mm_loadu_ps(r + 12);
    __m128 i0 = _mm_loadu_ps(i), i1 = _mm_loadu_ps(i + 4), i2 = _mm_loadu_ps(i + 8), i3 = _mm_loadu_ps(i + 12);
    transpose(r0, r1, r2, r3);
    transpose(i0, i1, i2, i3);
    const __m128 dr = _mm_sub_ps(r0, r2), di = _mm_sub_ps(i0, i2), er = _mm_sub_ps(r1, r3), ei = _mm_sub_ps(i1, i3);
    const __m128 sr02 = _mm_add_ps(r0, r2), sr13 = _mm_add_ps(r1, r3);
    const __m128 si02 = _mm_add_ps(i0, i2), si13 = _mm_add_ps(i1, i3);
    r0 = _mm_mul_ps(s, _mm_add_ps(sr02, sr13));
    i0 = _mm_mul_ps(s, _mm_add_ps(si02, si13));
    r1 = _mm_mul_ps(s, _mm_sub_ps(sr02, sr13));
    i1 = _mm_mul_ps(s, _mm_sub_ps(si02, si13));
    r2 = _mm_mul_ps(s, _mm_sub_ps(dr, ei));  // (x0 - x2) + i (x1 - x3)
    i2 = _mm_mul_ps(s, _mm_add_ps(di, er));
    r3 = _mm_mul_ps(s, _mm_add_ps(dr, ei));  // (x0 - x2) - i (x1 - x3)
    i3 = _mm_mul_ps(s, _mm_sub_ps(di, er));
    transpose(r0, r1, r2, r3);
    transpose(i0, i1, i2, i3);
    _mm_storeu_ps(r, r0);
    _mm_storeu_ps(r + 4, r1);
    _mm_storeu_ps(r + 8, r2);
    _mm_storeu_ps(r + 12, r3);
    _mm_storeu_ps(i, i0);
    _mm_storeu_ps(i + 4, i1);
    _mm_storeu_ps(i + 8, i2);
    _mm_storeu_ps(i + 12, i3);
  }
  // Leftover units, with the sums and differences grouped as in the vector loop.
  for (; v < first + count; ++v) {
    const std::int32_t j = 4 * v;
    const float r0 = re[j], r1 = re[j + 1], r2 = re[j + 2], r3 = re[j + 3];
    const float i0 = im[j], i1 = im[j + 1], i2 = im[j + 2], i3 = im[j + 3];
    const float dr = r0 - r2, di = i0 - i2, er = r1 - r3, ei = i1 - i3;
    re[j] = scale * ((r0 + r2) + (r1 + r3));
    im[j] = scale * ((i0 + i2) + (i1 + i3));
    re[j + 1] = scale * ((r0 + r2) - (r1 + r3));
    im[j + 1] = scale * ((i0 + i2) - (i1 + i3));
    re[j + 2] = scale * (dr - ei);
    im[j + 2] = scale * (di + er);
    re[j + 3] = scale * (dr + ei);
    im[j + 3] = scale * (di - er);
  }
}

// Units left to do in a phase of `total` units, bounded by the target.
std::int32_t budget(const FftProgress& p, std::int32_t target, std::int32_t total) {
  // The subtraction is done in 64 bits so that extreme targets cannot overflow. The transforms
  // call this only while units < target and the phase is unfinished, so the result is at least 1
  // and their loops move forward. With target 100, units 90, offset 10 and total 16, 10 units are
  // allowed but only 6 remain in the phase, so 6 is returned.
  const std::int64_t left = static_cast<std::int64_t>(target) - p.units;
  const std::int32_t inPhase = total - p.offset;
  return left < inPhase ? static_cast<std::int32_t>(left) : inPhase;
}

// offset counts within the current phase and is reset at each phase change, while units runs on
// over the whole transform and is carried across, because targets are compared with it.
void advance(FftProgress& p, std::int32_t done) {
  p.offset += done;
  p.units += done;
}

}  // namespace

// Returns uninitialised memory aligned to 32 bytes, to be released with freeFftArray. The size is
// rounded up to a multiple of 32, as aligned_alloc expects: 9 floats are 36 bytes and become 64. A
// count of 0 still gets 32 bytes, so null can only mean failure, which is thrown.
float* allocateFftArray(std::int32_t count) {
  const std::size_t bytes = (static_cast<std::size_t>(count) * sizeof(float) + 31) & ~std::size_t{31};
  void* p = std::aligned_alloc(32, bytes == 0 ? 32 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<float*>(p);
}

void freeFftArray(float* p) { std::free(p); }

// Adds up the phases without running them: M/16 permutation units, M/4 units for the paired
// stages, and M/2 butterflies divided by the unit width for each remaining stage. For order 4 and
// wide that is 1 + 4 + 2 + 1 = 8; without wide the last stage needs 2 units, giving 9. The sum
// must follow any change to the phases in forward and inverse.
std::int32_t IncrementalFft::unitCount(int order, bool wide) {
  const std::int32_t m = std::int32_t{1} << order;
  std::int32_t units = m / 16 + m / 4;
  for (int s = 2; s < order; ++s) units += (m / 2) / unitWidth(wide, std::int32_t{2} << s);
  return units;
}

namespace {

// Relative costs of the three kinds of unit: a permutation unit, a unit of the combined first (or
// last) two stages, and a butterfly unit (4 or 8 elements alike: the steps are vectors).
constexpr std::int64_t kPermutationWeight = 16;
constexpr std::int64_t kPairStagesWeight = 1;
constexpr std::int64_t kButterflyWeight = 2;

// A phase costs units * weight. unitsAt divides by the weight, so it must not be zero.
struct Phase {
  std::int64_t units;
  std::int64_t weight;
};

// Turns the fraction num/den of the total cost into a cumulative unit count, rounded down, by
// walking the phases in the order they run. For a wide forward transform of order 4 the phases
// cost 1 * 16, 4 * 1 and 3 * 2, 26 in all. At 3/4 the cost is 19: 16 pays for the permutation and
// the other 3 buy 3 paired units, so the result is 4.
std::int32_t unitsAt(const Phase (&phases)[3], std::int64_t num, std::int64_t den) {
  std::int64_t total = 0;
  for (const Phase& p : phases) total += p.units * p.weight;
  // Multiplying before dividing keeps the fraction, so total * num must fit in 64 bits. From num =
  // den on, the full cost is used and the result is every unit.
  std::int64_t cost = num >= den ? total : total * num / den;
  std::int64_t units = 0;
  for (const Phase& p : phases) {
    const std::int64_t phaseCost = p.units * p.weight;
    if (cost <= phaseCost) return static_cast<std::int32_t>(units + cost / p.weight);
    cost -= phaseCost;
    units += p.units;
  }
  return static_cast<std::int32_t>(units);
}

}  // namespace

// Gives a target for forward. The phases must be listed in the order forward runs them, and the
// butterfly units are whatever the measured total leaves after the other two phases.
std::int32_t IncrementalFft::forwardUnitsAt(std::int64_t num, std::int64_t den) const {
  const std::int64_t permutation = size_ / 16, pair = size_ / 4;
  const Phase phases[3] = {{permutation, kPermutationWeight},
                           {pair, kPairStagesWeight},
                           {forwardCost_ - permutation - pair, kButterflyWeight}};
  return unitsAt(phases, num, den);
}

std::int32_t IncrementalFft::inverseUnitsAt(std::int64_t num, std::int64_t den) const {
  const std::int64_t permutation = size_ / 16, pair = size_ / 4;
  // Same weights as the forward case but in reverse order, since the inverse starts with the
  // butterflies and ends with the costly permutation. The same fraction therefore gives different
  // unit counts for the two directions.
  const Phase phases[3] = {{inverseCost_ - permutation - pair, kButterflyWeight},
                           {pair, kPairStagesWeight},
                           {permutation, kPermutationWeight}};
  return unitsAt(phases, num, den);
}

void IncrementalFft::prepare(int order) { prepare(order, getCpuFeatures().avx); }

// `wide` fixes how the work is divided into units, while avx_ only decides which instructions
// carry it out. With wide set on a CPU without AVX the unit counts stay the same, and each
// 8-element unit is done as two 4-element steps.
void IncrementalFft::prepare(int order, bool wide) {
  // Below order 4, M/16 would be 0 and the permutation would be skipped altogether.
  if (order < kMinOrder || order > 30) throw std::out_of_range("transform order outside 4..30");
  order_ = order;
  size_ = std::int32_t{1} << order;
  wide_ = wide;
  avx_ = wide && getCpuFeatures().avx;
  getFftBitReversal(order);
  for (int j = 1; j <= order; ++j) {
    const FftTwiddleTable t = getFftTwiddles(j);
    // Entry j belongs to blocks of length 2^j: forward stage s reads entry s + 1, and inverse
    // stage i reads entry order - i.
    twiddleRe_[j] = t.real;
    twiddleIm_[j] = t.imag;
  }
  // The measurements run real transforms, so they have to come after the size, the flags and the
  // twiddles are set.
  measureForwardCost();
  measureInverseCost();
}

void IncrementalFft::measureForwardCost() {
  float* scratch = allocateFftArray(size_);
  for (std::int32_t i = 0; i < size_; ++i) scratch[i] = 0.0f;
  // Only the unit count matters, and it does not depend on the data, so one zeroed buffer can
  // stand for both the real and the imaginary array.
  forwardCost_ = forward(scratch, scratch, kRunToCompletion, FftProgress{}).units;
  freeFftArray(scratch);
}

void IncrementalFft::measureInverseCost() {
  float* scratch = allocateFftArray(size_);
  for (std::int32_t i = 0; i < size_; ++i) scratch[i] = 0.0f;
  inverseCost_ = inverse(scratch, scratch, kRunToCompletion, FftProgress{}).units;
  freeFftArray(scratch);
}

// `target` counts from the start of the transform, not from this call. For a wide transform of
// order 4, target 3 does the permutation and two paired units; a further call with that progress
// and target 8 finishes it. Between the calls the arrays hold half-transformed data and must be
// left alone. If the target is already reached, p comes back unchanged.
FftProgress IncrementalFft::forward(float* re, float* im, std::int32_t target, FftProgress p) const {
  const std::int32_t m = size_;
  while (!p.complete() && p.units < target) {
    if (p.stage == 0 && p.group == 0) {
      // The bit-reversal permutation, one 4 x 4 block pair per unit.
      const std::int32_t n = budget(p, target, m / 16);
      permuteUnits(re, im, m, order_, p.offset, n);
      advance(p, n);
      // Stage 0 covers two phases, and group tells them apart: 0 while permuting, 1 for the paired
      // stages. The permutation must be complete before the next phase, which relies on the zero
      // half having moved to the odd elements.
      if (p.offset == m / 16) p = {0, 1, 0, p.units};
    } else if (p.stage == 0) {
      // The first two stages at once: the odd elements are zero (the input's upper half).
      const std::int32_t n = budget(p, target, m / 4);
      forwardFirstStages(re, im, p.offset, n);
      advance(p, n);
      if (p.offset == m / 4) p = {order_ > 2 ? 2 : -1, 0, 0, p.units};
    } else {
      const int s = p.stage;
      const std::int32_t length = std::int32_t{2} << s;
      const std::int32_t w = unitWidth(wide_, length);
      // Every stage has M/2 butterflies. A stage has to finish before the next begins, because
      // longer blocks combine the results of shorter ones.
      const std::int32_t total = (m / 2) / w;
      const std::int32_t n = budget(p, target, total);
      (w == 8 && avx_ ? forwardUnits8 : forwardUnits4)(re, im, length, twiddleRe_[s + 1], twiddleIm_[s + 1], w, p.offset,
                                                      n);
      advance(p, n);
      p.group = p.offset * w / length;
      if (p.offset == total) p = {s + 1 < order_ ? s + 1 : -1, 0, 0, p.units};
    }
  }
  return p;
}

// Resumes in the same way as forward, but makes no assumption about zero elements and uses all M
// inputs. Stages 0 to k - 3 halve the block length from M down to 8, stage k - 2 does the last two
// together, and stage k is the permutation; k - 1 does not occur.
FftProgress IncrementalFft::inverse(float* re, float* im, std::int32_t target, FftProgress p) const {
  const std::int32_t m = size_;
  const int k = order_;
  while (!p.complete() && p.units < target) {
    if (p.stage <= k - 3) {
      const int i = p.stage;
      const std::int32_t length = std::int32_t{1} << (k - i);
      const std::int32_t w = unitWidth(wide_, length);
      const std::int32_t total = (m / 2) / w;
      const std::int32_t n = budget(p, target, total);
      (w == 8 && avx_ ? inverseUnits8 : inverseUnits4)(re, im, length, twiddleRe_[k - i], twiddleIm_[k - i], w, p.offset,
                                                      n);
      advance(p, n);
      p.group = p.offset * w / length;
      if (p.offset == total) p = {i + 1, 0, 0, p.units};
    } else if (p.stage == k - 2) {
      // The last two stages with the 1/M scaling.
      const float scale = 1.0f / static_cast<float>(m);
      const std::int32_t n = budget(p, target, m / 4);
      inverseLastStages(re, im, scale, p.offset, n);
      advance(p, n);
      if (p.offset == m / 4) p = {k, 0, 0, p.units};
    } else {
      // The shrinking stages leave the output in bit-reversed order, so the permutation comes last
      // here and the samples are in natural order only once it is finished.
      const std::int32_t n = budget(p, target, m / 16);
      permuteUnits(re, im, m, k, p.offset, n);
      advance(p, n);
      if (p.offset == m / 16) p = {-1, 0, 0, p.units};
    }
  }
  return p;
}

}  // namespace corvessa::convolver
