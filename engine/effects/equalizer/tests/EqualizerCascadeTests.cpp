// The filter bank's cascade against the plain one it stands for: each running section in filter
// order, y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 summed in that order in double precision on its
// channels, the result stored back into the float frames before the next section. The bank runs
// its sections side by side in lanes where the CPU has them, and the portable cascade elsewhere;
// both are held to the same bits for every block length, layout and change between blocks (new
// coefficients, a filter leaving and coming back).
#include "Equalizer.h"

#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace corvessa::equalizer {
namespace {

struct Setting {
  int filter, type, rollOff, stereo;
  float cutoff, q, gain;
};

void applySetting(std::array<FilterSectionDspModel, kSections>& filters, const Setting& s) {
  auto& r = filters[static_cast<std::size_t>(s.filter)].records;
  r[Active].value = ParameterRawData::fromInt(1);
  r[Enabled].value = ParameterRawData::fromInt(1);
  r[Type].value = ParameterRawData::fromInt(s.type);
  r[RollOff].value = ParameterRawData::fromInt(s.rollOff);
  r[StereoParameter].value = ParameterRawData::fromInt(s.stereo);
  r[Cutoff].value = ParameterRawData::fromFloat(s.cutoff);
  r[Q].value = ParameterRawData::fromFloat(s.q);
  r[SectionGain].value = ParameterRawData::fromFloat(s.gain);
}

// Each running section of the bank in filter order: its filter, its index and the filter's
// "Stereo" value.
template <typename Visit>
void forEachRunningSection(const FilterBank& bank, const std::array<FilterSectionDspModel, kSections>& filters,
                           Visit visit) {
  for (int f = 0; f < kSections; ++f) {
    const auto& r = filters[static_cast<std::size_t>(f)].records;
    if (r[Active].value.asInt() == 0 || r[Enabled].value.asInt() == 0) continue;
    for (int i = 0; i < bank.sectionCount(f); ++i) visit(f, i, bank.section(f, i), r[StereoParameter].value.asInt());
  }
}

// The plain cascade, its states kept per filter and section as the bank keeps them.
class Reference {
 public:
  void process(const FilterBank& bank, const std::array<FilterSectionDspModel, kSections>& filters, float* left,
               float* right, int n) {
    std::vector<double> signal[2] = {std::vector<double>(left, left + n), std::vector<double>(right, right + n)};
    forEachRunningSection(bank, filters, [&](int f, int i, const BiquadSection& c, int stereo) {
      for (int ch = 0; ch < 2; ++ch) {
        if ((stereo == FilterSectionConstants::A && ch == 1) || (stereo == FilterSectionConstants::B && ch == 0))
          continue;
        std::array<double, 4>& z = states_[{f, i, ch}];
        for (double& x : signal[ch]) {
          const double y = c.b0 * x + c.b1 * z[0] + c.b2 * z[1] - c.a1 * z[2] - c.a2 * z[3];
          z = {x, z[0], y, z[2]};
          x = static_cast<float>(y);
        }
      }
    });
    for (int k = 0; k < n; ++k) {
      left[k] = static_cast<float>(signal[0][static_cast<std::size_t>(k)]);
      right[k] = static_cast<float>(signal[1][static_cast<std::size_t>(k)]);
    }
  }

 private:
  struct Where {
    int filter, section, channel;
    bool operator<(const Where& o) const {
      return std::tie(filter, section, channel) < std::tie(o.filter, o.section, o.channel);
    }
  };
  std::map<Where, std::array<double, 4>> states_;
};

// The portable cascade over the bank's running sections, its states kept per filter and section.
class Portable {
 public:
  void process(const FilterBank& bank, const std::array<FilterSectionDspModel, kSections>& filters, float* left,
               float* right, int n) {
    std::vector<graphiceq::StereoBiquad> sections;
    std::vector<graphiceq::StereoBiquadState*> states;
    std::vector<std::uint8_t> channels;
    forEachRunningSection(bank, filters, [&](int f, int i, const BiquadSection& c, int stereo) {
      sections.push_back({{c.b0, c.b0}, {c.b1, c.b1}, {c.b2, c.b2}, {c.a1, c.a1}, {c.a2, c.a2}});
      states.push_back(&states_[{f, i}]);
      channels.push_back(stereo == FilterSectionConstants::A ? 1 : stereo == FilterSectionConstants::B ? 2 : 3);
    });
    graphiceq::runStereoCascade(sections.data(), states.data(), static_cast<int>(sections.size()), left, right, n,
                                channels.data());
  }

