/*
 * Passes rendered blocks from one thread to another through a ring of slots. The loop in run()
 * fills slots in block order and raises produced_; take() empties them in the same order and
 * raises taken_. Both counters change under mutex_, and they decide which side owns a slot, so
 * samples are rendered and copied without holding the lock. Each side sleeps on its own condition
 * variable and sets a flag while it does, so the other notifies only when someone is waiting.
 */
#include "enhancer/RenderAhead.h"

#include <algorithm>
#include <cstring>

namespace vl::pipeline {

RenderAhead::RenderAhead(AudioUnit source, UInt32 frames) : source_(source), frames_(frames) {
  AudioStreamBasicDescription format{};
  UInt32 size = sizeof format;
  if (AudioUnitGetProperty(source, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, &size) ==
          noErr &&
      format.mChannelsPerFrame > 0) {
    const bool split = format.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    buffers_ = split ? format.mChannelsPerFrame : 1;
    channelsPerBuffer_ = split ? 1 : format.mChannelsPerFrame;
  }
  // With interleaved stereo and 512 frames, each slot holds 1 * 2 * 512 = 1024 floats. If the
  // format can't be read, the defaults of one buffer with one channel stand.
  for (auto& slot : slots_) slot.samples.resize(std::size_t(buffers_) * channelsPerBuffer_ * frames_);
}

// A std::thread destroyed while joinable terminates the process, and the thread uses the members,
// so it has to be joined first.
RenderAhead::~RenderAhead() { stop(); }

OSStatus RenderAhead::attach(AudioUnit taker) {
  AURenderCallbackStruct callback{&RenderAhead::take, this};
  return AudioUnitSetProperty(taker, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                              sizeof callback);
}

void RenderAhead::start() {
  // stopping_ is never reset, so a start after stop() yields a thread that ends before rendering
  // anything.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void RenderAhead::finished(std::int64_t blocks) {
  std::lock_guard lock(mutex_);
  finished_ = blocks;
  if (aheadWaitsForTaker_) aheadCan_.notify_one();
}

void RenderAhead::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    aheadCan_.notify_one();
    takerCan_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  // Cleared only after the join, since the system may give the same id to a later thread.
  aheadId_.store(std::thread::id(), std::memory_order_release);
  for (const auto& [level, line] : std::exchange(strayLines_, {})) vl::log::write(level, line);
}

bool RenderAhead::waitForTaker() {
  std::unique_lock lock(mutex_);
  // Set before the taker is woken, because its wait condition reads this flag. Without it both
  // sides could sleep for good: the taker for a full batch, this thread for the taker's progress.
  aheadWaitsForTaker_ = true;
  // A taker waiting for a whole batch takes what there is now.
  if (takerWaits_ && produced_ > taken_) takerCan_.notify_one();
  // rendering_ counts from 0, so block 5 needs finished_ >= 5, which means blocks 0 to 4 are done.
  aheadCan_.wait(lock, [&] { return stopping_ || finished_ >= rendering_; });
  aheadWaitsForTaker_ = false;
  return !stopping_;
}

