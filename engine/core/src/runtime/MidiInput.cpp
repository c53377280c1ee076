#include <corvessa/runtime/MidiInput.h>

#include <algorithm>

namespace corvessa {

namespace {
float velocityOf(int b) { return std::clamp((static_cast<float>(b) - 1.0f) / 126.0f, 0.0f, 1.0f); }
constexpr std::array<float, 5> kInitialExpression{0.0f, 0.0f, 0.5f, 1.0f, 0.5f};
}  // namespace

MidiInputState::MidiInputState() { reset(); }

void MidiInputState::reset() {
  write_ = read_ = 0;
  counter_ = 0;
  zones_ = MpeZones{};
  for (auto& ch : notes_) ch.fill(-1);
  for (auto& p : parameterNumbers_) p.fill(0x7F);
  expression_.fill(kInitialExpression);
}

void MidiInputState::append(const DspEvent& e) {
  ring_[static_cast<std::size_t>(write_)] = e;
  write_ = (write_ + 1) % kRingSize;
}

DspEvent MidiInputState::pop() {
  if (isEmpty()) return DspEvent{};
  const DspEvent e = ring_[static_cast<std::size_t>(read_)];
  read_ = (read_ + 1) % kRingSize;
  return e;
}

void MidiInputState::noteOnWithVelocity(int c, int key, std::int32_t t, float velocity) {
  std::int32_t& id = notes_[static_cast<std::size_t>(c)][static_cast<std::size_t>(key)];
  if (id == -1) {
    counter_ = (counter_ + 1) & 0xFFFFFF;
    id = counter_;
  }
  DspEvent e;
  e.type = DspEventType::NoteOn;
  e.offset = t;
  e.noteOn.noteId = id;
  e.noteOn.key = static_cast<std::uint8_t>(key);
  e.noteOn.velocity = velocity;
  for (int k = 0; k < 5; ++k) e.noteOn.expression[k] = expression_[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
  append(e);
}

void MidiInputState::noteOffWithVelocity(int c, int key, std::int32_t t, float velocity) {
  std::int32_t& id = notes_[static_cast<std::size_t>(c)][static_cast<std::size_t>(key)];
  DspEvent e;
  e.type = DspEventType::NoteOff;
  e.offset = t;
  e.noteOff.noteId = id;
  e.noteOff.key = static_cast<std::uint8_t>(key);
  e.noteOff.velocity = velocity;
  id = -1;
  append(e);
}

void MidiInputState::pitchBendValue(int c, std::int32_t t, float unit) {
  // `unit` is v / 8192 - 1 for MIDI; member channels bend their notes by the zone's range.
  if (zones_.isGlobalChannel(c)) return;
  const float pitch = unit * zones_.memberPitchBendRange(c);
  for (int key = 0; key < 128; ++key) {
    const std::int32_t id = notes_[static_cast<std::size_t>(c)][static_cast<std::size_t>(key)];
    if (id == -1) continue;
    DspEvent e;
    e.type = DspEventType::NoteExpression;
    e.offset = t;
    e.expression = {id, NoteExpressionKind::Pitch, pitch};
    append(e);
  }
}

void MidiInputState::addMidi(std::uint8_t s, std::uint8_t a, std::uint8_t b, std::int32_t t) {
  if (s < 0x80 || s >= 0xF0) return;
  const int c = s & 0x0F;
  a &= 0x7F;
  b &= 0x7F;
  switch (s & 0xF0) {
    case 0x90:
      if (b > 0) {
        noteOnWithVelocity(c, a, t, velocityOf(b));
        break;
      }
      [[fallthrough]];
    case 0x80:
      noteOffWithVelocity(c, a, t, velocityOf(b));
      break;
    case 0xA0: {
      const float value = static_cast<float>(b) / 127.0f;
      auto expression = [&](std::int32_t id) {
        DspEvent e;
        e.type = DspEventType::NoteExpression;
        e.offset = t;
        e.expression = {id, NoteExpressionKind::Pressure, value};
        append(e);
      };
      if (zones_.isGlobalChannel(c)) {
        for (int ch = 0; ch < 16; ++ch)
          if (const auto id = notes_[static_cast<std::size_t>(ch)][a]; id != -1) expression(id);
      } else if (const auto id = notes_[static_cast<std::size_t>(c)][a]; id != -1) {
        expression(id);
      }
      break;
    }
    case 0xB0: {
      if (a == 6) break;
      if (a >= 98 && a <= 101) parameterNumbers_[static_cast<std::size_t>(c)][static_cast<std::size_t>(a - 98)] = b;
      const float value = std::min(static_cast<float>(b) * 128.0f / 16256.0f, 1.0f);
      controlChange(c, a, t, value);
      break;
    }
    case 0xD0: {
      const float value = static_cast<float>(a) / 127.0f;
      if (zones_.isGlobalChannel(c)) {
        DspEvent e;
        e.type = DspEventType::Controller;
        e.offset = t;
        e.controller = {kChannelPressureController, value};
        append(e);
      } else {
        controlChange(c, kChannelPressureController, t, value);
      }
      break;
    }
    case 0xE0: {
      const int v = a + 128 * b;
      if (zones_.isGlobalChannel(c)) {
        DspEvent e;
        e.type = DspEventType::Controller;
        e.offset = t;
        e.controller = {kPitchBendController, static_cast<float>(v) / 16384.0f};
        append(e);
      } else {
        pitchBendValue(c, t, static_cast<float>(v) / 8192.0f - 1.0f);
      }
      break;
    }
    default:
      break;
  }
}

void MidiInputState::controlChange(int c, int n, std::int32_t t, float v) {
  if (n == 123) return allNotesOff(DspEventType::AllNotesOff, t);
  if (n == 120) return allNotesOff(DspEventType::Reset, t);
  if (zones_.isGlobalChannel(c)) {
    DspEvent e;
    e.type = DspEventType::Controller;
    e.offset = t;
    e.controller = {n, v};
    append(e);
    return;
  }
  NoteExpressionKind kind;
  switch (n) {
    case 7: kind = NoteExpressionKind::Volume; break;
    case 10: kind = NoteExpressionKind::Pan; break;
    case 74: kind = NoteExpressionKind::Brightness; break;
    case kChannelPressureController: kind = NoteExpressionKind::Pressure; break;
    default: return;  // other controllers of member channels are dropped
  }
  expression_[static_cast<std::size_t>(c)][static_cast<std::size_t>(kind)] = v;
  for (int key = 0; key < 128; ++key) {
    const std::int32_t id = notes_[static_cast<std::size_t>(c)][static_cast<std::size_t>(key)];
    if (id == -1) continue;
    DspEvent e;
    e.type = DspEventType::NoteExpression;
    e.offset = t;
    e.expression = {id, kind, v};
    append(e);
  }
}

void MidiInputState::allNotesOff(DspEventType type, std::int32_t t) {
  for (auto& ch : notes_) ch.fill(-1);
  DspEvent e;
  e.type = type;
  e.offset = t;
  append(e);
}

void MidiInputState::noteOn(int channel, int key, std::int32_t offset, float velocity) {
  noteOnWithVelocity(channel & 15, key & 127, offset, velocity);
}
void MidiInputState::noteOff(int channel, int key, std::int32_t offset, float velocity) {
  noteOffWithVelocity(channel & 15, key & 127, offset, velocity);
}
void MidiInputState::controller(int channel, int number, std::int32_t offset, float value) {
  // 120 and 123 are ordinary controllers here.
  channel &= 15;
  if (zones_.isGlobalChannel(channel)) {
    DspEvent e;
    e.type = DspEventType::Controller;
    e.offset = offset;
    e.controller = {number & 0xFFFF, value};
    append(e);
    return;
  }
  if (number == 120 || number == 123) return;
  controlChange(channel, number, offset, value);
}
void MidiInputState::pitchBend(int channel, std::int32_t offset, float value) {
  channel &= 15;
  if (zones_.isGlobalChannel(channel)) {
    DspEvent e;
    e.type = DspEventType::Controller;
    e.offset = offset;
    e.controller = {kPitchBendController, value};
    append(e);
  } else {
    pitchBendValue(channel, offset, 2.0f * value - 1.0f);
  }
}

}  // namespace corvessa