 private:
  std::map<std::pair<int, int>, graphiceq::StereoBiquadState> states_;
};

TEST(TierbandCascade, LanesGiveThePlainCascadesSamples) {
  using C = FilterSectionConstants;
  const std::vector<Setting> eightBells = {
      {0, C::Peak, 1, C::Stereo, 60.0f, 0.5f, 4.0f},    {1, C::Peak, 1, C::Stereo, 150.0f, 0.5f, -3.0f},
      {2, C::Peak, 1, C::Stereo, 400.0f, 0.5f, 2.0f},   {3, C::Peak, 1, C::Stereo, 1000.0f, 0.5f, -4.0f},
      {4, C::Peak, 1, C::Stereo, 2500.0f, 0.5f, 3.0f},  {5, C::Peak, 1, C::Stereo, 5000.0f, 0.5f, -2.0f},
      {6, C::Peak, 1, C::Stereo, 10000.0f, 0.5f, 5.0f}, {7, C::Peak, 1, C::Stereo, 16000.0f, 0.5f, -6.0f}};
  std::vector<Setting> steep = eightBells;
  steep.push_back({9, C::LowCut, C::Order96, C::Stereo, 30.0f, 0.5f, 0.0f});
  steep.push_back({12, C::HighShelf, 1, C::Stereo, 8000.0f, 0.9f, -9.0f});
  const std::vector<Setting> oneSided = {{0, C::Peak, 1, C::A, 800.0f, 0.7f, 9.0f},
                                         {3, C::HighCut, C::Order36, C::B, 3000.0f, 0.4f, 0.0f},
                                         {4, C::Notch, 1, C::Stereo, 50.0f, 0.6f, 0.0f}};
  // A deep low bell at a high rate: poles closest to the unit circle.
  const std::vector<Setting> lowBell = {{0, C::Peak, 1, C::Stereo, 20.0f, 0.9f, 12.0f},
                                        {1, C::LowShelf, 1, C::Stereo, 25.0f, 0.5f, -12.0f}};
  struct Case {
    const char* name;
    const std::vector<Setting>* settings;
    float rate;
  };
  const Case cases[] = {{"eight bells", &eightBells, 88200.0f},
                        {"eight bells and two steep", &steep, 44100.0f},
                        {"one-channel filters", &oneSided, 48000.0f},
                        {"low bells", &lowBell, 192000.0f}};
  const int blocks[] = {128, 1, 7, 64, 3, 128, 13, 100, 8, 9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<FilterSectionDspModel, kSections> filters;
    for (const Setting& s : *c.settings) applySetting(filters, s);
    FilterBank bank;
    Reference reference;
    Portable portable;
    unsigned seed = 17;
    int differ = 0, portableDiffers = 0;
    for (int round = 0; round < 40; ++round) {
      // Every fourth block moves every cutoff: new coefficients, the states kept.
      if (round % 4 == 3)
        for (Setting s : *c.settings) {
          s.cutoff *= round % 8 == 3 ? 1.25f : 0.8f;
          applySetting(filters, s);
        }
      // Filter 1 (or the second set) goes away for ten blocks: the sections after it move lanes.
      const int gone = (*c.settings)[1].filter;
      filters[static_cast<std::size_t>(gone)].records[Enabled].value = ParameterRawData::fromInt(round >= 20 && round < 30 ? 0 : 1);
      const int n = blocks[round % 10];
      std::vector<float> l(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) {
        seed = seed * 1664525u + 1013904223u;
        l[static_cast<std::size_t>(k)] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        r[static_cast<std::size_t>(k)] = 0.5f * std::sin(0.01f * static_cast<float>(round * 128 + k));
      }
      auto expectedL = l, expectedR = r, portableL = l, portableR = r;
      bank.design(filters, 1.0f, c.rate, 1.0f);
      bank.process(l.data(), r.data(), n);
      reference.process(bank, filters, expectedL.data(), expectedR.data(), n);
      portable.process(bank, filters, portableL.data(), portableR.data(), n);
      for (int k = 0; k < n; ++k) {
        const auto at = static_cast<std::size_t>(k);
        differ += l[at] != expectedL[at] || r[at] != expectedR[at];
        portableDiffers += portableL[at] != expectedL[at] || portableR[at] != expectedR[at];
      }
    }
    EXPECT_EQ(differ, 0) << "samples of the bank that differ from the cascade rounded per section";
    EXPECT_EQ(portableDiffers, 0) << "samples of the portable cascade that differ from it";
  }
}

// Something like a mastered track: a bass line, chords and a bright lead under a beat-shaped
// envelope, hats of noise, a quiet bridge and a noise floor that never falls to digital silence
// (so the voice never sleeps, as on a real file).
void musicLike(float rate, std::size_t n, std::vector<float>& left, std::vector<float>& right) {
  left.resize(n);
  right.resize(n);
  const double pi = 3.14159265358979323846;
  unsigned seed = 99;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double beat = std::fmod(t, 0.5), bar = std::fmod(t, 8.0);
    const double section = bar < 6.0 ? 1.0 : 0.05;  // the last two seconds of each bar are quiet
    const double kick = std::exp(-beat * 14.0) * std::sin(2 * pi * 55.0 * t * (1.0 + std::exp(-beat * 30.0)));
    const double bass = 0.3 * std::sin(2 * pi * (bar < 4.0 ? 82.4 : 110.0) * t);
    const double chord = 0.12 * (std::sin(2 * pi * 261.6 * t) + std::sin(2 * pi * 329.6 * t + 0.4) +
                                 std::sin(2 * pi * 392.0 * t + 1.1));
    const double lead = 0.1 * std::sin(2 * pi * 1318.5 * t + 2.0 * std::sin(2 * pi * 5.0 * t)) * std::exp(-std::fmod(t, 0.25) * 6.0);
    seed = seed * 1664525u + 1013904223u;
    const double white = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    const double hat = white * std::exp(-std::fmod(t + 0.25, 0.5) * 60.0) * 0.3;
    const double floor = white * 3e-5;
    left[i] = static_cast<float>(section * (0.6 * kick + bass + chord + 0.7 * lead + hat) + floor);
    right[i] = static_cast<float>(section * (0.6 * kick + 0.8 * bass + 1.1 * chord + 0.4 * lead - hat) - floor);
  }
}

