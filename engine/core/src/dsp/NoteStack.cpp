/*
 * Tracks held notes for one voice of pitch and pressure, and provides stereo helpers for four-lane
 * frames and channel pairs. Notes are stored from oldest to newest, so the last entry decides the
 * pitch. The stereo matrix blends between left/right and a mid/side form, and its ramps carry
 * state from block to block so that a changed amount does not click.
 */
#include <corvessa/dsp/NoteStack.h>

#include <algorithm>

namespace corvessa {

void NoteStack::reset() {
  count_ = 0;
  lastNoteId_ = -1;
  channelPressure_ = 0.0f;
  lastTimbre_ = 0.5f;
  lastPitch_ = 69.0f;
}

std::int32_t NoteStack::find(std::int32_t noteId) const {
  for (std::int32_t i = 0; i < count_; ++i)
    if (entries_[static_cast<std::size_t>(i)].noteId == noteId) return i;
  return -1;
}

// Closes the gap so that the order by age survives. The index must be a current entry, from 0 to
// count_ - 1.
void NoteStack::removeAt(std::int32_t i) {
  std::copy(entries_.begin() + i + 1, entries_.begin() + count_, entries_.begin() + i);
  --count_;
}

bool NoteStack::noteOn(const NoteOnPayload& p) {
  const bool wasEmpty = count_ == 0;
  if (const std::int32_t i = find(p.noteId); i >= 0) {
    // A repeated id moves to the newest place with its stored key and expression, and reports no
    // new start. The copy is needed because removeAt overwrites the slot.
    const NoteStackEntry held = entries_[static_cast<std::size_t>(i)];
    removeAt(i);
    entries_[static_cast<std::size_t>(count_++)] = held;
    return false;
  }
  // A full stack drops its oldest note; the later noteOff for that note finds nothing and returns
  // false.
  if (count_ == kCapacity) removeAt(0);
  entries_[static_cast<std::size_t>(count_++)] = {p.noteId, p.key,
                                                  p.expression[static_cast<int>(NoteExpressionKind::Pressure)],
                                                  p.expression[static_cast<int>(NoteExpressionKind::Brightness)],
                                                  p.expression[static_cast<int>(NoteExpressionKind::Pitch)]};
  lastNoteId_ = p.noteId;
  return wasEmpty;
}

bool NoteStack::noteOff(const NoteOffPayload& p) {
  const std::int32_t i = find(p.noteId);
  if (i < 0) return false;
  removeAt(i);
  // True when the last held note has gone, the counterpart of noteOn returning true for the first.
  return count_ == 0;
}

float NoteStack::noteExpression(const NoteExpressionPayload& p) {
  const NoteExpressionKind kind = p.kind;
  // Done before the lookup, so the latest note can still change the timbre after its release.
  if (kind == NoteExpressionKind::Brightness && p.noteId == lastNoteId_) lastTimbre_ = p.value;
  if (const std::int32_t i = find(p.noteId); i >= 0) {
    NoteStackEntry& e = entries_[static_cast<std::size_t>(i)];
    switch (kind) {
      case NoteExpressionKind::Pitch: e.pitchOffset = p.value; break;
      case NoteExpressionKind::Pressure: e.pressure = p.value; break;
      case NoteExpressionKind::Brightness: e.timbre = p.value; break;
      default: break;
    }
  }
  return p.value;
}

void NoteStack::controller(const ControllerPayload& p) {
  if (p.number == kChannelPressureController) channelPressure_ = p.value;
}

float NoteStack::maxValue() const {
  float m = channelPressure_;
  for (std::int32_t i = 0; i < count_; ++i) m = std::max(m, entries_[static_cast<std::size_t>(i)].pressure);
  return m;
}

float NoteStack::currentPitch() {
  if (count_ == 0) return lastPitch_;
  const NoteStackEntry& newest = entries_[static_cast<std::size_t>(count_ - 1)];
  // Remembered so that the pitch stays put once all notes are released. Key 60 with an offset of
  // 0.5 gives 60.5.
  lastPitch_ = static_cast<float>(newest.key) + newest.pitchOffset;
  return lastPitch_;
}

void interleaveStereo(float* frames, const float* left, const float* right, int count) {
  for (int i = 0; i < count; ++i) {
    frames[4 * i] = left[i];
    frames[4 * i + 1] = right[i];
    frames[4 * i + 2] = 0.0f;
    frames[4 * i + 3] = 0.0f;
  }
}

void interleaveStereoPair(float* frames, const float* const pair[2], int count) {
  interleaveStereo(frames, pair[0], pair[1], count);
}

void deinterleaveStereo(float* left, float* right, const float* frames, int count) {
  for (int i = 0; i < count; ++i) {
    left[i] = frames[4 * i];
    right[i] = frames[4 * i + 1];
  }
}

void deinterleaveStereoPair(float* const pair[2], const float* frames, int count) {
  deinterleaveStereo(pair[0], pair[1], frames, count);
}

void toMidSide(float* frames, int count) {
  for (int i = 0; i < count; ++i) {
    const float l = frames[4 * i], r = frames[4 * i + 1];
    const float mid = (l + r) / 2.0f, side = (l - r) / 2.0f;
    // Both samples were read beforehand, so overwriting the frame is fine. Left 1 and right 0.5
    // give mid 0.75 and side 0.25.
    frames[4 * i] = mid;
    frames[4 * i + 1] = side;
    frames[4 * i + 2] = mid;
    frames[4 * i + 3] = side;
  }
}

// Amount 0 is the identity. Amount 1 gives (l + r) / 2 and (r - l) / 2, so the side has the
// opposite sign to toMidSide.
StereoModeMatrix::Matrix StereoModeMatrix::encodeMatrix(float a) {
  return {1.0f - a / 2.0f, a / 2.0f, -a / 2.0f, 1.0f - a / 2.0f};
}

StereoModeMatrix::Matrix StereoModeMatrix::decodeMatrix(float a) {
  // A sum of two squares that cannot both be zero, so the inverse exists for every finite amount;
  // at 1 it is 0.5.
  const float det = (1.0f - a / 2.0f) * (1.0f - a / 2.0f) + a * a / 4.0f;
  return {(1.0f - a / 2.0f) / det, (-a / 2.0f) / det, (a / 2.0f) / det, (1.0f - a / 2.0f) / det};
}

void StereoModeMatrix::Ramp::start(const Matrix& target, int count) {
  if (jump) {
    from = to = current = target;
    step = 0.0f;
    jump = false;
  } else {
    // Starts from the previous target, which the last frame of a block reaches exactly. The first
    // use jumps instead, having nothing to ramp from.
    from = to;
    to = target;
    step = count > 0 ? 1.0f / static_cast<float>(count) : 0.0f;
  }
  counter = 0.0f;
}

const StereoModeMatrix::Matrix& StereoModeMatrix::Ramp::at(int i) {
  if (step == 0.0f) return current = to;
  const float t = static_cast<float>(i) * step;
  for (int k = 0; k < 4; ++k) current[k] = from[k] + t * (to[k] - from[k]);
  counter = static_cast<float>(i);
  return current;
}

void StereoModeMatrix::apply(Ramp& ramp, const Matrix& target, float* out, const float* in, int count) {
  ramp.start(target, count);
  for (int i = 0; i < count; ++i) {
    // The last frame uses the target exactly, whatever the float steps add up to.
    const Matrix& m = i + 1 == count ? (ramp.current = ramp.to) : ramp.at(i + 1);
    // Both inputs are read before either output is written, so out may be the same buffer as in.
    const float l = in[4 * i], r = in[4 * i + 1];
    out[4 * i] = m[0] * l + m[1] * r;
    out[4 * i + 1] = m[2] * l + m[3] * r;
    out[4 * i + 2] = in[4 * i + 2];
    out[4 * i + 3] = in[4 * i + 3];
  }
}

void StereoModeMatrix::applyPair(Ramp& ramp, const Matrix& target, float* const pair[2], int count) {
  ramp.start(target, count);
  for (int i = 0; i < count; ++i) {
    // Frame i uses ramp position i + 1, so 4 frames move by 0.25, 0.5, 0.75 and then the exact
    // target.
    const Matrix& m = i + 1 == count ? (ramp.current = ramp.to) : ramp.at(i + 1);
    const float l = pair[0][i], r = pair[1][i];
    pair[0][i] = m[0] * l + m[1] * r;
    pair[1][i] = m[2] * l + m[3] * r;
  }
}

// Shares its ramp with encodePair, so a second call with the same amount holds the target instead
// of ramping again. decode and decodePair share theirs likewise.
void StereoModeMatrix::encode(float* out, const float* in, int count, float amount) {
  apply(encode_, encodeMatrix(amount), out, in, count);
}
void StereoModeMatrix::encodePair(float* const pair[2], int count, float amount) {
  applyPair(encode_, encodeMatrix(amount), pair, count);
}
void StereoModeMatrix::decode(float* out, const float* in, int count, float amount) {
  apply(decode_, decodeMatrix(amount), out, in, count);
}
void StereoModeMatrix::decodePair(float* const pair[2], int count, float amount) {
  applyPair(decode_, decodeMatrix(amount), pair, count);
}

}  // namespace corvessa
