// Two chains of second-order all-passes whose outputs stand 90 degrees apart across the audio
// band: the in-phase and quadrature parts of an analytic signal, for frequency shifting and
// single-sideband ring modulation. Double precision throughout.
#pragma once

#include <array>

namespace corvessa {

class QuadratureAllPassPair {
 public:
  static constexpr int kChannels = 2;
  static constexpr int kSections = 4;

  // c of each section H(z) = (c - z^-2) / (1 - c z^-2), in processing order.
  static constexpr std::array<double, kSections> kChainA = {0.47940086558884, 0.8762184935393101,
                                                            0.9765975895081993, 0.9974992559355491};
  static constexpr std::array<double, kSections> kChainB = {0.16175849836770106, 0.7330289323414905,
                                                            0.9453497003291133, 0.9905991566845292};

  // The analytic pair of one input sample: B's output and A's output of the sample before.
  struct Output {
    double inPhase;
    double quadrature;
  };

  // channel is 0 or 1; each channel has its own states.
  Output process(int channel, double x) {
    const double a = run(chainA_, channel, x);
    const double b = run(chainB_, channel, x);
    const Output out{b, previousA_[static_cast<std::size_t>(channel)]};
    previousA_[static_cast<std::size_t>(channel)] = a;
    return out;
  }

  void clear() {
    for (Chain* chain : {&chainA_, &chainB_})
      for (Section& s : chain->sections) s.w = {};
    previousA_ = {};
  }

 private:
  // One section as a general direct-form-II biquad {b0, b1, b2, a1, a2} = {c, 0, -1, 0, -c}.
  struct Section {
    double b0, b1, b2, a1, a2;
    std::array<std::array<double, 2>, kChannels> w{};  // w1, w2 per channel
  };
  struct Chain {
    std::array<Section, kSections> sections;
  };

  static Chain makeChain(const std::array<double, kSections>& c) {
    Chain chain{};
    for (int i = 0; i < kSections; ++i) chain.sections[static_cast<std::size_t>(i)] = Section{c[i], 0.0, -1.0, 0.0, -c[i], {}};
    return chain;
  }

  static double run(Chain& chain, int channel, double x) {
    for (Section& s : chain.sections) {
      auto& state = s.w[static_cast<std::size_t>(channel)];
      const double w = x - s.a1 * state[0] - s.a2 * state[1];
      x = s.b0 * w + s.b1 * state[0] + s.b2 * state[1];
      state[1] = state[0];
      state[0] = w;
    }
    return x;
  }

  Chain chainA_ = makeChain(kChainA);
  Chain chainB_ = makeChain(kChainB);
  std::array<double, kChannels> previousA_{};
};

}  // namespace corvessa
