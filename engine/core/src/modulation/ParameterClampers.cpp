/*
 * Keeps two pairs of linked parameters consistent while one of them is edited: a lowest and
 * highest note, and a loop's start and length. Handlers on proposedValueEvent rewrite the proposed
 * value in place, using the partner's current value as the limit. Each handler steps aside unless
 * its own parameter alone is being edited, so two simultaneous edits do not limit each other.
 */
#include <corvessa/modulation/ParameterClampers.h>

#include <algorithm>

namespace corvessa {

PitchTrackerClamper::PitchTrackerClamper(boost::shared_ptr<PitchTrackerEditorModel> model)
    : token_(new int(0)), model_(std::move(model)) {
  PitchTrackerEditorModel* m = model_.get();
  m->lowestNote.proposedValueEvent.then(
      token_,
      [m](const ParameterBase&, ParameterRawData& proposed, std::uint32_t) {
        if (!m->lowestNote.editing || m->highestNote.editing) return;
        std::int32_t x = std::max(proposed.asInt(), m->lowestNote.getMapper()->minimum);
        // The lowest note stays at least one below the highest: with the highest at 60, a proposed
        // 72 becomes 59.
        if (x >= m->highestNote.getValue()) x = m->highestNote.getValue() - 1;
        proposed = ParameterRawData::fromInt(x);
      },
      ChangeFlags::Interactive);
  m->highestNote.proposedValueEvent.then(
      token_,
      [m](const ParameterBase&, ParameterRawData& proposed, std::uint32_t) {
        if (!m->highestNote.editing || m->lowestNote.editing) return;
        std::int32_t y = std::max(proposed.asInt(), m->lowestNote.getValue() + 1);
        y = std::min(y, m->highestNote.getMapper()->maximum);
        proposed = ParameterRawData::fromInt(y);
      },
      ChangeFlags::Interactive);
}

CurveLoopClamper::CurveLoopClamper(boost::shared_ptr<CurveModulatorEditorModel> model)
    : token_(new int(0)), model_(std::move(model)) {
  CurveLoopEditorModel* loop = &model_->loop;
  loop->start.proposedValueEvent.then(
      token_,
      [loop](const ParameterBase&, ParameterRawData& proposed, std::uint32_t) {
        if (!loop->start.editing || loop->length.editing) return;
        const auto& mapper = *loop->start.getMapper();
        // The start gives way so the whole loop fits: with a maximum of 1 and a length of 0.25, a
        // proposed 0.9 becomes 0.75.
        const float s = std::min(std::max(proposed.asFloat(), mapper.minimum), mapper.maximum - loop->length.getValue());
        proposed = ParameterRawData::fromFloat(s);
      },
      ChangeFlags::Interactive);
  loop->length.proposedValueEvent.then(
      token_,
      [loop](const ParameterBase&, ParameterRawData& proposed, std::uint32_t) {
        if (!loop->length.editing || loop->start.editing) return;
        // The start's mapper sets the bound because start + length is an end position on the
        // start's scale.
        const auto& mapper = *loop->start.getMapper();
        const float l = std::min(std::max(proposed.asFloat(), 0.0f), mapper.maximum - loop->start.getValue());
        proposed = ParameterRawData::fromFloat(l);
      },
      ChangeFlags::Interactive);
}

}  // namespace corvessa
