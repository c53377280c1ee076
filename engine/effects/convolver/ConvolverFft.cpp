#include "ConvolverFft.h"

#include <corvessa/dsp/FftTables.h>
#include <corvessa/runtime/Services.h>

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace corvessa::convolver {

namespace {

std::uint32_t reverseBits(std::uint32_t v, int bits) {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  v = (v >> 16) | (v << 16);
  return v >> (32 - bits);
}

// One unit of the bit-reversal permutation: the 4 x 4 blocks at u and at its reversed index r
// (rows M/4 apart in the order 0, M/2, M/4, 3M/4) are exchanged and transposed.
void permuteUnit(float* x, std::int32_t m, int order, std::int32_t u) {
  const std::int32_t r = static_cast<std::int32_t>(reverseBits(static_cast<std::uint32_t>(u), order));
  if (u > r) return;  // handled at r
  const std::int32_t rows[4] = {0, m / 2, m / 4, 3 * m / 4};
  if (u == r) {
    for (int i = 0; i < 4; ++i)
      for (int c = i + 1; c < 4; ++c) {
        float& a = x[u + c + rows[i]];
        float& b = x[u + i + rows[c]];
        const float t = a;
        a = b;
        b = t;
      }
    return;
  }
  float a[4][4], b[4][4];
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 4; ++c) {
      a[i][c] = x[u + c + rows[i]];
      b[i][c] = x[r + c + rows[i]];
    }
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 4; ++c) {
      x[r + i + rows[c]] = a[i][c];
      x[u + i + rows[c]] = b[i][c];
    }
}

std::int32_t unitWidth(bool wide, std::int32_t blockLength) { return wide && blockLength >= 16 ? 8 : 4; }

// `count` units of a decimation-in-time butterfly stage of block length L from unit `first`.
template <int W>
void forwardButterflies(float* re, float* im, std::int32_t length, const float* wr, const float* wi,
                        std::int32_t first, std::int32_t count) {
  const std::int32_t half = length / 2;
  for (std::int32_t t = first; t < first + count; ++t) {
    const std::int32_t b = t * W;
    const std::int32_t g = b / half;
    const std::int32_t q0 = b - g * half;
    float* xr = re + g * length + q0;
    float* xi = im + g * length + q0;
    float* yr = xr + half;
    float* yi = xi + half;
    for (int e = 0; e < W; ++e) {
      const float cr = wr[q0 + e], ci = wi[q0 + e];
      const float tr = cr * yr[e] - ci * yi[e];
      const float ti = cr * yi[e] + ci * yr[e];
      const float ar = xr[e], ai = xi[e];
      yr[e] = ar - tr;
      yi[e] = ai - ti;
      xr[e] = ar + tr;
      xi[e] = ai + ti;
    }
  }
}

// The decimation-in-frequency twin, with the conjugate twiddles.
template <int W>
void inverseButterflies(float* re, float* im, std::int32_t length, const float* wr, const float* wi,
                        std::int32_t first, std::int32_t count) {
  const std::int32_t half = length / 2;
  for (std::int32_t t = first; t < first + count; ++t) {
    const std::int32_t b = t * W;
    const std::int32_t g = b / half;
    const std::int32_t q0 = b - g * half;
    float* xr = re + g * length + q0;
    float* xi = im + g * length + q0;
    float* yr = xr + half;
    float* yi = xi + half;
    for (int e = 0; e < W; ++e) {
      const float ar = xr[e], ai = xi[e], br = yr[e], bi = yi[e];
      const float dr = ar - br, di = ai - bi;
      const float cr = wr[q0 + e], ci = wi[q0 + e];
      xr[e] = ar + br;
      xi[e] = ai + bi;
      yr[e] = dr * cr + di * ci;
      yi[e] = di * cr - dr * ci;
    }
  }
}

// Units left to do in a phase of `total` units, bounded by the target.
std::int32_t budget(const FftProgress& p, std::int32_t target, std::int32_t total) {
  const std::int64_t left = static_cast<std::int64_t>(target) - p.units;
  const std::int32_t inPhase = total - p.offset;
  return left < inPhase ? static_cast<std::int32_t>(left) : inPhase;
}

void advance(FftProgress& p, std::int32_t done) {
  p.offset += done;
  p.units += done;
}

}  // namespace

