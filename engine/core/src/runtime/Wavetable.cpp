/*
 * Fills the wavetable frames that lie between two given frames a and b, which themselves stay
 * unchanged. The linear variant blends sample by sample. The spectral one transforms both end
 * frames, blends magnitude and phase of each bin, and transforms back. Both write straight into
 * the caller's table, and the transforms share one set of twiddles built on first use.
 */
#include <corvessa/runtime/Wavetable.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <vector>

namespace corvessa {

namespace {

constexpr std::size_t N = kWavetableFrameSize;
constexpr double kPi = 3.14159265358979323846;

// One set-up for the whole process: bit reversal and twiddles of a 2048-point complex FFT.
struct FftSetup {
  std::array<std::size_t, N> reversed{};
  std::array<std::complex<double>, N / 2> twiddle{};
  FftSetup() {
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < N) ++bits;
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t r = 0;
      // Mirrors the 11 index bits: index 1 maps to 1024 and index 3 to 1536.
      for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      reversed[i] = r;
    }
    for (std::size_t k = 0; k < N / 2; ++k) twiddle[k] = std::polar(1.0, -2.0 * kPi * static_cast<double>(k) / N);
  }
  static const FftSetup& shared() {
    static const FftSetup s;
    return s;
  }
};

// In place over the first n (a power of two up to N) values; every size shares the twiddles of
// the largest one, so every transform length has the same sign convention.
void fft(std::array<std::complex<double>, N>& x, std::size_t n, bool inverse) {
  const FftSetup& s = FftSetup::shared();
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;
  for (std::size_t i = 0; i < n; ++i) {
    // The table is made for 11 bits; shifting the surplus out gives the reversal for a smaller n.
    // For n = 8, index 1 maps to 1024, and 1024 >> 8 is 4.
    const std::size_t r = s.reversed[i] >> (11 - bits);  // N = 2^11
    // Each pair turns up twice in the loop; the comparison swaps it once, otherwise the second
    // swap would undo the first.
    if (i < r) std::swap(x[i], x[r]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    // A butterfly of length 8 takes every 256th twiddle of the 2048-point table.
    const std::size_t step = N / len;
    for (std::size_t i = 0; i < n; i += len)
      for (std::size_t j = 0; j < len / 2; ++j) {
        std::complex<double> w = s.twiddle[j * step];
        // Conjugate twiddles reverse the direction. No division by n takes place, so a forward and
        // an inverse pass together multiply the data by n.
        if (inverse) w = std::conj(w);
        const std::complex<double> u = x[i + j], v = x[i + j + len / 2] * w;
        x[i + j] = u + v;
        x[i + j + len / 2] = u - v;
      }
  }
}

// There must be at least one frame between a and b, and the table must contain frame b completely:
// b = 2 needs 3 * 2048 = 6144 floats. Otherwise the callers leave the table as it is.
bool framesValid(std::span<float> table, int a, int b) {
  return a >= 0 && b > a + 1 && static_cast<std::size_t>(b + 1) * N <= table.size();
}

}  // namespace

namespace detail {

bool isTransformSize(std::size_t n) { return n >= 1 && n <= N && (n & (n - 1)) == 0; }

// Writes n/2 values to re and im each, or one each for n = 1. Another size than a power of two up
// to N writes nothing.
void realForward(const float* in, std::size_t n, float* re, float* im) {
  if (!isTransformSize(n)) return;
  if (n == 1) {
    re[0] = in[0];
    im[0] = 0.0f;
    return;
  }
  std::array<std::complex<double>, N> x;
  for (std::size_t i = 0; i < n; ++i) x[i] = in[i];
  fft(x, n, false);
  re[0] = static_cast<float>(x[0].real());
  // Bins 0 and n/2 of a real signal have no imaginary part, so im[0] is free to carry the real
  // value of bin n/2. realInverse() unpacks it the same way.
  im[0] = static_cast<float>(x[n / 2].real());
  for (std::size_t k = 1; k < n / 2; ++k) {
    re[k] = static_cast<float>(x[k].real());
    im[k] = static_cast<float>(x[k].imag());
  }
}

void realInverse(const float* re, const float* im, std::size_t n, float* out) {
  if (!isTransformSize(n)) return;
  if (n == 1) {
    out[0] = re[0];
    return;
  }
  std::array<std::complex<double>, N> x;
  x[0] = re[0];
  x[n / 2] = im[0];
  for (std::size_t k = 1; k < n / 2; ++k) {
    x[k] = {re[k], im[k]};
    // The upper half must be the conjugate mirror of the lower one for the output to be real.
    x[n - k] = {re[k], -im[k]};
  }
  fft(x, n, true);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(x[i].real());
}

void realForward2048(const float* in, float* re, float* im) { realForward(in, N, re, im); }
void realInverse2048(const float* re, const float* im, float* out) { realInverse(re, im, N, out); }

}  // namespace detail

