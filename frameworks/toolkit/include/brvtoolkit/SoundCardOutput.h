#pragma once

#include <BRVAudio/BRVAudioFilePlayer.h>
#include <vlplatform/Export.h>

#include <QAudioDevice>
#include <QIODevice>

#include <atomic>
#include <memory>
#include <mutex>

namespace brv {

// The format is not one the device plays.
inline constexpr OSStatus kBRVAudioOutputFormatUnsupported = 0x666D743F;  // 'fmt?'

// Turns an output's pull callback into the byte stream a QAudioSink reads: 32-bit float
// frames, interleaved. Once the callback gives no frames the stream is at its end.
class VL_EXPORT BRVRenderDevice : public QIODevice {
  Q_OBJECT
 public:
  BRVRenderDevice(BRVAudioOutput::Render render, UInt32 channels, QObject* parent = nullptr);

  bool isSequential() const override { return true; }
  bool atEnd() const override { return ended_.load(); }
  bool hasEnded() const { return ended_.load(); }
  UInt32 channels() const { return channels_; }
  // Replaces the callback (a resumed output may be handed a new one) and clears the end.
  void setRender(BRVAudioOutput::Render render);

 signals:
  void endReached();

 protected:
  // Fills whole frames only; a partial frame at the end of `maxSize` is left for the next read.
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::mutex renderMutex_;
  BRVAudioOutput::Render render_;
  UInt32 channels_;
  std::atomic<bool> ended_{false};
  std::vector<float> block_;
};

// The preview player's sound card: a QAudioSink on a thread of its own, pulling from the player.
// A null device (no sound card) fails to start with kBRVAudioOutputUnavailable.
class VL_EXPORT BRVSoundCardAudioOutput : public BRVAudioOutput {
 public:
  explicit BRVSoundCardAudioOutput(const QAudioDevice& device);
  ~BRVSoundCardAudioOutput() override;
  BRVSoundCardAudioOutput(const BRVSoundCardAudioOutput&) = delete;
  BRVSoundCardAudioOutput& operator=(const BRVSoundCardAudioOutput&) = delete;

  OSStatus start(const AudioStreamBasicDescription& format, Render render) override;
  OSStatus pause() override;
  OSStatus reset() override;
  void stop() override;
  bool isRunning() const override;
  void setVolume(float volume) override;
  float volume() const override;

  const QAudioDevice& device() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// The output the preview player should use: the default sound card when there is one, otherwise
// the null output (the player then reports that no device is available).
VL_EXPORT std::unique_ptr<BRVAudioOutput> BRVMakePreviewAudioOutput();

}  // namespace brv