float* allocateFftArray(std::int32_t count) {
  const std::size_t bytes = (static_cast<std::size_t>(count) * sizeof(float) + 31) & ~std::size_t{31};
  void* p = std::aligned_alloc(32, bytes == 0 ? 32 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<float*>(p);
}

void freeFftArray(float* p) { std::free(p); }

std::int32_t IncrementalFft::unitCount(int order, bool wide) {
  const std::int32_t m = std::int32_t{1} << order;
  std::int32_t units = m / 16 + m / 4;
  for (int s = 2; s < order; ++s) units += (m / 2) / unitWidth(wide, std::int32_t{2} << s);
  return units;
}

void IncrementalFft::prepare(int order) { prepare(order, getCpuFeatures().avx); }

void IncrementalFft::prepare(int order, bool wide) {
  if (order < kMinOrder || order > 30) throw std::out_of_range("transform order outside 4..30");
  order_ = order;
  size_ = std::int32_t{1} << order;
  wide_ = wide;
  getFftBitReversal(order);
  for (int j = 1; j <= order; ++j) {
    const FftTwiddleTable t = getFftTwiddles(j);
    twiddleRe_[j] = t.real;
    twiddleIm_[j] = t.imag;
  }
  measureForwardCost();
  measureInverseCost();
}

void IncrementalFft::measureForwardCost() {
  float* scratch = allocateFftArray(size_);
  for (std::int32_t i = 0; i < size_; ++i) scratch[i] = 0.0f;
  forwardCost_ = forward(scratch, scratch, kRunToCompletion, FftProgress{}).units;
  freeFftArray(scratch);
}

void IncrementalFft::measureInverseCost() {
  float* scratch = allocateFftArray(size_);
  for (std::int32_t i = 0; i < size_; ++i) scratch[i] = 0.0f;
  inverseCost_ = inverse(scratch, scratch, kRunToCompletion, FftProgress{}).units;
  freeFftArray(scratch);
}

FftProgress IncrementalFft::forward(float* re, float* im, std::int32_t target, FftProgress p) const {
  const std::int32_t m = size_;
  while (!p.complete() && p.units < target) {
    if (p.stage == 0 && p.group == 0) {
      // The bit-reversal permutation, one 4 x 4 block pair per unit.
      const std::int32_t n = budget(p, target, m / 16);
      for (std::int32_t v = p.offset; v < p.offset + n; ++v) {
        permuteUnit(re, m, order_, 4 * v);
        permuteUnit(im, m, order_, 4 * v);
      }
      advance(p, n);
      if (p.offset == m / 16) p = {0, 1, 0, p.units};
    } else if (p.stage == 0) {
      // The first two stages at once: the odd elements are zero (the input's upper half).
      const std::int32_t n = budget(p, target, m / 4);
      for (std::int32_t v = p.offset; v < p.offset + n; ++v) {
        const std::int32_t j = 4 * v;
        const float ar = re[j], ai = im[j], cr = re[j + 2], ci = im[j + 2];
        re[j] = ar + cr;
        im[j] = ai + ci;
        re[j + 1] = ar + ci;  // a - i c
        im[j + 1] = ai - cr;
        re[j + 2] = ar - cr;
        im[j + 2] = ai - ci;
        re[j + 3] = ar - ci;  // a + i c
        im[j + 3] = ai + cr;
      }
      advance(p, n);
      if (p.offset == m / 4) p = {order_ > 2 ? 2 : -1, 0, 0, p.units};
    } else {
      const int s = p.stage;
      const std::int32_t length = std::int32_t{2} << s;
      const std::int32_t w = unitWidth(wide_, length);
      const std::int32_t total = (m / 2) / w;
      const std::int32_t n = budget(p, target, total);
      if (w == 8)
        forwardButterflies<8>(re, im, length, twiddleRe_[s + 1], twiddleIm_[s + 1], p.offset, n);
      else
        forwardButterflies<4>(re, im, length, twiddleRe_[s + 1], twiddleIm_[s + 1], p.offset, n);
      advance(p, n);
      p.group = p.offset * w / length;
      if (p.offset == total) p = {s + 1 < order_ ? s + 1 : -1, 0, 0, p.units};
    }
  }
  return p;
}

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
      if (w == 8)
        inverseButterflies<8>(re, im, length, twiddleRe_[k - i], twiddleIm_[k - i], p.offset, n);
      else
        inverseButterflies<4>(re, im, length, twiddleRe_[k - i], twiddleIm_[k - i], p.offset, n);
      advance(p, n);
      p.group = p.offset * w / length;
      if (p.offset == total) p = {i + 1, 0, 0, p.units};
    } else if (p.stage == k - 2) {
      // The last two stages with the 1/M scaling.
      const float scale = 1.0f / static_cast<float>(m);
      const std::int32_t n = budget(p, target, m / 4);
      for (std::int32_t v = p.offset; v < p.offset + n; ++v) {
        const std::int32_t j = 4 * v;
        const float r0 = re[j], r1 = re[j + 1], r2 = re[j + 2], r3 = re[j + 3];
        const float i0 = im[j], i1 = im[j + 1], i2 = im[j + 2], i3 = im[j + 3];
        const float dr = r0 - r2, di = i0 - i2, er = r1 - r3, ei = i1 - i3;
        re[j] = scale * ((r0 + r2) + (r1 + r3));
        im[j] = scale * ((i0 + i2) + (i1 + i3));
        re[j + 1] = scale * ((r0 + r2) - (r1 + r3));
        im[j + 1] = scale * ((i0 + i2) - (i1 + i3));
        re[j + 2] = scale * (dr - ei);  // (x0 - x2) + i (x1 - x3)
        im[j + 2] = scale * (di + er);
        re[j + 3] = scale * (dr + ei);  // (x0 - x2) - i (x1 - x3)
        im[j + 3] = scale * (di - er);
      }
      advance(p, n);
      if (p.offset == m / 4) p = {k, 0, 0, p.units};
    } else {
      const std::int32_t n = budget(p, target, m / 16);
      for (std::int32_t v = p.offset; v < p.offset + n; ++v) {
        permuteUnit(re, m, k, 4 * v);
        permuteUnit(im, m, k, 4 * v);
      }
      advance(p, n);
      if (p.offset == m / 16) p = {-1, 0, 0, p.units};
    }
  }
  return p;
}

}  // namespace corvessa::convolver
