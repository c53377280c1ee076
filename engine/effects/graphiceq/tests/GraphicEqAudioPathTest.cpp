// The Etchband EQ allocates nothing and takes no lock while it processes: band changes every
// block (a new fit each time), "Mix" and "Gain" moving, stereo-mode switches, bypass, sleep and
// wake, and every host block size.
#include "GraphicEq.h"

#include "AudioPathRun.h"

#include <corvessa/vst2/Vst2.h>

#include <gtest/gtest.h>

#include <cmath>

TEST(GraphicEqAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(graphiceq::registerGraphicEq());
  AEffect* e = openEffectAsBridge(fourCharId("qnge"));
  ASSERT_NE(e, nullptr);
  startEffect(e, 44100.0f);

  int step = 0;
  const AudioPathCount count = countAudioPath(
      // Sound, then long enough silence to fall asleep; each round wakes it again.
      e, [](std::size_t i) { return i >= 1024 ? 0.0f : (i % 50 == 0) ? 0.9f : 0.1f * static_cast<float>(i % 7); },
      {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 2048, 4096}, 4, [&step](AEffect* fx, int) {
        ++step;
        fx->setParameter(fx, 0, static_cast<float>(step % 5) / 4.0f);  // Mix
        fx->setParameter(fx, 1, step % 7 == 6 ? 0.0f : 1.0f);          // Enabled
        fx->setParameter(fx, 2, step % 2 ? 0.0f : 1.0f);               // EQ Mode
        fx->setParameter(fx, 3, static_cast<float>(step % 3) / 2.0f);  // Gain
        // A band moves every block: the editor side sets it, the next block fits again.
        auto* model = static_cast<graphiceq::GraphicEqEditorModel*>(
            static_cast<Vst2*>(Vst2Effect::fromAeffect(fx))->getComponents().editorModel.get());
        model->band(step % 2, 1 + step % 31).bandGain.setValue(static_cast<float>(step % 9) - 4.0f,
                                                               ChangeFlags::Interactive);
      });
  EXPECT_EQ(count.allocations, 0);
  EXPECT_EQ(count.locks, 0);
  for (float x : count.outLeft) EXPECT_TRUE(std::isfinite(x));
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