void interpolateWavetableFramesLinear(std::span<float> table, int a, int b) {
  if (!framesValid(table, a, b)) return;
  const float* A = table.data() + static_cast<std::size_t>(a) * N;
  const float* B = table.data() + static_cast<std::size_t>(b) * N;
  const float inv = 1.0f / static_cast<float>(b - a);
  for (int i = a + 1; i < b; ++i) {
    float* f = table.data() + static_cast<std::size_t>(i) * N;
    // Weights are measured from a: with a = 0 and b = 4, frame 1 takes a quarter of the way from A
    // to B.
    for (std::size_t j = 0; j < N; ++j) f[j] = A[j] + (B[j] - A[j]) * static_cast<float>(i - a) * inv;
  }
}

void interpolateWavetableFramesSpectral(std::span<float> table, int a, int b, bool normalize) {
  if (!framesValid(table, a, b)) return;
  constexpr std::size_t H = N / 2;
  // The work arrays of one call (about 56 KB) live on the stack: a call allocates nothing.
  std::array<float, H> reA, imA, reB, imB;
  detail::realForward2048(table.data() + static_cast<std::size_t>(a) * N, reA.data(), imA.data());
  detail::realForward2048(table.data() + static_cast<std::size_t>(b) * N, reB.data(), imB.data());
  std::array<double, H> mA{}, mB{}, pA{}, pB{};
  for (std::size_t k = 1; k < H; ++k) {
    mA[k] = std::hypot(static_cast<double>(reA[k]), static_cast<double>(imA[k]));
    mB[k] = std::hypot(static_cast<double>(reB[k]), static_cast<double>(imB[k]));
    pA[k] = mA[k] != 0.0 ? std::atan2(static_cast<double>(imA[k]), static_cast<double>(reA[k])) : 0.0;
    pB[k] = mB[k] != 0.0 ? std::atan2(static_cast<double>(imB[k]), static_cast<double>(reB[k])) : 0.0;
    // A bin with no magnitude has no meaningful phase. It borrows that of the other frame, so a
    // partial that fades in or out keeps its phase throughout.
    if (mB[k] == 0.0) pB[k] = pA[k];
    if (mA[k] == 0.0) pA[k] = pB[k];
    if (pA[k] > pB[k] + kPi) pA[k] -= 2 * kPi;
    if (pB[k] < pA[k] - kPi) pB[k] += 2 * kPi;
  }
  std::array<float, H> re{}, im{};
  const float inv = 1.0f / static_cast<float>(b - a);
  for (int i = a + 1; i < b; ++i) {
    const float t = static_cast<float>(i - a) * inv;
    // Slot 0 holds two plain signed reals, bin 0 and bin N/2, rather than one complex value, so it
    // is blended directly and left out of the polar loop.
    re[0] = reA[0] + (reB[0] - reA[0]) * t;
    im[0] = imA[0] + (imB[0] - imA[0]) * t;
    for (std::size_t k = 1; k < H; ++k) {
      const double m = mA[k] + (mB[k] - mA[k]) * t, p = pA[k] + (pB[k] - pA[k]) * t;
      if (std::signbit(m)) {
        re[k] = im[k] = NAN;
      } else {
        re[k] = static_cast<float>(m * std::cos(p));
        im[k] = static_cast<float>(m * std::sin(p));
      }
    }
    float* f = table.data() + static_cast<std::size_t>(i) * N;
    detail::realInverse2048(re.data(), im.data(), f);
    float peak = 0.0f;
    for (std::size_t j = 0; j < N; ++j) {
      // Makes up for the factor of 2048 that the unscaled forward and inverse transforms leave
      // behind.
      f[j] *= 1.0f / 2048.0f;
      peak = std::max(peak, std::fabs(f[j]));
    }
    // Each frame is scaled by its own peak and solely downwards: a peak of 1.25 multiplies the
    // frame by 0.8, while quieter frames keep their level.
    if (normalize && peak > 1.0f)
      for (std::size_t j = 0; j < N; ++j) f[j] *= 1.0f / peak;
  }
}

}  // namespace corvessa
