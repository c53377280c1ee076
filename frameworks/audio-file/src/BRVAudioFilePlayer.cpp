#include <BRVAudio/BRVAudioFilePlayer.h>

#include <vlplatform/Dispatch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

// An output takes the place of an audio queue with enqueued buffers, which this platform does not
// have: there are no queue buffers to allocate or enqueue, no queue property listener, parameter or
// property, so none of the queue's failure lines can occur; an output that cannot start reports its
// status through start() instead. The queue's lines, for the record:
//   "AudioQueueReset failed with error: %ld"
//   "AudioQueueAllocateBuffer failed with error: %ld"
//   "AudioQueueEnqueueBuffer failed with error: %ld"
//   "AudioQueueRemovePropertyListener() failed (%ld)"
//   "AudioQueueStop() failed (%ld)"
//   "AudioQueueSetParameter() failed (%ld)"
//   "AudioQueueGetProperty() failed (%ld)"
BRVAudioOutput::~BRVAudioOutput() = default;

// ---- File output ----

BRVFileAudioOutput::BRVFileAudioOutput(std::string rawPath) : rawPath_(std::move(rawPath)) {}

BRVFileAudioOutput::~BRVFileAudioOutput() { stop(); }

OSStatus BRVFileAudioOutput::start(const AudioStreamBasicDescription& format, Render render) {
  if (running_.load()) return 0;
  joinThread();
  if (!render || format.mChannelsPerFrame == 0) return -50;  // paramErr
  render_ = std::move(render);
  channels_ = format.mChannelsPerFrame;
  quit_ = false;
  running_ = true;
  if (runningChanged) runningChanged(true);
  std::lock_guard lock(threadMutex_);
  thread_ = std::thread([this] { run(); });
  return 0;
}

void BRVFileAudioOutput::run() {
  std::vector<float> block(std::size_t(channels_) * 512);
  std::ofstream raw;
  if (!rawPath_.empty()) raw.open(rawPath_, std::ios::binary | std::ios::app);
  bool ended = false;
  while (!quit_.load()) {
    const UInt32 n = std::min<UInt32>(render_(block.data(), 512), 512);
    if (n == 0) {
      ended = true;
      break;
    }
    const float gain = std::clamp(volume_.load(), 0.0f, 1.0f);
    const std::size_t samples = std::size_t(n) * channels_;
    for (std::size_t i = 0; i < samples; ++i) block[i] *= gain;
    {
      std::lock_guard lock(mutex_);
      frames_.insert(frames_.end(), block.begin(), block.begin() + std::ptrdiff_t(samples));
    }
    if (raw) raw.write(reinterpret_cast<const char*>(block.data()), std::streamsize(samples * sizeof(float)));
    if (const int us = interval_.load(); us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
  }
  if (ended) {
    // Told before anyone waiting sees it stopped, so the news has arrived when the wait ends.
    if (runningChanged) runningChanged(false);
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    stopped_.notify_all();
  }
}

void BRVFileAudioOutput::joinThread() {
  std::thread ending;
  {
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable()) return;
    // Asked to stop from its own notification: it ends by itself right after.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
      return;
    }
    ending = std::move(thread_);
  }
  ending.join();
}

OSStatus BRVFileAudioOutput::pause() {
  quit_ = true;
  joinThread();
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  stopped_.notify_all();
  return 0;
}

OSStatus BRVFileAudioOutput::reset() { return pause(); }

void BRVFileAudioOutput::stop() {
  pause();
  render_ = nullptr;
}

std::vector<float> BRVFileAudioOutput::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

bool BRVFileAudioOutput::waitUntilStopped(int milliseconds) const {
  std::unique_lock lock(mutex_);
  return stopped_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !running_.load(); });
}

// ---- Player ----