void RenderAhead::run() {
  aheadId_.store(std::this_thread::get_id(), std::memory_order_release);
  // Whatever the front logs belongs to the block it renders; the taker writes it out.
  const vl::log::HeldLines held([this](vl::log::Level level, std::string_view line) {
    (current_ ? current_->lines : strayLines_).emplace_back(level, std::string(line));
  });
  // At least AudioBufferListSize(buffers_) bytes, aligned as the list is.
  std::vector<AudioBuffer> listStorage(AudioBufferListSize(buffers_) / sizeof(AudioBuffer) + 1);
  auto* list = reinterpret_cast<AudioBufferList*>(listStorage.data());
  AudioTimeStamp stamp{};
  stamp.mFlags = kAudioTimeStampSampleTimeValid;
  for (std::int64_t block = 0;; ++block) {
    {
      std::unique_lock lock(mutex_);
      // Sleeps only when all 32 slots are full, then until at most 24 are untaken, leaving room
      // for 8 blocks.
      if (produced_ - taken_ == std::int64_t(kSlots)) {
        aheadWaitsForRoom_ = true;
        aheadCan_.wait(lock, [&] { return stopping_ || produced_ - taken_ <= std::int64_t(kSlots) - kBatch; });
        aheadWaitsForRoom_ = false;
      }
      if (stopping_) break;
    }
    // The slot is this thread's until it is counted as produced.
    Slot& slot = slots_[std::size_t(block) % kSlots];
    slot.lines.clear();
    slot.end = false;
    current_ = &slot;
    rendering_ = block;

    list->mNumberBuffers = buffers_;
    for (UInt32 b = 0; b < buffers_; ++b) {
      list->mBuffers[b].mNumberChannels = channelsPerBuffer_;
      list->mBuffers[b].mDataByteSize = frames_ * channelsPerBuffer_ * sizeof(float);
      // A null pointer lets the source supply its own memory, which is why the samples are copied
      // into the slot afterwards. The list is set up anew for each block because a render may
      // change it.
      list->mBuffers[b].mData = nullptr;
    }
    AudioUnitRenderActionFlags flags = 0;
    stamp.mSampleTime = Float64(block) * frames_;
    slot.status = AudioUnitRender(source_, &flags, &stamp, 0, frames_, list);
    slot.flags = flags;
    if (slot.status == noErr) {
      const std::size_t perBuffer = std::size_t(frames_) * channelsPerBuffer_;
      for (UInt32 b = 0; b < buffers_; ++b) {
        float* to = slot.samples.data() + b * perBuffer;
        const auto* from = static_cast<const float*>(list->mBuffers[b].mData);
        const std::size_t n = std::min<std::size_t>(perBuffer, list->mBuffers[b].mDataByteSize / sizeof(float));
        if (from) std::memcpy(to, from, n * sizeof(float));
        // Fills a short or missing buffer with silence; otherwise samples of the block 32 earlier
        // would remain in the reused slot.
        std::fill(to + (from ? n : 0), to + perBuffer, 0.0f);
      }
    }
    const bool last = slot.status != noErr || slot.end;
    {
      std::lock_guard lock(mutex_);
      // Counted even when the render failed, so that the taker receives the error status in its
      // turn.
      ++produced_;
      if (last) ended_ = true;
      if (takerWaits_ && (last || produced_ - taken_ >= kBatch)) takerCan_.notify_one();
    }
    if (last) break;
  }
  current_ = nullptr;
  std::lock_guard lock(mutex_);
  ended_ = true;
  if (takerWaits_) takerCan_.notify_one();
}

OSStatus RenderAhead::take(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32,
                           UInt32 frames, AudioBufferList* data) {
  return static_cast<RenderAhead*>(refCon)->take(flags, frames, data);
}

OSStatus RenderAhead::take(AudioUnitRenderActionFlags* flags, UInt32 frames, AudioBufferList* data) {
  if (frames != frames_ || !data || data->mNumberBuffers != buffers_) return kAudio_ParamError;
  {
    std::unique_lock lock(mutex_);
    // Waits only when nothing is ready; a single finished block is taken at once.
    if (produced_ == taken_ && !ended_ && !stopping_) {
      takerWaits_ = true;
      takerCan_.wait(lock, [&] {
        return produced_ - taken_ >= kBatch || (produced_ > taken_ && aheadWaitsForTaker_) || ended_ || stopping_;
      });
      takerWaits_ = false;
    }
    if (stopping_ || produced_ == taken_) return kAudioUnitErr_NoConnection;  // stopped before this block
  }
  // Readable without the lock: only this function changes taken_, and the slot isn't refilled
  // until that count moves on.
  Slot& slot = slots_[std::size_t(taken_) % kSlots];
  for (const auto& [level, line] : slot.lines) vl::log::write(level, line);
  const OSStatus status = slot.status;
  tookEnd_ = slot.end;
  if (status == noErr) {
    const std::size_t perBuffer = std::size_t(frames_) * channelsPerBuffer_;
    for (UInt32 b = 0; b < buffers_; ++b) {
      AudioBuffer& to = data->mBuffers[b];
      if (!to.mData || to.mDataByteSize < perBuffer * sizeof(float)) return kAudio_ParamError;
      std::memcpy(to.mData, slot.samples.data() + b * perBuffer, perBuffer * sizeof(float));
      to.mDataByteSize = UInt32(perBuffer * sizeof(float));
    }
    *flags |= slot.flags;
  }
  std::lock_guard lock(mutex_);
  // Hands the slot back, so nothing may touch it after this.
  ++taken_;
  if (aheadWaitsForRoom_ && produced_ - taken_ <= std::int64_t(kSlots) - kBatch) aheadCan_.notify_one();
  return status;
}

}  // namespace vl::pipeline
