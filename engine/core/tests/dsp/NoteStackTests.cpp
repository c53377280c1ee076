/*
 * Checks how held notes are ordered and what is remembered of them, then the stereo helpers and a
 * polarity-aware source reader. The stack keeps notes from oldest at entry 0 to newest, and finds
 * them by note id. Stereo frames are four floats wide, with left and right in the first two.
 * StereoModeMatrix remembers its last amount, so reset has to come before the first call if that
 * call is not to ramp.
 */
#include <corvessa/dsp/NoteStack.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace corvessa {
namespace {

// Expression 0 is added to the key to give the pitch, so key 60 with 0.5 reads 60.5. Expression 1
// becomes the entry's pressure.
NoteOnPayload noteOn(std::int32_t id, std::uint8_t key, float pitchOffset = 0.0f, float pressure = 0.0f) {
  NoteOnPayload p;
  p.noteId = id;
  p.key = key;
  p.velocity = 0.5f;
  p.expression[0] = pitchOffset;
  p.expression[1] = pressure;
  p.expression[2] = 0.25f;
  p.expression[3] = p.expression[4] = 0.0f;
  return p;
}

TEST(NoteStack, StartsAtTheA) {
  NoteStack s;
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.lastNoteId(), -1);
  EXPECT_EQ(s.lastTimbre(), 0.5f);
  EXPECT_EQ(s.currentPitch(), 69.0f);
}

TEST(NoteStack, A129thNotePushesOutTheOldest) {
  NoteStack s;
  // Only a note on that finds the stack empty returns true. Ids 0 and 128 share key 0, as 128 %
  // 128 = 0, so the id has to tell the dropped note from the newest.
  for (int i = 0; i < 129; ++i) EXPECT_EQ(s.noteOn(noteOn(i, static_cast<std::uint8_t>(i % 128))), i == 0);
  EXPECT_EQ(s.count(), 128);
  EXPECT_EQ(s.entry(0).noteId, 1);
  EXPECT_EQ(s.entry(127).noteId, 128);
  EXPECT_FALSE(s.noteOff({0, 0, 0.0f}));  // no longer held
}

TEST(NoteStack, RepeatedNoteOnMovesTheHeldEntryUnchanged) {
  NoteStack s;
  s.noteOn(noteOn(1, 60, 0.0f, 0.3f));
  s.noteOn(noteOn(2, 64));
  // The id is already held, so the note only moves to the newest place. Its new key 72 and
  // pressure 0.9 are ignored.
  EXPECT_FALSE(s.noteOn(noteOn(1, 72, 1.0f, 0.9f)));
  ASSERT_EQ(s.count(), 2);
  EXPECT_EQ(s.entry(1).noteId, 1);
  EXPECT_EQ(s.entry(1).key, 60);
  EXPECT_EQ(s.entry(1).pressure, 0.3f);
  EXPECT_EQ(s.entry(0).noteId, 2);
}

TEST(NoteStack, PitchOfTheNewestNoteOutlivesItsNoteOff) {
  NoteStack s;
  s.noteOn(noteOn(7, 60, 0.5f));
  EXPECT_EQ(s.currentPitch(), 60.5f);
  EXPECT_TRUE(s.noteOff({7, 60, 0.0f}));
  EXPECT_EQ(s.currentPitch(), 60.5f);
}

TEST(NoteStack, ExpressionsAndPressure) {
  NoteStack s;
  s.noteOn(noteOn(1, 60, 0.0f, 0.2f));
  s.noteOn(noteOn(2, 62, 0.0f, 0.1f));
  EXPECT_EQ(s.noteExpression({2, NoteExpressionKind::Brightness, 0.8f}), 0.8f);
  EXPECT_EQ(s.lastTimbre(), 0.8f);
  s.noteExpression({1, NoteExpressionKind::Brightness, 0.1f});  // not the last note: lastTimbre stays
  EXPECT_EQ(s.lastTimbre(), 0.8f);
  s.noteExpression({1, NoteExpressionKind::Pressure, 0.7f});
  s.noteExpression({2, NoteExpressionKind::Pitch, -2.0f});
  s.noteExpression({99, NoteExpressionKind::Pressure, 1.0f});  // not held
  // The largest of the note pressures 0.7 and 0.1 and the channel pressure, still 0. Had id 99
  // been accepted, this would be 1.
  EXPECT_EQ(s.maxValue(), 0.7f);
  EXPECT_EQ(s.currentPitch(), 60.0f);
  s.controller({kPitchBendController, 1.0f});
  EXPECT_EQ(s.maxValue(), 0.7f);
  s.controller({kChannelPressureController, 0.95f});
  EXPECT_EQ(s.maxValue(), 0.95f);
  s.reset();
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.maxValue(), 0.0f);
}

