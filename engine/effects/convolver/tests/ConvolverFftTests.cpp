/*
 * Checks IncrementalFft in both of its forms, chosen by the flag passed to prepare, against a
 * direct Fourier sum, against its own inverse and against its unit accounting. Arrays holds the
 * separate real and imaginary parts, which forward and inverse transform in place. A transform can
 * be split over calls: each takes an absolute unit target and the FftProgress returned by the call
 * before, and a default FftProgress starts afresh. The last two tests cover how elapsed time maps
 * to such targets and which calls must leave the data alone.
 */
#include "ConvolverFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace corvessa::convolver {
namespace {

// Owns one pair of arrays of n floats from allocateFftArray. copyFrom and sameBits go by this
// object's n, so the other object must hold at least as many values.
struct Arrays {
  explicit Arrays(std::int32_t n) : n(n), re(allocateFftArray(n)), im(allocateFftArray(n)) {}
  ~Arrays() {
    freeFftArray(re);
    freeFftArray(im);
  }
  // A copied object would hold the same two pointers, and both destructors would free them.
  Arrays(const Arrays&) = delete;
  // Random values in the lower half, zeros in the upper half.
  void fillLowerHalf(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (std::int32_t i = 0; i < n; ++i) {
      re[i] = i < n / 2 ? d(rng) : 0.0f;
      im[i] = i < n / 2 ? d(rng) : 0.0f;
    }
  }
  void copyFrom(const Arrays& o) {
    std::memcpy(re, o.re, sizeof(float) * static_cast<std::size_t>(n));
    std::memcpy(im, o.im, sizeof(float) * static_cast<std::size_t>(n));
  }
  // Comparing bytes is stricter than comparing floats: 0.0f and -0.0f count as different here.
  bool sameBits(const Arrays& o) const {
    return std::memcmp(re, o.re, sizeof(float) * static_cast<std::size_t>(n)) == 0 &&
           std::memcmp(im, o.im, sizeof(float) * static_cast<std::size_t>(n)) == 0;
  }
  std::int32_t n;
  float* re;
  float* im;
};

TEST(ConvolverFft, UnitCostsOfOrderSeven) {
  IncrementalFft narrow, wide;
  narrow.prepare(7, false);
  wide.prepare(7, true);
  EXPECT_EQ(narrow.forwardCost(), 120);
  EXPECT_EQ(narrow.inverseCost(), 120);
  EXPECT_EQ(wide.forwardCost(), 88);
  EXPECT_EQ(wide.inverseCost(), 88);
  // The static unitCount must agree with a prepared plan, so that a cost can be known without
  // preparing one.
  for (int order = 4; order <= 12; ++order)
    for (bool w : {false, true}) {
      IncrementalFft p;
      p.prepare(order, w);
      EXPECT_EQ(p.forwardCost(), IncrementalFft::unitCount(order, w)) << order;
    }
}

TEST(ConvolverFft, ForwardIsTheDiscreteFourierTransform) {
  for (int order : {4, 5, 7, 10})
    for (bool w : {false, true}) {
      SCOPED_TRACE(order);
      IncrementalFft plan;
      plan.prepare(order, w);
      Arrays x(plan.size());
      x.fillLowerHalf(static_cast<unsigned>(order));
      std::vector<std::complex<double>> in(static_cast<std::size_t>(plan.size()));
      // The input is kept in double precision first, because forward overwrites x.
      for (std::int32_t i = 0; i < plan.size(); ++i) in[static_cast<std::size_t>(i)] = {x.re[i], x.im[i]};
      const FftProgress done = plan.forward(x.re, x.im, kRunToCompletion, FftProgress{});
      EXPECT_TRUE(done.complete());
      EXPECT_EQ(done.units, plan.forwardCost());
      const std::int32_t m = plan.size();
      // Bins are expected in natural order, with bin k at index k. The direct sum takes m * m
      // steps, about a million at order 10. The tolerance grows with m, from 0.0016 at 16 points
      // to about 0.1 at 1024.
      for (std::int32_t k = 0; k < m; ++k) {
        std::complex<double> sum;
        for (std::int32_t n = 0; n < m; ++n)
          sum += in[static_cast<std::size_t>(n)] * std::polar(1.0, -2.0 * std::numbers::pi * k * n / m);
        EXPECT_NEAR(x.re[k], sum.real(), 1e-4 * m) << k;
        EXPECT_NEAR(x.im[k], sum.imag(), 1e-4 * m) << k;
      }
    }
}

// No scaling is applied between the two calls, so the pair as a whole must have a gain of one.
TEST(ConvolverFft, InverseUndoesForward) {
  for (int order : {4, 7, 9, 13})
    for (bool w : {false, true}) {
      SCOPED_TRACE(order);
      IncrementalFft plan;
      plan.prepare(order, w);
      Arrays x(plan.size()), original(plan.size());
      x.fillLowerHalf(11u + static_cast<unsigned>(order));
      original.copyFrom(x);
      plan.forward(x.re, x.im, kRunToCompletion, FftProgress{});
      const FftProgress back = plan.inverse(x.re, x.im, kRunToCompletion, FftProgress{});
      EXPECT_EQ(back.units, plan.inverseCost());
      for (std::int32_t i = 0; i < plan.size(); ++i) {
        EXPECT_NEAR(x.re[i], original.re[i], 1e-6) << i;
        EXPECT_NEAR(x.im[i], original.im[i], 1e-6) << i;
      }
    }
}

TEST(ConvolverFft, ManySmallCallsEqualOneCallBitForBit) {
  for (bool w : {false, true}) {
    IncrementalFft plan;
    plan.prepare(9, w);
    Arrays once(plan.size()), steps(plan.size());
    once.fillLowerHalf(5);
    steps.copyFrom(once);
    plan.forward(once.re, once.im, kRunToCompletion, FftProgress{});
    FftProgress p;
    // Targets count units from the start of the transform, not from the last call: 1, 2, 3 and so
    // on add one unit per call.
    for (std::int32_t target = 1; !p.complete(); ++target) p = plan.forward(steps.re, steps.im, target, p);
    EXPECT_TRUE(once.sameBits(steps));
    EXPECT_EQ(p.units, plan.forwardCost());

    plan.inverse(once.re, once.im, kRunToCompletion, FftProgress{});
    // The finished forward progress must be dropped, or the loop below would end before its first
    // inverse call.
    p = FftProgress{};
    for (std::int32_t target = 3; !p.complete(); target += 3) p = plan.inverse(steps.re, steps.im, target, p);
    EXPECT_TRUE(once.sameBits(steps));
  }
}

// Equal bits, not just close values, mean that at this order a spectrum made by one form can be
// inverted by the other with the same result.
TEST(ConvolverFft, TheTwoFormsGiveTheSameValues) {
  IncrementalFft narrow, wide;
  narrow.prepare(10, false);
  wide.prepare(10, true);
  Arrays a(narrow.size()), b(narrow.size());
  a.fillLowerHalf(9);
  b.copyFrom(a);
  narrow.forward(a.re, a.im, kRunToCompletion, FftProgress{});
  wide.forward(b.re, b.im, kRunToCompletion, FftProgress{});
  EXPECT_TRUE(a.sameBits(b));
  narrow.inverse(a.re, a.im, kRunToCompletion, FftProgress{});
  wide.inverse(b.re, b.im, kRunToCompletion, FftProgress{});
  EXPECT_TRUE(a.sameBits(b));
}

TEST(ConvolverFft, CostWeightedTargetsGiveThePermutationItsShareOfTheTime) {
  for (int order : {7, 12, 17})
    for (bool w : {false, true}) {
      SCOPED_TRACE(order);
      IncrementalFft plan;
      plan.prepare(order, w);
      const std::int32_t m = plan.size();
      EXPECT_EQ(plan.forwardUnitsAt(0, 1000), 0);
      EXPECT_EQ(plan.inverseUnitsAt(0, 1000), 0);
      EXPECT_EQ(plan.forwardUnitsAt(1000, 1000), plan.forwardCost());
      EXPECT_EQ(plan.inverseUnitsAt(1000, 1000), plan.inverseCost());
      std::int32_t lastForward = 0, lastInverse = 0;
      // Later times may never give a smaller target, since a transform cannot go back over units
      // already done.
      for (std::int64_t t = 1; t <= 1000; ++t) {
        const std::int32_t f = plan.forwardUnitsAt(t, 1000), i = plan.inverseUnitsAt(t, 1000);
        ASSERT_GE(f, lastForward);
        ASSERT_GE(i, lastInverse);
        lastForward = f;
        lastInverse = i;
      }
      // The permutation opens the forward transform and closes the inverse one; its units take
      // a larger share of the time than of the unit count.
      const double permutationUnits = static_cast<double>(m / 16) / plan.forwardCost();
      // Finds the first time at which the whole permutation is due. Order 7 in the narrow form has
      // 128 / 16 = 8 permutation units out of 120, a share of 0.067, so t must come out above 133
      // of 1000.
      std::int64_t t = 0;
      while (plan.forwardUnitsAt(t, 1000) < m / 16) ++t;
      EXPECT_GT(static_cast<double>(t) / 1000.0, 2.0 * permutationUnits);
      // The mirror case, searched from the end: for the same plan the last 8 units may start only
      // after unit 112, and the time reserved for them must exceed 0.133 of the whole, so t must
      // stay below 867.
      t = 1000;
      while (plan.inverseUnitsAt(t, 1000) > plan.inverseCost() - m / 16) --t;
      EXPECT_LT(static_cast<double>(t) / 1000.0, 1.0 - 2.0 * permutationUnits);
    }
}

TEST(ConvolverFft, ATargetAlreadyReachedOrACompleteTransformDoesNothing) {
  IncrementalFft plan;
  plan.prepare(7, false);
  Arrays x(plan.size()), before(plan.size());
  x.fillLowerHalf(3);
  // Stops at 50 of the 120 units, so the data is between two valid states and any stray work would
  // show in the bits.
  const FftProgress half = plan.forward(x.re, x.im, 50, FftProgress{});
  EXPECT_EQ(half.units, 50);
  EXPECT_FALSE(half.complete());
  before.copyFrom(x);
  // A target below the progress (40) and one equal to it (50) both return the progress unchanged.
  EXPECT_EQ(plan.forward(x.re, x.im, 40, half), half);
  EXPECT_EQ(plan.forward(x.re, x.im, 50, half), half);
  EXPECT_TRUE(x.sameBits(before));
  const FftProgress done = plan.forward(x.re, x.im, kRunToCompletion, half);
  before.copyFrom(x);
  EXPECT_EQ(plan.forward(x.re, x.im, kRunToCompletion, done), done);
  EXPECT_TRUE(x.sameBits(before));
}

}  // namespace
}  // namespace corvessa::convolver