BRVAudioFilePlayer::BRVAudioFilePlayer(std::unique_ptr<BRVAudioOutput> output) : output_(std::move(output)) {
  if (!output_) output_ = std::make_unique<BRVNullAudioOutput>();
  output_->runningChanged = [this](bool running) {
    if (running || !playing_.exchange(false)) return;
    // Ended on the output's own thread: the observer hears of it on the main thread.
    vl::dispatch::mainQueue().async([this, alive = alive_] {
      if (alive->load()) notifyPlaying();
    });
  };
}

BRVAudioFilePlayer::~BRVAudioFilePlayer() {
  // Destroyed on the main thread, so a queued hand-over cannot be running now.
  alive_->store(false);
  output_->stop();
  output_->runningChanged = nullptr;
  closeFile();
}

void BRVAudioFilePlayer::notifyPlaying() {
  if (playingChanged) playingChanged();
}

bool BRVAudioFilePlayer::openURL(const std::string& path) {
  closeFile();
  fileFrames_ = 0;
  fileASBD_ = {};
  position_ = 0;
  finished_ = true;
  channels_ = 2;
  lastError_.clear();

  BRVAudioFile* file = nullptr;
  if (const OSStatus s = BRVAudioFileOpen(&file, path.c_str()); s != 0 || !file) {
    BRVAudioFilePrintError(s, "BRVAudioFileOpen() failed to open:'%s'", path.c_str());
    lastError_ = "The file could not be opened for playback: '" + path + "'";
    return false;
  }
  const auto fail = [&](OSStatus s, const char* message) {
    BRVAudioFilePrintError(s, "%s", message);
    BRVAudioFileDispose(file);
    lastError_ = std::string(message) + " for '" + path + "'";
    fileFrames_ = 0;
    fileASBD_ = {};
    return false;
  };
  SInt64 frames = 0;
  if (const OSStatus s = BRVAudioFileGetLengthFrames(file, &frames); s != 0)
    return fail(s, "BRVAudioFileGetLengthFrames() failed");
  AudioStreamBasicDescription format{};
  if (const OSStatus s = BRVAudioFileGetFileStreamFormat(file, &format); s != 0)
    return fail(s, "BRVAudioFileGetFileStreamFormat() failed");
  const UInt32 channels = std::max<UInt32>(format.mChannelsPerFrame, 1);
  AudioStreamBasicDescription read{};
  read.mSampleRate = 44100.0;
  read.mFormatID = kAudioFormatLinearPCM;
  read.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  read.mBitsPerChannel = 32;
  read.mChannelsPerFrame = channels;
  read.mBytesPerFrame = 4 * channels;
  read.mFramesPerPacket = 1;
  read.mBytesPerPacket = 4 * channels;
  if (const OSStatus s = BRVAudioFileSetReadStreamFormat(file, &read); s != 0)
    return fail(s, "BRVAudioFileSetReadStreamFormat() failed");

  std::lock_guard lock(fileMutex_);
  file_ = file;
  path_ = path;
  fileFrames_ = std::max<SInt64>(frames, 0);
  fileASBD_ = format;
  fileChannels_ = channels;
  channels_ = std::min<UInt32>(channels, 2);
  readBuffer_.assign(std::size_t(channels) * 512, 0.0f);
  position_ = 0;
  finished_ = false;
  return true;
}

void BRVAudioFilePlayer::closeFile() {
  // The output is stopped first: no render runs while the handle goes.
  output_->stop();
  const bool was = playing_.exchange(false);
  {
    std::lock_guard lock(fileMutex_);
    if (file_) BRVAudioFileDispose(file_);
    file_ = nullptr;
  }
  if (was) notifyPlaying();
}

