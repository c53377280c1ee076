#pragma once

#include <BRVAudio/BRVAudioFile.h>
#include <vlaudio/CoreAudioTypes.h>
#include <vlplatform/Export.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Where the preview player's sound goes. An output pulls interleaved float frames from the
// player on a thread of its own while it runs; the player never pushes.
class VL_EXPORT BRVAudioOutput {
 public:
  // Fills up to `frames` frames (channels of the start format, interleaved); the frames made.
  // 0 means the end: the output plays what it holds and stops.
  using Render = std::function<UInt32(float* interleaved, UInt32 frames)>;

  virtual ~BRVAudioOutput();
  // Starts or resumes pulling. A non-zero status (no device, say) leaves the output stopped.
  virtual OSStatus start(const AudioStreamBasicDescription& format, Render render) = 0;
  // Stops pulling; what is held stays for a later start.
  virtual OSStatus pause() = 0;
  // Drops what is held. When it returns no render call is running and none starts until the
  // next start: the caller may touch what the render reads.
  virtual OSStatus reset() = 0;
  // Stops at once and forgets the render (same guarantee as reset).
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
  // 0-1.
  virtual void setVolume(float volume) = 0;
  virtual float volume() const = 0;
  // Called on the output's thread when it starts or stops running.
  std::function<void(bool running)> runningChanged;
};

// No sound device: starting fails with kBRVAudioOutputUnavailable.
inline constexpr OSStatus kBRVAudioOutputUnavailable = 0x6E6F6476;  // 'nodv'

class VL_EXPORT BRVNullAudioOutput : public BRVAudioOutput {
 public:
  OSStatus start(const AudioStreamBasicDescription&, Render) override { return kBRVAudioOutputUnavailable; }
  OSStatus pause() override { return 0; }
  OSStatus reset() override { return 0; }
  void stop() override {}
  bool isRunning() const override { return false; }
  void setVolume(float v) override { volume_ = v; }
  float volume() const override { return volume_; }

 private:
  float volume_ = 1.0f;
};

// Pulls as fast as it can and keeps what it gets, volume applied: for tests, benchmarks and
// rendering a preview to memory. Optionally also writes the frames as raw 32-bit floats.
class VL_EXPORT BRVFileAudioOutput : public BRVAudioOutput {
 public:
  explicit BRVFileAudioOutput(std::string rawPath = {});
  ~BRVFileAudioOutput() override;

  OSStatus start(const AudioStreamBasicDescription& format, Render render) override;
  OSStatus pause() override;
  OSStatus reset() override;
  void stop() override;
  bool isRunning() const override { return running_.load(); }
  void setVolume(float volume) override { volume_.store(volume); }
  float volume() const override { return volume_.load(); }

  // The frames played so far (interleaved) and their channel count.
  std::vector<float> frames() const;
  UInt32 channels() const { return channels_; }
  // Waits until the output has stopped by itself (the end) or the time-out passes.
  bool waitUntilStopped(int milliseconds) const;
  // Blocks pulled per second at most: 0 pulls as fast as possible.
  void setPullInterval(int microseconds) { interval_ = microseconds; }

 private:
  void run();
  void joinThread();
  std::string rawPath_;
  Render render_;
  UInt32 channels_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> quit_{false};
  std::atomic<float> volume_{1.0f};
  std::atomic<int> interval_{0};
  // The handle is stored while the thread may already run and end (and be asked to stop from its
  // own notification): whoever touches it holds threadMutex_.
  std::mutex threadMutex_;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable stopped_;
  std::vector<float> frames_;
};

// Plays an audio file for preview: open, start, pause, toggle, seek to a fraction, volume; it
// reads 32-bit float frames at 44100 Hz and plays at most two channels through an output.
class VL_EXPORT BRVAudioFilePlayer {
 public:
  explicit BRVAudioFilePlayer(std::unique_ptr<BRVAudioOutput> output);
  ~BRVAudioFilePlayer();
  BRVAudioFilePlayer(const BRVAudioFilePlayer&) = delete;
  BRVAudioFilePlayer& operator=(const BRVAudioFilePlayer&) = delete;

  // Replaces any open file. False with lastError() on failure; no file is then open.
  bool openURL(const std::string& path);
  void closeFile();
  const std::string& fileURL() const { return path_; }
  std::string URL() const { return path_; }
  const std::string& lastError() const { return lastError_; }

  // False (lastError() says why) when there is no file or the output cannot start.
  bool startPlayback(bool notify);
  void stopPlayback(bool notify);
  void togglePlayback();
  void seekToProgress(double progress);
  void setVolume(float volume);
  float volume() const { return volume_; }

  bool isPlaying() const;
  bool isFinished() const { return finished_.load(); }
  // The position in frames at 44100 Hz.
  SInt64 position() const { return position_.load(); }
  double playbackTime() const { return double(position_.load()) / 44100.0; }
  float playbackProgress() const;
  double playbackDuration() const;
  SInt64 fileFrames() const { return fileFrames_; }
  const AudioStreamBasicDescription& fileASBD() const { return fileASBD_; }
  BRVAudioOutput& output() { return *output_; }

  // Told when playback starts or stops ("playing"); never with the player's lock held. A start
  // or stop asked for is told on the caller's thread; playback that ends by itself is told on
  // the main thread (the main queue), never on the output's, so an observer may touch the window.
  std::function<void()> playingChanged;

 private:
  UInt32 render(float* out, UInt32 frames);
  void notifyPlaying();

  std::unique_ptr<BRVAudioOutput> output_;
  std::mutex fileMutex_;  // the render thread and the public methods take turns on the handle
  BRVAudioFile* file_ = nullptr;
  std::string path_;
  std::string lastError_;
  UInt32 fileChannels_ = 0;
  UInt32 channels_ = 2;
  std::atomic<SInt64> position_{0};
  std::atomic<bool> finished_{true};
  std::atomic<bool> playing_{false};
  // Cleared when the player goes: a hand-over still queued then does nothing.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  float volume_ = 1.0f;
  SInt64 fileFrames_ = 0;
  AudioStreamBasicDescription fileASBD_{};
  std::vector<float> readBuffer_;
};
