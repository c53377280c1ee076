/*
 * Plays generated WAV files through a player whose output needs no sound device and keeps the
 * frames it pulls, so that tests can compare them sample by sample. The fixture hands the output
 * to the player and keeps a plain pointer to it for looking inside. Positions are counted in 44.1
 * kHz frames whatever the rate of the file. Playback runs beside the test, which therefore waits
 * for the output to stop, or stops it, before comparing exact numbers.
 */
#include "Support.h"

#include <BRVAudio/BRVAudioFilePlayer.h>
#include <vlplatform/Dispatch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace brvtest;

namespace {

struct PlayerFixture : ::testing::Test {
  TempDir dir;
  // Not owned: the player holds the output, so this pointer is good just as long as the player is.
  BRVFileAudioOutput* output = nullptr;
  // Declared after dir, so the player is destroyed before the temporary folder with the file it
  // may have open.
  std::unique_ptr<BRVAudioFilePlayer> player;

  void SetUp() override {
    auto out = std::make_unique<BRVFileAudioOutput>();
    output = out.get();
    player = std::make_unique<BRVAudioFilePlayer>(std::move(out));
  }
  std::string wav(const std::string& name, std::size_t frames, unsigned channels, unsigned rate) {
    const std::string path = dir.file(name);
    writeWav(path, makeSignal(frames, channels, rate, 16));
    return path;
  }
};

TEST_F(PlayerFixture, SeekingPlacesThePositionAtFortyFourPointOneKilohertz) {
  ASSERT_TRUE(player->openURL(wav("a.wav", 480000, 2, 48000)));
  EXPECT_DOUBLE_EQ(player->playbackDuration(), 10.0);
  struct Case {
    double progress;
    SInt64 position;  // 44.1 kHz frames
  };
  // Progress 0.5 is frame 240000 of 480000, and 240000 * 44100 / 48000 = 220500. Progress 1.0
  // means the last frame, 479999, not the end: that gives 440999, and the player is not finished
  // there. Negative progress counts as 0.
  const Case cases[] = {
      {0.5, 220500},                                   // frame 240000
      {1.0, std::llround(479999 * 44100.0 / 48000)},  // the last frame
      {-0.3, 0},
      {0.0, 0},
  };
  for (const auto& c : cases) {
    player->seekToProgress(c.progress);
    EXPECT_EQ(player->position(), c.position) << c.progress;
    EXPECT_FALSE(player->isFinished());
  }
  player->seekToProgress(0.5);
  EXPECT_DOUBLE_EQ(player->playbackTime(), 5.0);
  EXPECT_FLOAT_EQ(player->playbackProgress(), 0.5f);
}

TEST_F(PlayerFixture, PlaysToTheEndThenToggleRestarts) {
  const std::string path = wav("b.wav", 44100 / 2, 2, 44100);
  ASSERT_TRUE(player->openURL(path));
  std::atomic<int> changes{0};
  // The end of playback was told on the output's own thread, where no observer may touch the window.
  vl::dispatch::mainQueue().adoptCurrentThread();
  std::vector<std::thread::id> toldOn;
  player->playingChanged = [&] {
    ++changes;
    toldOn.push_back(std::this_thread::get_id());
  };
  // The player remembers 1.5 while the output gets at most 1.0, which lets the captured samples be
  // compared unscaled further down.
  player->setVolume(1.5f);
  EXPECT_EQ(player->volume(), 1.5f);
  EXPECT_EQ(output->volume(), 1.0f);
  ASSERT_TRUE(player->startPlayback(true));
  ASSERT_TRUE(output->waitUntilStopped(10000));
  EXPECT_TRUE(player->isFinished());
  EXPECT_FALSE(player->isPlaying());
  // The output may have stopped before the second notice has run. Notices arrive through the main
  // queue, which this thread has taken over and must drain itself.
  EXPECT_TRUE(vl::dispatch::mainQueue().drainUntil([&] { return changes.load() >= 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(changes.load(), 2);  // started, stopped
  for (const auto id : toldOn) EXPECT_EQ(id, std::this_thread::get_id()) << "told on the main thread";

  // What was played equals a direct read of the file at 44.1 kHz (volume 1 at the output).
  Handle h;
  ASSERT_EQ(h.open(path), noErr);
  const std::vector<float> direct = readAll(h.file, 2, 44100);
  EXPECT_EQ(output->frames(), direct);

  player->togglePlayback();  // from the start again
  ASSERT_TRUE(output->waitUntilStopped(10000));
  // The output appends to what it already holds, so a full second run from the start doubles the
  // count.
  EXPECT_EQ(output->frames().size(), 2 * direct.size());
}

TEST_F(PlayerFixture, EmptyFileSeeksToZeroWithZeroProgress) {
  ASSERT_TRUE(player->openURL(wav("empty.wav", 0, 2, 44100)));
  player->seekToProgress(0.7);
  EXPECT_EQ(player->position(), 0);
  // With a length of 0 the progress must come out as 0, not as the NaN of 0 / 0.
  EXPECT_EQ(player->playbackProgress(), 0.0f);
  EXPECT_EQ(player->playbackDuration(), 0.0);
}

TEST_F(PlayerFixture, BadFilesAndMissingDevicesFailClearly) {
  EXPECT_FALSE(player->openURL(dir.file("missing.wav")));
  EXPECT_NE(player->lastError().find("could not be opened"), std::string::npos);
  EXPECT_FALSE(player->startPlayback(true));
  EXPECT_FALSE(player->isPlaying());

  BRVAudioFilePlayer silent(std::make_unique<BRVNullAudioOutput>());
  ASSERT_TRUE(silent.openURL(wav("d.wav", 1000, 2, 44100)));
  // Opening a file works without a device; it is starting that fails, and toggling must not leave
  // the player marked as playing either.
  EXPECT_FALSE(silent.startPlayback(true));
  EXPECT_EQ(silent.lastError(), "No sound output device is available");
  EXPECT_FALSE(silent.isPlaying());
  silent.togglePlayback();
  EXPECT_FALSE(silent.isPlaying());
}

TEST_F(PlayerFixture, PausingAndSeekingWhilePlaying) {
  ASSERT_TRUE(player->openURL(wav("e.wav", 44100 * 5, 2, 44100)));
  // Spaces out the pulls, so that the five seconds are not used up before the checks below have
  // run.
  output->setPullInterval(200);
  ASSERT_TRUE(player->startPlayback(true));
  EXPECT_TRUE(player->isPlaying());
  player->seekToProgress(0.5);  // the output is reset first; playing goes on from there
  EXPECT_TRUE(player->isPlaying());
  // The output keeps pulling after the seek, so the position may already be past the middle,
  // 110250.
  EXPECT_GE(player->position(), 44100 * 5 / 2);
  player->stopPlayback(true);
  EXPECT_FALSE(player->isPlaying());
  // Paused, the output pulls nothing more; playing on continues from the paused place, frame for
  // frame (a 44.1 kHz file advances the position by one per frame pulled).
  EXPECT_FALSE(output->isRunning());
  // Read while the output stands still, so the position and the number of pulled frames belong
  // together. The captured samples are stereo, hence the division by 2.
  const SInt64 at = player->position();
  const std::size_t pulled = output->frames().size() / 2;
  ASSERT_TRUE(player->startPlayback(false));
  player->stopPlayback(false);
  EXPECT_EQ(SInt64(output->frames().size() / 2 - pulled), player->position() - at);
  player->closeFile();
  EXPECT_FALSE(player->startPlayback(false));
}

}  // namespace
