/*
 * Checks the shared FFT tables, which are fetched by order, the base-2 logarithm of the transform
 * size. The tests compare small tables with known values, then check that views handed out earlier
 * stay valid when other orders are requested. The last test does this across threads, with a
 * reader holding finished tables while two builders request new ones.
 */
#include <corvessa/dsp/FftTables.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvessa {
namespace {

// Index 1 is 001 in three bits and reverses to 100, which is 4; index 3 is 011 and becomes 110,
// which is 6. Order 0 still has one entry.
TEST(FftTables, BitReversalOfOrderThree) {
  const auto t = getFftBitReversal(3);
  EXPECT_EQ(std::vector<std::int32_t>(t.begin(), t.end()), (std::vector<std::int32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
  EXPECT_EQ(getFftBitReversal(0).size(), 1u);
  EXPECT_EQ(getFftBitReversal(0)[0], 0);
}

TEST(FftTables, BitReversalIsAnInvolutionForMixedNibbleOrders) {
  for (int order : {1, 4, 5, 7, 8, 10, 13}) {
    const auto t = getFftBitReversal(order);
    ASSERT_EQ(t.size(), std::size_t{1} << order);
    for (std::size_t i = 0; i < t.size(); ++i) ASSERT_EQ(t[t[i]], static_cast<std::int32_t>(i)) << order;
    // An identity table would pass the involution check too; this proves that the lowest bit
    // really moves to the top.
    EXPECT_EQ(t[1], 1 << (order - 1));
  }
}

// Entry k is exp(-2 pi i k / 4), a clockwise quarter turn per step. The separate real and imag
// arrays must match the complex table exactly.
TEST(FftTables, TwiddlesOfOrderTwo) {
  const auto t = getFftTwiddles(2);
  ASSERT_EQ(t.size, 4u);
  const std::complex<float> expected[] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(t.twiddles[k].real(), expected[k].real(), 1e-6f);
    EXPECT_NEAR(t.twiddles[k].imag(), expected[k].imag(), 1e-6f);
    EXPECT_EQ(t.real[k], t.twiddles[k].real());
    EXPECT_EQ(t.imag[k], t.twiddles[k].imag());
  }
  // 32-byte alignment is what aligned 256-bit vector loads need.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t.real) % 32, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t.imag) % 32, 0u);
}

TEST(FftTables, SmallerOrderAfterLargerKeepsTheLargerTables) {
  const auto big = getFftTwiddles(10);
  // Copied by value, so the later comparison detects changed contents as well as a moved table.
  const std::complex<float> sample = big.twiddles[123];
  const auto small = getFftTwiddles(5);
  EXPECT_EQ(small.size, 32u);
  const auto again = getFftTwiddles(10);
  EXPECT_EQ(again.twiddles.data(), big.twiddles.data());
  EXPECT_EQ(again.real, big.real);
  EXPECT_EQ(again.twiddles[123], sample);
  EXPECT_NEAR(std::arg(small.twiddles[1]), -2.0 * std::numbers::pi / 32.0, 1e-6);
}

TEST(FftTables, OrdersOutsideTheTableAreRefused) {
  EXPECT_THROW(getFftTwiddles(-1), std::out_of_range);
  EXPECT_THROW(getFftBitReversal(32), std::out_of_range);
}

// Run under ThreadSanitizer too (build-tsan): one thread reads a built order without the lock
// while others build larger orders; two threads asking for the same new order share one build.
TEST(FftTables, ReadersOfABuiltOrderRaceNoBuilder) {
  const auto built = getFftTwiddles(9);
  const auto builtReversal = getFftBitReversal(9);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    double sum = 0.0;
    // The acquire load pairs with the release store made after both builders are joined, so
    // reading spans all of the building.
    while (!done.load(std::memory_order_acquire))
      for (std::size_t k = 0; k < built.size; ++k) sum += built.real[k] + built.twiddles[k].imag() + builtReversal[k];
    EXPECT_TRUE(std::isfinite(sum));
  });
  // Sized before the threads start; each builder writes only its own element, and both are read
  // after the joins.
  std::vector<const std::complex<float>*> seen(2);
  std::thread builderA([&] {
    for (int order = 11; order <= 17; ++order) getFftBitReversal(order);
    seen[0] = getFftTwiddles(18).twiddles.data();
  });
  std::thread builderB([&] {
    for (int order = 17; order >= 11; --order) getFftTwiddles(order);
    seen[1] = getFftTwiddles(18).twiddles.data();
  });
  builderA.join();
  builderB.join();
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(seen[0], seen[1]);
  const auto t = getFftTwiddles(18);
  // Entry 65536 of 262144 is a quarter turn, so the value is -i.
  EXPECT_NEAR(t.twiddles[1 << 16].imag(), -1.0f, 1e-6f);
}

}  // namespace
}  // namespace corvessa
