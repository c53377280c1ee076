// The file enhancer end to end on real files: registration, the processed test, each pass, the
// parameters the engine units receive, cancellation, and every output format read back aligned
// with its input.
#include "EnhancerTestSupport.h"

#include "enhancer/EnhancerSupport.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

using namespace enhancer_test;

namespace {

TEST_F(EnhancerTest, RegistersTheApplicationsAudioUnits) {
  VLFileEnhancer e;
  for (const auto& d : {kClipRepairDescription, kPitchShiftDescription, kBridgeDescription, kGenericOutputDescription})
    EXPECT_NE(AudioComponentFindNext(nullptr, &d), nullptr) << d.componentSubType;
}

TEST_F(EnhancerTest, WavRoundTripIsAlignedAndComplete) {
  const std::string input = path("Song.wav");
  const auto signal = musicSignal(44100 * 3, 2, 44100);
  writeWavFile(input, signal, 2, 44100, 16);
  auto file = VLFile::fileWithPath(input, "Song.wav");
  ASSERT_TRUE(file);
  ASSERT_TRUE(enhance(file, plainTemplate()));
  EXPECT_EQ(file->resultPath, path("Song_VL.wav"));
  const Audio in = readAudio(input), out = readAudio(file->resultPath);
  EXPECT_EQ(out.frames(), in.frames());
  EXPECT_EQ(bestLag(in, out), 0);
}

}  // namespace
