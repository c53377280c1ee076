/*
 * Checks how frames from a render callback become bytes that Qt can read, and how the outputs
 * behave on a machine with no sound hardware. CountingRender numbers its frames, BRVRenderDevice
 * turns a read of so many bytes into calls for whole frames, and floatsOf turns the bytes back
 * into samples, so a gap or a repeat shows as a wrong number. The output tests pass a null
 * QAudioDevice to reach the failure path on any machine, then hand the same output to a file
 * player. A CountingRender must stay alive and in place while its callback can still be called.
 */
#include "ToolkitTestSupport.h"
#include "WidgetTestSupport.h"

#include <brvtoolkit/SoundCardOutput.h>

#include <QMediaDevices>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

using namespace brv;

namespace {

// A render callback that hands out `total` frames counting up from 0 (every channel the same),
// at most `cap` per call, optionally claiming more frames than it was asked for.
struct CountingRender {
  UInt32 channels = 2;
  UInt32 total = 0;
  UInt32 cap = 512;
  UInt32 claimExtra = 0;
  // Frames handed out so far, which is also the value the next frame will carry.
  UInt32 made = 0;
  int calls = 0;
  BRVAudioOutput::Render callback() {
    // The lambda holds a pointer to this object, so a copy of the struct would not be the one that
    // counts.
    return [this](float* out, UInt32 frames) -> UInt32 {
      ++calls;
      // `made` grows by at most what is left, so the unsigned subtraction cannot wrap below zero.
      const UInt32 n = std::min({frames, cap, total - made});
      // Samples are interleaved: with two channels, frame 3 of a call goes to out[6] and out[7].
      for (UInt32 f = 0; f < n; ++f)
        for (UInt32 c = 0; c < channels; ++c) out[f * channels + c] = float(made + f);
      made += n;
      // Zero is the sign of the end, so it is never padded. Otherwise 7 real frames with
      // claimExtra 50 are reported as 57.
      return n == 0 ? 0 : n + claimExtra;
    };
  }
};

std::vector<float> floatsOf(const QByteArray& bytes) {
  std::vector<float> v(std::size_t(bytes.size()) / sizeof(float));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));  // no null source
  return v;
}

// A 16-bit stereo WAV of `frames` frames of silence at 44.1 kHz.
std::string writeSilentWav(const std::string& path, std::uint32_t frames) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  // Two channels of two bytes make 4 bytes a frame, so 4410 frames take 17640 bytes.
  const std::uint32_t data = frames * 4;
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36.
  f.write("RIFF", 4); u32(36 + data); f.write("WAVE", 4);
  f.write("fmt ", 4); u32(16); u16(1); u16(2); u32(44100); u32(44100 * 4); u16(4); u16(16);
  f.write("data", 4); u32(data);
  const std::vector<char> zeros(data, 0);
  f.write(zeros.data(), std::streamsize(zeros.size()));
  return path;
}

}  // namespace

// A stereo float frame is 8 bytes, so a request for 29 bytes yields 3 frames, or 24 bytes. Short
// callbacks are repeated until the request is full: 700 frames at 100 a call. The end is reported
// only when the callback returns 0, not when it returns few frames.
TEST(RenderDevice, ReadsWholeFramesAndStopsAtTheEnd) {
  struct Case {
    const char* name;
    UInt32 total, cap, claimExtra;
    qint64 maxSize;       // bytes asked for
    qint64 expectBytes;   // bytes read
    bool expectEnded;
  };
  const Case cases[] = {
      {"partial frame is left for later", 1000, 512, 0, 8 * 3 + 5, 8 * 3, false},
      {"short callbacks are pulled until full", 1000, 100, 0, 8 * 700, 8 * 700, false},
      {"end inside a read", 10, 512, 0, 8 * 64, 8 * 10, true},
      {"over-claiming callback held to what fits", 1000, 7, 50, 8 * 20, 8 * 20, false},
      {"less than one frame asked", 1000, 512, 0, 7, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingRender r;
    r.total = c.total;
    r.cap = c.cap;
    r.claimExtra = c.claimExtra;
    BRVRenderDevice dev(r.callback(), 2);
    // Unbuffered, because QIODevice would otherwise read ahead into its own buffer and pull more
    // frames than the test asked for.
    ASSERT_TRUE(dev.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    // The spy must be connected before the read, since the signal is sent during it.
    QSignalSpy ended(&dev, &BRVRenderDevice::endReached);
    const QByteArray bytes = dev.read(c.maxSize);
    EXPECT_EQ(bytes.size(), c.expectBytes);
    EXPECT_EQ(dev.atEnd(), c.expectEnded);
    EXPECT_EQ(ended.count(), c.expectEnded ? 1 : 0);
    const std::vector<float> v = floatsOf(bytes);
    // Frames arrive in order with no gap (an over-claiming callback only bounds the copy).
    if (c.claimExtra == 0) {
      // Integer division maps samples to frames: samples 6 and 7 both belong to frame 3.
      for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], float(i / 2)) << i;
    }
  }
}

