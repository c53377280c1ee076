#include "brvtoolkit/SoundCardOutput.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>

namespace brv {

// ---- Render device ----

BRVRenderDevice::BRVRenderDevice(BRVAudioOutput::Render render, UInt32 channels, QObject* parent)
    : QIODevice(parent), render_(std::move(render)), channels_(std::max<UInt32>(channels, 1)) {
  block_.resize(std::size_t(channels_) * 512);
}

void BRVRenderDevice::setRender(BRVAudioOutput::Render render) {
  std::lock_guard lock(renderMutex_);
  render_ = std::move(render);
  ended_ = false;
}

qint64 BRVRenderDevice::readData(char* data, qint64 maxSize) {
  bool reachedEnd = false;
  qint64 done = 0;
  const qint64 frameBytes = qint64(sizeof(float)) * channels_;
  {
    std::lock_guard lock(renderMutex_);
    if (ended_.load() || !render_ || maxSize < frameBytes) return 0;
    const qint64 wanted = maxSize / frameBytes;
    while (done < wanted) {
      const UInt32 ask = UInt32(std::min<qint64>(wanted - done, 512));
      // A callback that claims more than it was asked for is held to what fits.
      const UInt32 n = std::min(render_(block_.data(), ask), ask);
      if (n == 0) {
        ended_ = true;
        reachedEnd = true;
        break;
      }
      std::memcpy(data + done * frameBytes, block_.data(), std::size_t(n) * std::size_t(frameBytes));
      done += n;
    }
  }
  if (reachedEnd) emit endReached();
  return done * frameBytes;
}

// ---- Sound card output ----

// A call on its way to the output's thread. Qt's own queued calls hand over through locks of
// Qt's that no race checker sees, and the checker then reports what the call reads as unordered
// with what its caller wrote; the hand-over here goes through this lock instead, and the event
// that wakes the thread carries nothing that either side reads.
struct SoundCardCallHandOver {
  std::mutex callers;  // one call at a time
  std::mutex mutex;
  std::condition_variable changed;
  const QEvent* pending = nullptr;  // the event that brings `job`, until the thread takes it
  const std::function<void()>* job = nullptr;
  bool done = false;
};

namespace {
const QEvent::Type kCallEvent = QEvent::Type(QEvent::registerEventType());
}  // namespace

// Lives on the output's thread and ends there, as that thread finishes.
class SoundCardOutputContext : public QObject {
 public:
  explicit SoundCardOutputContext(std::shared_ptr<SoundCardCallHandOver> handOver) : handOver_(std::move(handOver)) {}
  ~SoundCardOutputContext() override {
    // What the thread did up to here is ordered before the owner's look at the lock after the end.
    std::lock_guard lock(handOver_->mutex);
  }

  bool event(QEvent* e) override {
    const std::function<void()>* job = nullptr;
    {
      std::lock_guard lock(handOver_->mutex);
      if (e == handOver_->pending) {
        job = handOver_->job;
        handOver_->pending = nullptr;
      }
    }
    if (!job) return QObject::event(e);
    (*job)();
    {
      std::lock_guard lock(handOver_->mutex);
      handOver_->done = true;
    }
    handOver_->changed.notify_all();
    return true;
  }

 private:
  std::shared_ptr<SoundCardCallHandOver> handOver_;
};

struct BRVSoundCardAudioOutput::Impl {
  QAudioDevice device;
  QThread thread;
  std::shared_ptr<SoundCardCallHandOver> handOver = std::make_shared<SoundCardCallHandOver>();
  QObject* context = nullptr;  // lives on `thread`; everything touching the sink runs there
  QAudioSink* sink = nullptr;
  BRVRenderDevice* stream = nullptr;
  std::atomic<bool> running{false};
  std::atomic<float> volume{1.0f};
  unsigned generation = 0;
  BRVSoundCardAudioOutput* owner = nullptr;

  // Runs `f` on the output's thread and returns once it has run there.
  template <class F>
  void call(F&& f) {
    if (QThread::currentThread() == &thread) {
      f();
      return;
    }
    const std::function<void()> job = [&f] { f(); };
    std::lock_guard one(handOver->callers);
    std::unique_lock lock(handOver->mutex);
    auto* event = new QEvent(kCallEvent);
    handOver->pending = event;
    handOver->job = &job;
    handOver->done = false;
    lock.unlock();
    QCoreApplication::postEvent(context, event);
    lock.lock();
    handOver->changed.wait(lock, [this] { return handOver->done; });
  }

  // On the output's thread.
  void teardown() {
    ++generation;
    if (stream) stream->setRender(nullptr);  // waits out a render in progress
    if (sink) {
      QObject::disconnect(sink, nullptr, context, nullptr);
      sink->stop();
      delete sink;
      sink = nullptr;
    }
    delete stream;
    stream = nullptr;
    running = false;
  }

  void stoppedByItself() {
    if (!running.exchange(false)) return;
    if (owner->runningChanged) owner->runningChanged(false);
  }

