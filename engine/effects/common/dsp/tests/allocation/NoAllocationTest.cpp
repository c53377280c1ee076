// The shared effect building blocks allocate nothing and take no lock while they run. This binary
// replaces the global allocation functions and interposes pthread_mutex_lock.
#include <corvessa/effects/DataBlock.h>
#include <corvessa/effects/HalfbandOversampler2x.h>
#include <corvessa/effects/QuadratureAllPassPair.h>

#include "../../../../../core/tests/support/AudioPathCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using corvessa::testing::AudioPathScope;

namespace corvessa {
namespace {

TEST(AudioPath, SharedEffectBlocksAllocateNothingAndTakeNoLock) {
  HalfbandOversampler2x stereo;
  HalfbandOversampler2xMono mono;
  QuadratureAllPassPair pair;
  auto block = std::make_unique<DataBlock<float, 2048>>();
  std::vector<float> in(64 * 4), up(128 * 4), down(64 * 4), monoUp(128), monoDown(64);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.01f * static_cast<float>(i));

  // Opened only after the vectors and the block exist, because building them allocates and would
  // be counted.
  AudioPathScope scope;
  for (int round = 0; round < 200; ++round) {
    // The same objects run through all 200 rounds, so work done only on a first call or only once
    // history has built up falls inside the scope too.
    stereo.upsample(up.data(), in.data(), 64);
    stereo.downsample(down.data(), up.data(), 64);
    mono.upsample(monoUp.data(), in.data(), 64);
    mono.downsample(monoDown.data(), monoUp.data(), 64);
    for (int i = 0; i < 64; ++i) {
      (void)pair.process(0, in[static_cast<std::size_t>(i)]);
      (void)pair.process(1, down[static_cast<std::size_t>(i)]);
    }
    block->fill(down.data(), 64);
    // Releases after rounds 49, 99, 149 and 199, so filling is also exercised after a release. The
    // 50 fills in between pass a count of 64 each, 3200 in total against the block's 2048.
    if (round % 50 == 49) block->release();
  }
  // Clearing and resetting are held to the same rule, so they run before the counts are read.
  pair.clear();
  stereo.reset();
  EXPECT_EQ(scope.allocations(), 0);
  EXPECT_EQ(scope.locks(), 0);
}

}  // namespace
}  // namespace corvessa