TEST(StereoFrames, InterleaveAndMidSide) {
  const float l[] = {1.0f, 0.5f}, r[] = {-1.0f, 0.5f};
  std::array<float, 8> frames{};
  interleaveStereo(frames.data(), l, r, 2);
  EXPECT_EQ(frames, (std::array<float, 8>{1, -1, 0, 0, 0.5f, 0.5f, 0, 0}));
  float outL[2], outR[2];
  float* const pair[2] = {outL, outR};
  deinterleaveStereoPair(pair, frames.data(), 2);
  EXPECT_EQ(outL[1], 0.5f);
  EXPECT_EQ(outR[0], -1.0f);
  // The side is (L - R) / 2, so (1, -1) gives mid 0 and side 1, repeated in the last two lanes.
  // StereoModeMatrix uses the opposite sign.
  toMidSide(frames.data(), 2);
  EXPECT_EQ(frames, (std::array<float, 8>{0, 1, 0, 1, 0.5f, 0, 0.5f, 0}));
}

TEST(StereoModeMatrix, EncodeThenDecodeRestoresTheInput) {
  StereoModeMatrix m;
  m.reset();
  std::vector<float> in = {0.3f, -0.7f, 9, 9, 1.0f, 0.25f, 9, 9, -0.5f, 0.5f, 9, 9};
  std::vector<float> enc(in.size()), dec(in.size());
  m.encode(enc.data(), in.data(), 3, 1.0f);
  // Amount 1 gives (L + R)/2 and (R - L)/2 from the first frame on: no ramp after reset.
  EXPECT_FLOAT_EQ(enc[0], (0.3f - 0.7f) / 2.0f);
  EXPECT_FLOAT_EQ(enc[1], (-0.7f - 0.3f) / 2.0f);
  // Decoding takes L as the first value minus the second and R as their sum: -0.2 and -0.5 give
  // back 0.3 and -0.7.
  m.decode(dec.data(), enc.data(), 3, 1.0f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(dec[4 * i], in[4 * i], 1e-6f);
    EXPECT_NEAR(dec[4 * i + 1], in[4 * i + 1], 1e-6f);
  }
}

TEST(StereoModeMatrix, LaterCallsRampToTheNewAmount) {
  StereoModeMatrix m;
  m.reset();
  std::vector<float> l(4, 1.0f), r(4, 0.0f);
  float* const pair[2] = {l.data(), r.data()};
  m.encodePair(pair, 4, 0.0f);
  EXPECT_EQ(l[0], 1.0f);
  std::fill(l.begin(), l.end(), 1.0f);
  std::fill(r.begin(), r.end(), 0.0f);
  m.encodePair(pair, 4, 1.0f);  // from amount 0 to 1 over four frames: m00 = 1 - i/8
  EXPECT_FLOAT_EQ(l[0], 1.0f - 0.125f);
  EXPECT_FLOAT_EQ(l[1], 1.0f - 0.25f);
  EXPECT_FLOAT_EQ(l[3], 0.5f);
  EXPECT_FLOAT_EQ(r[3], -0.5f);
}

TEST(ParameterSourceState, AppliesThePolarity) {
  ModulationSourceValue source{0.25f, 1};
  ParameterSourceState s;
  s.bind(&source);
  EXPECT_EQ(s.value(), -1.0f);  // nothing read yet: 0 as bipolar
  s.update();
  EXPECT_EQ(s.value(), -0.5f);
  // The polarity is read from the source at each call, with no update in between: 1 - 0.25 = 0.75.
  // The number itself changes only through update or reset.
  source.polarity = 2;
  EXPECT_EQ(s.value(), 0.75f);
  source.polarity = 0;
  EXPECT_EQ(s.value(), 0.25f);
  s.reset();
  EXPECT_EQ(s.value(), 0.0f);
}

}  // namespace
}  // namespace corvessa
