/*
 * Feeds raw MIDI bytes into a MidiInputState and checks the DspEvents that leave its queue.
 * addMidi takes a status byte, two data bytes and an offset; drain or pop then empties the queue
 * for comparison. Held notes, the id counter and remembered brightness carry over from one message
 * to the next, so the order of calls inside a test matters, and a new state per test makes the ids
 * start at 1.
 */
#include <corvessa/runtime/MidiInput.h>

#include <gtest/gtest.h>

#include <vector>

namespace corvessa {
namespace {

// Empties the queue in arrival order. Tests also call it only to discard set-up events, so that
// the next drain holds nothing but the result of the message under test.
std::vector<DspEvent> drain(MidiInputState& s) {
  std::vector<DspEvent> out;
  while (!s.isEmpty()) out.push_back(s.pop());
  return out;
}

TEST(MidiInput, NoteOnIdsAndExpressionDefaults) {
  MidiInputState s;
  s.addMidi(0x90, 60, 127, 3);
  s.addMidi(0x90, 60, 100, 4);  // held again: same id
  s.addMidi(0x90, 61, 100, 5);
  const auto e = drain(s);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].type, DspEventType::NoteOn);
  EXPECT_EQ(e[0].offset, 3);
  EXPECT_EQ(e[0].noteOn.noteId, 1);
  EXPECT_EQ(e[0].noteOn.velocity, 1.0f);
  // Index 2 is the brightness that controller 74 sets; without such a message a note starts with
  // these values.
  const float expected[5] = {0.0f, 0.0f, 0.5f, 1.0f, 0.5f};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(e[0].noteOn.expression[k], expected[k]);
  EXPECT_EQ(e[1].noteOn.noteId, 1);
  EXPECT_EQ(e[2].noteOn.noteId, 2);
}

// Velocity maps as (v - 1) / 126, so 1 gives 0.0, 64 gives 63 / 126 = 0.5 and 127 gives 1.0.
TEST(MidiInput, Velocities) {
  MidiInputState s;
  s.addMidi(0x90, 1, 1, 0);
  s.addMidi(0x90, 2, 64, 0);
  const auto e = drain(s);
  EXPECT_EQ(e[0].noteOn.velocity, 0.0f);
  EXPECT_EQ(e[1].noteOn.velocity, 63.0f / 126.0f);
}

TEST(MidiInput, MemberChannelPitchBendBecomesExpressions) {
  MidiInputState s;
  s.addMidi(0x93, 60, 100, 0);
  s.addMidi(0x93, 64, 100, 0);
  drain(s);
  // The low seven bits come first: 0x00 and 0x40 make 0x40 * 128 = 8192, which is 0 semitones of a
  // range of 48. Both held notes on the channel get their own event.
  s.addMidi(0xE3, 0x00, 0x40, 7);  // centre
  auto e = drain(s);
  ASSERT_EQ(e.size(), 2u);
  for (const auto& x : e) {
    EXPECT_EQ(x.type, DspEventType::NoteExpression);
    EXPECT_EQ(x.expression.kind, NoteExpressionKind::Pitch);
    EXPECT_EQ(x.expression.value, 0.0f);
  }
  s.addMidi(0xE3, 0x7F, 0x7F, 0);
  e = drain(s);
  EXPECT_NEAR(e[0].expression.value, (16383.0f / 8192.0f - 1.0f) * 48.0f, 1e-4f);
  EXPECT_NEAR(e[0].expression.value, 47.994f, 1e-3f);
}

TEST(MidiInput, GlobalChannelPitchBendIsController128) {
  MidiInputState s;
  s.addMidi(0xE0, 0x00, 0x40, 0);
  // Exactly 0.5 means 8192 / 16384; dividing by the largest value, 16383, would miss it slightly.
  const auto e = drain(s);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].type, DspEventType::Controller);
  EXPECT_EQ(e[0].controller.number, 128);
  EXPECT_EQ(e[0].controller.value, 0.5f);
}

TEST(MidiInput, BrightnessWithoutNotesIsRememberedForTheNextNote) {
  MidiInputState s;
  s.addMidi(0xB2, 74, 127, 0);
  EXPECT_TRUE(s.isEmpty());
  s.addMidi(0x92, 60, 100, 0);
  const auto e = drain(s);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].noteOn.expression[2], 1.0f);
}

TEST(MidiInput, AllSoundOffForgetsNotes) {
  MidiInputState s;
  s.addMidi(0x90, 60, 100, 0);
  drain(s);
  s.addMidi(0xB0, 120, 0, 9);
  auto e = drain(s);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].type, DspEventType::Reset);
  EXPECT_EQ(e[0].offset, 9);
  // The reset has dropped the held key, so its note-off finds no id and carries -1.
  s.addMidi(0x80, 60, 0, 0);
  e = drain(s);
  EXPECT_EQ(e[0].noteOff.noteId, -1);
}

TEST(MidiInput, IgnoredMessages) {
  MidiInputState s;
  s.addMidi(0x40, 1, 2, 0);        // data byte as status
  s.addMidi(0xF8, 0, 0, 0);        // system
  s.addMidi(0xC0, 5, 0, 0);        // program change
  s.addMidi(0xB0, 6, 10, 0);       // data entry
  s.addMidi(0xB3, 1, 10, 0);       // member channel, other controller
  s.addMidi(0xA3, 60, 10, 0);      // poly pressure without a note
  EXPECT_TRUE(s.isEmpty());
}

TEST(MidiInput, IdCounterWrapsAt24Bits) {
  MidiInputState s;
  // 0xFFFFFF notes on and off on one key: the next id is 0.
  for (int i = 0; i < 0xFFFFFF; ++i) {
    s.noteOn(0, 60, 0, 1.0f);
    s.noteOff(0, 60, 0, 0.0f);
    // Taking out the on and the off in each round keeps the queue from growing. The ids 1 to
    // 0xFFFFFF are used up here, and the next count, 0x1000000, keeps only its low 24 bits.
    s.pop();
    s.pop();
  }
  s.addMidi(0x90, 60, 100, 0);
  EXPECT_EQ(s.pop().noteOn.noteId, 0);
}

TEST(MidiInput, PopWhenEmptyGivesZeroEvent) {
  MidiInputState s;
  const DspEvent e = s.pop();
  EXPECT_EQ(e.type, DspEventType::None);
  EXPECT_EQ(e.offset, 0);
}

}  // namespace
}  // namespace corvessa
