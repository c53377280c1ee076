// The Distortion allocates nothing and takes no lock while it processes: drive, bias, type,
// dynamics and the DC filter and a modulation slot moving between blocks, bypass toggled, sleep and wake, and every
// host block size.
#include "Distortion.h"

#include "AudioPathRun.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(DistortionAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(distortion::registerDistortion());
  AEffect* e = openEffectAsBridge(fourCharId("qndt"));
  ASSERT_NE(e, nullptr);
  auto& m = static_cast<distortion::DistortionEditorModel&>(*static_cast<Vst2*>(Vst2Effect::fromAeffect(e))->getComponents().editorModel);
  startEffect(e, 44100.0f);

  int step = 0;
  const AudioPathCount count = countAudioPath(
      // Sound, then long enough silence to fall asleep; each round wakes it again.
      e, [](std::size_t i) { return i >= 1024 ? 0.0f : (i % 50 == 0) ? 0.9f : 0.1f * static_cast<float>(i % 7); },
      {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 2048, 4096}, 4, [&step, &m](AEffect* fx, int) {
        ++step;
        fx->setParameter(fx, 0, step % 4 == 3 ? 0.0f : 1.0f);          // Enabled
        fx->setParameter(fx, 1, static_cast<float>(step % 5) / 4.0f);  // Drive
        fx->setParameter(fx, 2, step % 2 ? 0.75f : 0.5f);              // Bias
        fx->setParameter(fx, 4, static_cast<float>(step % 6) / 5.0f);  // Type
        fx->setParameter(fx, 5, step % 3 ? 1.0f : 0.0f);               // Dynamics
        fx->setParameter(fx, 7, step % 2 ? 1.0f : 0.0f);               // DC Filter
        // A modulation slot aimed at Mix, its amount moving; the routing is rebuilt on the audio path.
        auto& slot = m.globals().slot(0);
        slot.target.setValue(ModulationTargetId{0xFFFF, static_cast<std::uint16_t>(m.mix.index)}, ChangeFlags::Interactive);
        slot.amount.setValue(step % 2 ? 0.5f : -0.25f, ChangeFlags::Interactive);
        slot.enabled.setValue(1, ChangeFlags::Interactive);
        m.globals().modulationConfigurationVersion.setValue(step, ChangeFlags::Interactive);
      });
  EXPECT_EQ(count.allocations, 0);
  EXPECT_EQ(count.locks, 0);
  for (float x : count.outLeft) EXPECT_TRUE(std::isfinite(x));
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
