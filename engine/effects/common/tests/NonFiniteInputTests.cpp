// A NaN or an infinity in the input (a damaged file, another plug-in) must not stay in any
// effect's filter, feedback or oversampling state: within one block after it, every effect's
// output is finite again, and it keeps processing the music that follows.
#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace corvessa::effects::testing {
namespace {

constexpr std::int32_t kBlock = 256;

// Settings that take an effect off its plainest path, where its defaults leave part of the
// signal path idle.
const std::map<std::int32_t, std::vector<std::pair<std::wstring, float>>> kEngaged = {
    {fourCharId("qnbc"), {{L"Rate", 11025.0f}, {L"Bits", 6.0f}}},
};

// Music-like input: two tones a little apart in each channel.
float music(std::int64_t n, int channel) {
  const double t = double(n) / 44100.0;
  return float(0.3 * std::sin(2.0 * M_PI * (220.0 + 3.0 * channel) * t) + 0.2 * std::sin(2.0 * M_PI * 1375.0 * t));
}

struct Bad {
  const char* name;
  float value;
};

TEST(EffectUnits, EveryEffectIsFiniteAgainWithinOneBlockAfterANonFiniteSample) {
  const Bad bads[] = {{"NaN", std::numeric_limits<float>::quiet_NaN()},
                      {"+Inf", std::numeric_limits<float>::infinity()},
                      {"-Inf", -std::numeric_limits<float>::infinity()}};
  const auto codes = registeredEffectCodes();
  ASSERT_FALSE(codes.empty());
  for (std::int32_t code : codes) {
    for (const Bad& bad : bads) {
      EffectHarness h(code);
      const std::string name = h.descriptor().displayName ? std::string(h.descriptor().displayName,
                                                                         h.descriptor().displayName +
                                                                             std::wcslen(h.descriptor().displayName))
                                                          : std::to_string(code);
      SCOPED_TRACE(name + " " + bad.name);
      if (const auto settings = kEngaged.find(code); settings != kEngaged.end())
        for (const auto& [parameter, value] : settings->second) h.setParameter(parameter, value);
      const std::int32_t latency = std::max(0, h.latency());
      // Blocks of music, one with the bad sample in its middle, then the grace block, and then
      // enough blocks to see past the latency.
      constexpr int kBefore = 8;
      const int after = 2 + (latency + kBlock - 1) / kBlock + 4;
      std::vector<float> left(kBlock), right(kBlock);
      std::int64_t n = 0;
      bool finiteAfter = true;
      int firstBadBlock = -1;
      for (int block = 0; block < kBefore + after; ++block) {
        for (int i = 0; i < kBlock; ++i, ++n) {
          left[std::size_t(i)] = music(n, 0);
          right[std::size_t(i)] = music(n, 1);
        }
        if (block == kBefore) left[kBlock / 2] = right[kBlock / 2] = bad.value;
        h.process(left.data(), right.data(), kBlock);
        // The bad block itself, the one after it and the latency may carry it out.
        const std::int64_t checkFrom = std::int64_t(kBefore + 2) * kBlock + latency;
        for (int i = 0; i < kBlock; ++i) {
          const std::int64_t at = std::int64_t(block) * kBlock + i;
          const bool finite = std::isfinite(left[std::size_t(i)]) && std::isfinite(right[std::size_t(i)]);
          if ((block < kBefore || at >= checkFrom) && !finite) {
            finiteAfter = false;
            if (firstBadBlock < 0) firstBadBlock = block;
          }
        }
      }
      EXPECT_TRUE(finiteAfter) << "not finite in block " << firstBadBlock << " (the sample came in block " << kBefore
                               << ", latency " << latency << ")";
    }
  }
}

}  // namespace
}  // namespace corvessa::effects::testing
