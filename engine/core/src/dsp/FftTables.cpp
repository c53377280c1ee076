#include <corvessa/dsp/FftTables.h>

#include <boost/thread/mutex.hpp>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace corvessa {

namespace {

struct AlignedFree {
  void operator()(float* p) const { std::free(p); }
};
using AlignedFloats = std::unique_ptr<float[], AlignedFree>;

AlignedFloats allocateAligned(std::size_t count) {
  const std::size_t bytes = (count * sizeof(float) + 31) / 32 * 32;
  auto* p = static_cast<float*>(std::aligned_alloc(32, bytes));
  if (p == nullptr) throw std::bad_alloc();
  return AlignedFloats(p);
}

// The outer tables have one fixed slot per order, so building a new order never moves a table
// that another thread is reading without the lock.
struct FftTableStore {
  // Boost's own lock and creation errors ("boost: mutex lock failed in pthread_mutex_lock",
  // "boost:: mutex constructor failed in pthread_mutex_init") are the library's texts: thrown by
  // boost::mutex itself, not written here.
  boost::mutex mutex;  // fftTableMutex
  std::array<std::vector<std::complex<float>>, kMaxFftOrder + 1> twiddles;
  std::array<AlignedFloats, kMaxFftOrder + 1> twiddleReal;
  std::array<AlignedFloats, kMaxFftOrder + 1> twiddleImag;
  std::array<std::vector<std::int32_t>, kMaxFftOrder + 1> bitReversal;
};

// Created when the library loads and kept until the process exits (never destroyed, so that
// threads still running at exit read valid tables).
FftTableStore& store() {
  static FftTableStore* const instance = new FftTableStore;
  return *instance;
}
[[maybe_unused]] FftTableStore& gLoadTimeStore = store();

void checkOrder(int order) {
  if (order < 0 || order > kMaxFftOrder) throw std::out_of_range("FFT order outside 0..31");
}

constexpr std::array<std::int32_t, 16> kNibbleReversal = {0, 8, 4, 12, 2, 10, 6, 14,
                                                           1, 9, 5, 13, 3, 11, 7, 15};

std::int32_t reverseBits(std::uint32_t i, int order) {
  std::uint32_t r = 0;
  int bit = 0;
  for (; bit + 4 <= order; bit += 4) {
    r = (r << 4) | static_cast<std::uint32_t>(kNibbleReversal[i & 15u]);
    i >>= 4;
  }
  for (; bit < order; ++bit) {
    r = (r << 1) | (i & 1u);
    i >>= 1;
  }
  return static_cast<std::int32_t>(r);
}

}  // namespace

FftTwiddleTable getFftTwiddles(int order) {
  checkOrder(order);
  FftTableStore& s = store();
  boost::unique_lock<boost::mutex> lock(s.mutex);
  auto& table = s.twiddles[order];
  const std::size_t n = std::size_t{1} << order;
  if (table.empty()) {
    auto real = allocateAligned(n);
    auto imag = allocateAligned(n);
    table.resize(n);
    if (order != kMaxFftOrder) {
      const float step = static_cast<float>(-2.0 * std::numbers::pi / static_cast<double>(n));
      for (std::size_t k = 0; k < n; ++k) {
        const float angle = static_cast<float>(k) * step;
        table[k] = {std::cos(angle), std::sin(angle)};
        real[k] = table[k].real();
        imag[k] = table[k].imag();
      }
    }
    s.twiddleReal[order] = std::move(real);
    s.twiddleImag[order] = std::move(imag);
  }
  return {table, s.twiddleReal[order].get(), s.twiddleImag[order].get(), n};
}

std::span<const std::int32_t> getFftBitReversal(int order) {
  checkOrder(order);
  FftTableStore& s = store();
  boost::unique_lock<boost::mutex> lock(s.mutex);
  auto& table = s.bitReversal[order];
  if (table.empty()) {
    const std::size_t n = std::size_t{1} << order;
    table.resize(n);
    if (order != kMaxFftOrder)
      for (std::size_t i = 0; i < n; ++i) table[i] = reverseBits(static_cast<std::uint32_t>(i), order);
  }
  return table;
}

}  // namespace corvessa
