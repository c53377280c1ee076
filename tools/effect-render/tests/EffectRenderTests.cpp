/*
 * Checks the offline renderer end to end on a synthetic stereo signal. The fixture writes that
 * signal to a WAV in a fresh temporary folder and keeps the samples in memory as the reference.
 * Since render() works in place on the audio it is given, each successful render starts from a
 * newly read copy, and its length, peak position and levels are then compared.
 */
#include "EffectRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdlib.h>
#include <stdexcept>
#include <unistd.h>

namespace corvessa::tools {
namespace {

class EffectRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's inside this string, so dir_ is taken from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "effect-render-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir_ = pattern;
    AudioData a;
    a.sampleRate = 48000.0;
    for (int i = 0; i < 20000; ++i) {
      const float s = 1.5f * static_cast<float>(std::sin(i * 0.05));
      // Silence up to sample 10000 except a lone 0.9 at 5000, which makes any shift visible; after
      // that, a sine peaking near 1.5 that exceeds full scale.
      a.left.push_back(i == 5000 ? 0.9f : s * (i > 10000 ? 1.0f : 0.0f));
      a.right.push_back(-a.left.back());
    }
    input_ = a;
    writeFloatWav(file("in.wav"), a);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  AudioData input_;
};

TEST_F(EffectRender, ReadsWhatItWrites) {
  const AudioData back = readAudioFile(file("in.wav"));
  EXPECT_EQ(back.sampleRate, 48000.0);
  ASSERT_EQ(back.left.size(), input_.left.size());
  for (std::size_t i = 0; i < back.left.size(); ++i) ASSERT_EQ(back.left[i], input_.left[i]) << i;
}

TEST_F(EffectRender, InProcessAndThroughTheBundleAgree) {
  RenderOptions o;
  o.hostParameters = {{3, 0.7692310f}, {2, 0.5f}};
  AudioData a = readAudioFile(file("in.wav"));
  const RenderResult ra = render(a, o);
  EXPECT_EQ(ra.latency, 95);
  // Aligned with the input: the lone peak stays where it was.
  EXPECT_EQ(a.left.size(), input_.left.size());
  EXPECT_EQ(a.left[5000], 0.9f);
  for (float v : a.left) EXPECT_LE(std::fabs(v), 1.0f + 0x1p-20f);

  o.viaVst2 = true;
  AudioData b = readAudioFile(file("in.wav"));
  const RenderResult rb = render(b, o);
  EXPECT_EQ(rb.latency, 95);
  ASSERT_EQ(b.left.size(), a.left.size());
  // Exact equality: both routes must yield identical samples, not merely close ones.
  for (std::size_t i = 0; i < a.left.size(); ++i) ASSERT_EQ(b.left[i], a.left[i]) << i;

  o.viaVst2 = false;
  o.hostKind = 3;
  o.keepLatency = true;
  o.hostParameters.clear();
  o.namedParameters = {{L"Threshold", 0.5f}};
  AudioData c = readAudioFile(file("in.wav"));
  render(c, o);
  EXPECT_EQ(c.left.size(), input_.left.size() + 95);
  // With the delay kept, the peak moves from 5000 to 5000 + 95, and the 0.5 threshold brings 0.9
  // down to 0.5.
  EXPECT_EQ(c.left[5095], 0.5f);
  writeFloatWav(file("out.wav"), c);
  EXPECT_EQ(readAudioFile(file("out.wav")).left.size(), c.left.size());
}

TEST_F(EffectRender, ClearErrors) {
  AudioData a = input_;
  RenderOptions o;
  o.code = "zzzz";
  EXPECT_THROW(render(a, o), std::exception);
  // Each earlier fault is undone first, so the next throw can come only from the new one.
  o.code = "qnlt";
  o.namedParameters = {{L"No such", 1.0f}};
  EXPECT_THROW(render(a, o), std::runtime_error);
  o.namedParameters.clear();
  o.hostParameters = {{9, 0.5f}};
  EXPECT_THROW(render(a, o), std::runtime_error);
  EXPECT_THROW(readAudioFile(file("missing.wav")), std::runtime_error);
}

}  // namespace
}  // namespace corvessa::tools
