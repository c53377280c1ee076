// The Tierband EQ allocates nothing and takes no lock while it processes: filters switched on
// and off (bank swaps and fades), cutoffs and types moving, oversampling switched, stereo-mode
// switches, bypass, sleep and wake, and every host block size.
#include "Equalizer.h"

#include "AudioPathRun.h"

#include <corvessa/vst2/Vst2.h>

#include <gtest/gtest.h>

#include <cmath>

// Opens the effect through its VST2 interface and runs it over a list of block sizes while a
// callback rewrites the editor model's parameters, then checks the counts gathered and that the
// left output stays finite.
TEST(EqualizerAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(equalizer::registerEqualizer());
  AEffect* e = openEffectAsBridge(fourCharId("qteq"));
  ASSERT_NE(e, nullptr);
  startEffect(e, 44100.0f);

  // Captured by reference, so the count carries on from one callback to the next.
  int step = 0;
  // A 0.9 spike at every 50th index over a ramp of 0 to 0.6, then zeros from index 1024.
  const AudioPathCount count = countAudioPath(
      e, [](std::size_t i) { return i >= 1024 ? 0.0f : (i % 50 == 0) ? 0.9f : 0.1f * static_cast<float>(i % 7); },
      {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 2048, 4096}, 4, [&step](AEffect* fx, int) {
        ++step;
        auto* model = static_cast<equalizer::EqualizerEditorModel*>(
            static_cast<Vst2*>(Vst2Effect::fromAeffect(fx))->getComponents().editorModel.get());
        // The periods 5 and 3 share no factor, so no section stays on or off: section 1 is on at
        // step 1, off at step 6.
        equalizer::FilterSectionEditorModel& f = model->section(step % 5);
        f.active.setValue(step % 3 != 0, ChangeFlags::Interactive);
        f.type.setValue(step % 6, ChangeFlags::Interactive);
        f.rollOff.setValue(step % 8, ChangeFlags::Interactive);
        f.cutoff.setValue(100.0f + 37.0f * static_cast<float>(step % 50), ChangeFlags::Interactive);
        f.gain.setValue(static_cast<float>(step % 9) - 4.0f, ChangeFlags::Interactive);
        f.stereo.setValue(step % 3, ChangeFlags::Interactive);
        model->oversample.setValue(step % 4 == 0 ? 0 : 1, ChangeFlags::Interactive);
        model->eqMode.setValue(step % 2, ChangeFlags::Interactive);
        model->mix.setValue(static_cast<float>(step % 5) / 4.0f, ChangeFlags::Interactive);
        // Cycles through -6, 0 and 6.
        model->offset.setValue(static_cast<float>(step % 3) * 6.0f - 6.0f, ChangeFlags::Interactive);
      });
  EXPECT_EQ(count.allocations, 0);
  EXPECT_EQ(count.locks, 0);
  for (float x : count.outLeft) EXPECT_TRUE(std::isfinite(x));
  // Comes last: the effect must not be used after effClose.
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