UInt32 BRVAudioFilePlayer::render(float* out, UInt32 frames) {
  std::lock_guard lock(fileMutex_);
  if (!file_) {
    finished_ = true;
    return 0;
  }
  frames = std::min<UInt32>(frames, 512);
  UInt32 n = frames;
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {fileChannels_, UInt32(readBuffer_.size() * sizeof(float)), readBuffer_.data()};
  if (const OSStatus s = BRVAudioFileRead(file_, &n, &list); s != 0) {
    BRVAudioFilePrintError(s, "Playback read error");
    return 0;
  }
  if (n == 0) {
    finished_ = true;
    return 0;
  }
  n = std::min(n, frames);
  position_ += n;
  // Files of more than two channels play their first two.
  for (UInt32 f = 0; f < n; ++f)
    for (UInt32 c = 0; c < channels_; ++c) out[f * channels_ + c] = readBuffer_[std::size_t(f) * fileChannels_ + c];
  return n;
}

bool BRVAudioFilePlayer::startPlayback(bool notify) {
  {
    std::lock_guard lock(fileMutex_);
    if (!file_) {
      lastError_ = "No file is open for playback";
      return false;
    }
  }
  if (isPlaying()) return true;
  AudioStreamBasicDescription format{};
  format.mSampleRate = 44100.0;
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  format.mBitsPerChannel = 32;
  format.mChannelsPerFrame = channels_;
  format.mBytesPerFrame = 4 * channels_;
  format.mFramesPerPacket = 1;
  format.mBytesPerPacket = 4 * channels_;
  output_->setVolume(std::clamp(volume_, 0.0f, 1.0f));
  playing_ = true;
  if (const OSStatus s = output_->start(format, [this](float* out, UInt32 frames) { return render(out, frames); });
      s != 0) {
    playing_ = false;
    lastError_ = s == kBRVAudioOutputUnavailable ? "No sound output device is available"
                                                 : "The sound output could not start (" + std::to_string(s) + ")";
    return false;
  }
  if (notify) notifyPlaying();
  return true;
}

void BRVAudioFilePlayer::stopPlayback(bool notify) {
  if (!isPlaying()) return;
  output_->pause();
  playing_ = false;
  if (notify) notifyPlaying();
}

void BRVAudioFilePlayer::togglePlayback() {
  if (isPlaying()) {
    stopPlayback(true);
    return;
  }
  if (finished_.load()) seekToProgress(0);
  startPlayback(true);
}

void BRVAudioFilePlayer::seekToProgress(double progress) {
  {
    std::lock_guard lock(fileMutex_);
    if (!file_) return;
  }
  const bool was = isPlaying();
  if (was) stopPlayback(false);
  output_->reset();  // no render runs past here until the next start
  {
    std::lock_guard lock(fileMutex_);
    if (!file_) return;
    // An empty file has no last frame: it seeks to 0.
    const double wanted = std::max(double(fileFrames_) * progress, 0.0);
    const SInt64 target = fileFrames_ > 0 ? SInt64(std::min(wanted, double(fileFrames_ - 1))) : 0;
    if (const OSStatus s = BRVAudioFileSeek(file_, target); s != 0) BRVAudioFilePrintError(s, "BRVAudioFileSeek() failed");
    const double rate = fileASBD_.mSampleRate;
    position_ = rate > 0 ? SInt64(std::llround(double(target) * 44100.0 / rate)) : 0;
    finished_ = false;
  }
  if (was) startPlayback(false);
}

void BRVAudioFilePlayer::setVolume(float volume) {
  if (volume == volume_) return;
  volume_ = volume;
  output_->setVolume(std::clamp(volume, 0.0f, 1.0f));
}

bool BRVAudioFilePlayer::isPlaying() const { return playing_.load() && output_->isRunning(); }

float BRVAudioFilePlayer::playbackProgress() const {
  const double rate = fileASBD_.mSampleRate;
  const double total = rate > 0 ? 44100.0 / rate * double(fileFrames_) : 0.0;
  // No length, no progress (rather than a division by zero).
  return total > 0 ? float(double(position_.load()) / total) : 0.0f;
}

double BRVAudioFilePlayer::playbackDuration() const {
  const double rate = fileASBD_.mSampleRate;
  return rate == 0 ? 0.0 : double(fileFrames_) / rate;
}
