#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/Followers.h>

#include <gtest/gtest.h>

#include <cmath>

namespace corvessa::effects {
namespace {

TEST(BlockRamp, ReachesTheTargetOnTheLastStep) {
  BlockRamp r;
  r.setTarget(0.5f, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.next(), 0.5f);  // armed: jumps
  r.setTarget(1.0f, 4);
  const float expected[] = {0.625f, 0.75f, 0.875f, 1.0f};
  for (float e : expected) EXPECT_FLOAT_EQ(r.next(), e);
  r.setTarget(1.0f, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.next(), 1.0f);
}

TEST(BlockRamp, ReadBeforeAdvancingLagsOneFrame) {
  BlockRamp r;
  r.setTarget(0.0f, 2);
  r.setTarget(1.0f, 2);
  EXPECT_EQ(r.nextBeforeAdvance(), 0.0f);
  EXPECT_EQ(r.nextBeforeAdvance(), 0.5f);
  EXPECT_EQ(r.value(), 1.0f);
}

TEST(BlockRamp, RearmJumps) {
  BlockRamp r;
  r.setTarget(0.2f, 8);
  r.setTarget(0.8f, 8);
  r.rearm();
  r.setTarget(0.4f, 8);
  EXPECT_EQ(r.next(), 0.4f);
}

TEST(BlockRamp, JumpTests) {
  // 1e-16 apart in double: equal for the double test; the float difference of two floats that
  // differ is never below 1e-15 for values near 1, and of equal floats is 0.
  DoubleBlockRamp d;
  d.setTarget(1.0, 4);
  d.setTarget(1.0 + 1e-16, 4);
  EXPECT_EQ(d.step(), 0.0);
  d.setTarget(1.0 + 1e-12, 4);
  EXPECT_EQ(d.step(), 0.25);
  ParameterBlockRamp f;
  f.setTarget(3.0f, 4);
  f.setTarget(3.0f, 4);
  EXPECT_EQ(f.step(), 0.0f);
  f.setTarget(std::nextafter(3.0f, 4.0f), 4);
  EXPECT_EQ(f.step(), 0.25f);
}

TEST(BlockRamp, LanesAndGliding) {
  StereoBlockRamp s;
  s.setTarget({0.0f, 1.0f}, 2);
  s.setTarget({1.0f, 1.0f}, 2);  // one lane moves: the whole ramp moves
  auto v = s.readAfterAdvance();
  EXPECT_FLOAT_EQ(v[0], 0.5f);
  EXPECT_FLOAT_EQ(v[1], 1.0f);
  GlidingBlockRamp<4> g;
  g.setTarget({1, 1, 1, 1}, 4);
  g.setTarget({1, 1, 1, 1}, 4);  // gliding ramps never skip the ramp
  EXPECT_EQ(g.step(), 0.25f);
  g.setTarget({0, 0, 0, 0}, 4);
  EXPECT_FLOAT_EQ(g.readAfterAdvance()[2], 0.75f);
}

TEST(Followers, HalfLives) {
  AttackReleaseFollower f(0.0f, 0.01f, 0.01f);
  f.setRate(1000.0f);
  EXPECT_EQ(f.attackCoefficient, 1.0f);
  EXPECT_FLOAT_EQ(f.releaseCoefficient, 1.0f - std::exp2(-0.1f));
  EXPECT_EQ(f.follow(2.0f), 2.0f);  // instant attack
  for (int i = 0; i < 10; ++i) f.follow(0.0f);
  EXPECT_NEAR(f.value, 1.0f, 1e-5f);  // halved after the half-life
  f.reset();
  EXPECT_EQ(f.value, 0.01f);
  const float before = f.releaseCoefficient;
  f.setRate(1000.0f + 0x1p-22f);
  EXPECT_EQ(f.releaseCoefficient, before);
}

}  // namespace
}  // namespace corvessa::effects