// Left/right mode with `count` bells of Q 0.5 ({cutoff, gain} each) at the oversampling asked for.
// One frame of silence takes the settings to the voice; the reset then starts it in left/right mode
// with fresh banks, as the plain cascade starts.
void setUpBells(effects::testing::EffectHarness& h, int oversample, const float (*bells)[2], int count) {
  auto& m = dynamic_cast<EqualizerEditorModel&>(h.model());
  m.oversample.setValue(oversample, ChangeFlags::Interactive);
  m.eqMode.setValue(EqualizerConstants::LeftRight, ChangeFlags::Interactive);
  for (int i = 0; i < count; ++i) {
    FilterSectionEditorModel& f = m.section(i);
    f.active.setValue(true, ChangeFlags::Interactive);
    f.type.setValue(FilterSectionConstants::Peak, ChangeFlags::Interactive);
    f.cutoff.setValue(bells[i][0], ChangeFlags::Interactive);
    f.q.setValue(0.5f, ChangeFlags::Interactive);
    f.gain.setValue(bells[i][1], ChangeFlags::Interactive);
  }
  float zero[2] = {0.0f, 0.0f};
  h.process(zero, zero + 1, 1);
  h.resetDsps();
}

// The whole effect over a long render, eight bells without oversampling at both common rates: every
// output sample has the bits of the plain cascade (each section in double, rounded to float before
// the next) run over the input with the sections the voice designed.
TEST(TierbandCascade, LongMusicRenderHasThePlainCascadesBits) {
  const float bells[8][2] = {{60.0f, 4.0f},   {150.0f, -3.0f},  {400.0f, 2.0f},   {1000.0f, -4.0f},
                             {2500.0f, 3.0f}, {5000.0f, -2.0f}, {10000.0f, 5.0f}, {16000.0f, -6.0f}};
  for (const float rate : {44100.0f, 96000.0f}) {
    SCOPED_TRACE(rate);
    effects::testing::EffectHarness h(kCode, rate);
    setUpBells(h, EqualizerConstants::OversampleOff, bells, 8);
    std::vector<float> left, right;
    musicLike(rate, static_cast<std::size_t>(rate * 40.0f), left, right);
    std::vector<float> outLeft = left, outRight = right;
    h.processAll(outLeft, outRight, 512);

    const auto& filters = dynamic_cast<EqualizerDspModel&>(h.dspModel()).sections;
    const FilterBank& bank = static_cast<EqualizerDsp*>(h.master()->dsp(0))->currentBank();
    ASSERT_EQ(bank.activeCount(), 8);
    Reference reference;
    reference.process(bank, filters, left.data(), right.data(), static_cast<int>(left.size()));
    std::size_t differ = 0;
    for (std::size_t k = 0; k < left.size(); ++k)
      differ += std::memcmp(&outLeft[k], &left[k], sizeof(float)) != 0 || std::memcmp(&outRight[k], &right[k], sizeof(float)) != 0;
    EXPECT_EQ(differ, 0u) << "of " << left.size() << " frames";
  }
}