TEST(RenderDevice, NothingIsPulledAfterTheEndOrWithoutACallback) {
  CountingRender r;
  r.total = 4;
  BRVRenderDevice dev(r.callback(), 2);
  ASSERT_TRUE(dev.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
  EXPECT_EQ(dev.read(8 * 16).size(), 8 * 4);
  // Counted after the end was met. The count must not rise, which shows that the device remembers
  // the end and does not ask again.
  const int calls = r.calls;
  EXPECT_EQ(dev.read(8 * 16).size(), 0);
  EXPECT_EQ(r.calls, calls);

  // A new callback (a resumed output) clears the end; none at all reads nothing and is no end.
  CountingRender again;
  again.total = 3;
  dev.setRender(again.callback());
  EXPECT_FALSE(dev.atEnd());
  EXPECT_EQ(dev.read(8 * 2).size(), 8 * 2);
  dev.setRender(nullptr);
  // A missing callback gives no bytes but must not pass for finished sound.
  EXPECT_EQ(dev.read(8 * 2).size(), 0);
  EXPECT_FALSE(dev.atEnd());
}

TEST(SoundCardOutput, WithoutADeviceStartFailsAndThePlayerStaysStopped) {
  brv::test::application();
  auto out = std::make_unique<BRVSoundCardAudioOutput>(QAudioDevice{});
  AudioStreamBasicDescription format{};
  format.mSampleRate = 44100;
  format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  format.mBitsPerChannel = 32;
  format.mChannelsPerFrame = 2;
  CountingRender r;
  // The failure comes before any frame is requested, so the source keeps its place.
  EXPECT_EQ(out->start(format, r.callback()), kBRVAudioOutputUnavailable);
  EXPECT_FALSE(out->isRunning());
  EXPECT_EQ(r.calls, 0);
  // The volume is stored even though there is nothing to apply it to.
  out->setVolume(0.25f);
  EXPECT_FLOAT_EQ(out->volume(), 0.25f);
  EXPECT_EQ(out->pause(), 0);
  EXPECT_EQ(out->reset(), 0);

  // Declared before the player, so the folder is removed only after the player has been destroyed.
  brv::test::TempFolder folder;
  // The player takes over the output, and `out` is empty from here on.
  BRVAudioFilePlayer player(std::move(out));
  ASSERT_TRUE(player.openURL(writeSilentWav((folder.path() / "a.wav").string(), 4410))) << player.lastError();
  EXPECT_FALSE(player.startPlayback(true));
  EXPECT_EQ(player.lastError(), "No sound output device is available");
  EXPECT_FALSE(player.isPlaying());
  player.togglePlayback();
  EXPECT_FALSE(player.isPlaying());
}

TEST(SoundCardOutput, PreviewOutputFallsBackToTheNullOutputWithoutADevice) {
  brv::test::application();
  const std::unique_ptr<BRVAudioOutput> out = BRVMakePreviewAudioOutput();
  ASSERT_NE(out, nullptr);
  // The expected type depends on the machine running the test, so both outcomes are covered.
  if (QMediaDevices::defaultAudioOutput().isNull()) {
    EXPECT_NE(dynamic_cast<BRVNullAudioOutput*>(out.get()), nullptr);
  } else {
    auto* card = dynamic_cast<BRVSoundCardAudioOutput*>(out.get());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->device(), QMediaDevices::defaultAudioOutput());
  }
}