  void stateChanged(QAudio::State state) {
    if (!sink || !stream) return;
    // Played out after the end, or the device went away.
    if ((state == QAudio::IdleState && stream->hasEnded()) ||
        (state == QAudio::StoppedState && sink->error() != QAudio::NoError)) {
      if (sink->state() != QAudio::StoppedState) sink->stop();
      stoppedByItself();
    }
  }

  // Should the sink never report idle after the end, it stops once its buffer has had time to play.
  void endReached() {
    if (!sink) return;
    const unsigned gen = generation;
    const qint64 bufferedUs = sink->format().durationForBytes(std::max<qsizetype>(sink->bufferSize(), 0));
    const int ms = int(std::clamp<qint64>(bufferedUs / 1000, 0, 5000)) + 250;
    QTimer::singleShot(ms, context, [this, gen] {
      if (gen != generation || !sink || !stream || !stream->hasEnded()) return;
      sink->stop();
      stoppedByItself();
    });
  }
};

BRVSoundCardAudioOutput::BRVSoundCardAudioOutput(const QAudioDevice& device) : d_(std::make_unique<Impl>()) {
  d_->device = device;
  d_->owner = this;
  d_->thread.setObjectName(QStringLiteral("BRVSoundCardAudioOutput"));
  d_->context = new SoundCardOutputContext(d_->handOver);
  d_->context->moveToThread(&d_->thread);
  d_->thread.start();
}

BRVSoundCardAudioOutput::~BRVSoundCardAudioOutput() {
  d_->call([this] { d_->teardown(); });
  // Deleted on its own thread as that thread finishes, after anything still queued for it.
  d_->context->deleteLater();
  d_->thread.quit();
  d_->thread.wait();
  std::lock_guard lock(d_->handOver->mutex);
}

OSStatus BRVSoundCardAudioOutput::start(const AudioStreamBasicDescription& format, Render render) {
  if (d_->device.isNull()) return kBRVAudioOutputUnavailable;
  if (!render || format.mChannelsPerFrame == 0 || !(format.mSampleRate > 0)) return -50;  // paramErr
  if (!(format.mFormatFlags & kAudioFormatFlagIsFloat) || format.mBitsPerChannel != 32)
    return kBRVAudioOutputFormatUnsupported;
  if (d_->running.load()) return 0;
  QAudioFormat wanted;
  wanted.setSampleRate(int(format.mSampleRate));
  wanted.setChannelCount(int(format.mChannelsPerFrame));
  wanted.setSampleFormat(QAudioFormat::Float);
  if (!d_->device.isFormatSupported(wanted)) return kBRVAudioOutputFormatUnsupported;

  OSStatus status = 0;
  d_->call([&] {
    Impl& d = *d_;
    if (d.sink && d.stream && d.sink->format() == wanted && d.sink->state() == QAudio::SuspendedState) {
      d.stream->setRender(std::move(render));
      d.sink->resume();
    } else {
      d.teardown();
      d.stream = new BRVRenderDevice(std::move(render), format.mChannelsPerFrame);
      // Unbuffered: nothing is read ahead, so a reset leaves no stale frames behind.
      d.stream->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
      d.sink = new QAudioSink(d.device, wanted);
      d.sink->setVolume(std::clamp(d.volume.load(), 0.0f, 1.0f));
      QObject::connect(d.sink, &QAudioSink::stateChanged, d.context, [&d](QAudio::State s) { d.stateChanged(s); });
      QObject::connect(d.stream, &BRVRenderDevice::endReached, d.context, [&d] { d.endReached(); },
                       Qt::QueuedConnection);
      d.sink->start(d.stream);
    }
    if (d.sink->error() == QAudio::OpenError || d.sink->state() == QAudio::StoppedState) {
      d.teardown();
      status = kBRVAudioOutputUnavailable;
      return;
    }
    d.running = true;
    if (runningChanged) runningChanged(true);
  });
  return status;
}

OSStatus BRVSoundCardAudioOutput::pause() {
  d_->call([this] {
    if (d_->sink && d_->sink->state() != QAudio::StoppedState) d_->sink->suspend();
    d_->running = false;
  });
  return 0;
}

OSStatus BRVSoundCardAudioOutput::reset() {
  d_->call([this] { d_->teardown(); });
  return 0;
}

void BRVSoundCardAudioOutput::stop() { d_->call([this] { d_->teardown(); }); }

bool BRVSoundCardAudioOutput::isRunning() const { return d_->running.load(); }

void BRVSoundCardAudioOutput::setVolume(float volume) {
  d_->volume = volume;
  d_->call([this] {
    if (d_->sink) d_->sink->setVolume(std::clamp(d_->volume.load(), 0.0f, 1.0f));
  });
}

float BRVSoundCardAudioOutput::volume() const { return d_->volume.load(); }

const QAudioDevice& BRVSoundCardAudioOutput::device() const { return d_->device; }

std::unique_ptr<BRVAudioOutput> BRVMakePreviewAudioOutput() {
  // The device list needs the application object; without one there is nothing to play on.
  if (QCoreApplication::instance()) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (!device.isNull()) return std::make_unique<BRVSoundCardAudioOutput>(device);
  }
  return std::make_unique<BRVNullAudioOutput>();
}

}  // namespace brv