// Oversampled, the voice runs the filters over the 2x interpolation of the input and keeps its odd
// frames: frame 2i is the sum of the even half-band taps h[2j] times the doubled input j frames
// back, frame 2i + 1 that of the odd taps, each summed in tap order in double precision. Every
// output sample has the bits of that interpolation followed by the plain cascade, whatever the CPU.
TEST(TierbandCascade, OversampledRenderHasTheInterpolatedCascadesBits) {
  const float bells[4][2] = {{150.0f, -3.0f}, {1000.0f, 4.0f}, {6000.0f, -5.0f}, {18000.0f, 6.0f}};
  const float rate = 44100.0f;
  effects::testing::EffectHarness h(kCode, rate);
  setUpBells(h, EqualizerConstants::X2, bells, 4);
  std::vector<float> left, right;
  musicLike(rate, static_cast<std::size_t>(rate * 4.0f), left, right);
  std::vector<float> outLeft = left, outRight = right;
  h.processAll(outLeft, outRight, 512);

  const auto& filters = dynamic_cast<EqualizerDspModel&>(h.dspModel()).sections;
  const FilterBank& bank = static_cast<EqualizerDsp*>(h.master()->dsp(0))->currentBank();
  ASSERT_EQ(bank.activeCount(), 4);
  const std::size_t n = left.size();
  std::vector<float> upLeft(2 * n), upRight(2 * n);
  for (std::size_t i = 0; i < n; ++i)
    for (int phase = 0; phase < 2; ++phase) {
      double sum[2] = {0.0, 0.0};
      for (std::size_t j = 0; j < 32 && j <= i; ++j) {
        const double tap = halfBandTap(static_cast<int>(2 * j) + phase);
        sum[0] += tap * static_cast<double>(2.0f * left[i - j]);
        sum[1] += tap * static_cast<double>(2.0f * right[i - j]);
      }
      upLeft[2 * i + static_cast<std::size_t>(phase)] = static_cast<float>(sum[0]);
      upRight[2 * i + static_cast<std::size_t>(phase)] = static_cast<float>(sum[1]);
    }
  Reference reference;
  reference.process(bank, filters, upLeft.data(), upRight.data(), static_cast<int>(2 * n));
  std::size_t differ = 0;
  for (std::size_t k = 0; k < n; ++k)
    differ += std::memcmp(&outLeft[k], &upLeft[2 * k + 1], sizeof(float)) != 0 ||
              std::memcmp(&outRight[k], &upRight[2 * k + 1], sizeof(float)) != 0;
  EXPECT_EQ(differ, 0u) << "of " << n << " frames";
}

}  // namespace
}  // namespace corvessa::equalizer
