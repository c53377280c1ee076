#include <vlvst2/VST2.h>

#include <gtest/gtest.h>

#include <cstddef>

// Both sides of the interface are compiled separately: a layout slip would only show as garbage
// at run time, so pin the offsets the interface has on x86-64.
TEST(VST2Layout, RecordsHaveTheInterfaceOffsets) {
  EXPECT_EQ(offsetof(AEffect, dispatcher), 8u);
  EXPECT_EQ(offsetof(AEffect, numPrograms), 40u);
  EXPECT_EQ(offsetof(AEffect, flags), 56u);
  EXPECT_EQ(offsetof(AEffect, initialDelay), 80u);
  EXPECT_EQ(offsetof(AEffect, object), 96u);
  EXPECT_EQ(offsetof(AEffect, uniqueID), 112u);
  EXPECT_EQ(offsetof(AEffect, processReplacing), 120u);
  EXPECT_EQ(sizeof(AEffect), 192u);
  EXPECT_EQ(sizeof(VstMidiEvent), 32u);
  EXPECT_EQ(offsetof(VstEvents, events), 16u);
  EXPECT_EQ(sizeof(VstEvents), 16u);  // the events follow the record
  EXPECT_EQ(offsetof(VstEventList<3>, numEvents), offsetof(VstEvents, numEvents));
  EXPECT_EQ(offsetof(VstEventList<3>, events), offsetof(VstEvents, events));
  EXPECT_EQ(sizeof(VstEventList<3>), 16u + 3 * sizeof(VstEvent*));
  EXPECT_EQ(offsetof(VstTimeInfo, flags), 84u);
  EXPECT_EQ(sizeof(VstPinProperties), 128u);
  EXPECT_EQ(kEffectMagic, 0x56737450);
}
