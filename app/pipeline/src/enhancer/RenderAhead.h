#pragma once

// Renders the front of a graph — every unit up to and including `source` — on a thread of its
// own, up to a few blocks ahead of the unit that takes its output. The two halves of a chain
// then run side by side instead of one after the other: the pitch stage of pass two ahead of the
// dynamics and warmth stages.
//
// The result is the very same as a render in one thread, block for block:
//  - the front is rendered in the blocks the taker asks for (the render loop's fixed size, which
//    every effect passes on unchanged), with the same time stamps and flags;
//  - what the front asks of the back half's progress (the read callback's end test looks at how
//    much the recorder holds) it asks only once the taker has finished every earlier block
//    (waitForTaker), so it sees what a render in one thread would see;
//  - the lines the front logs are held with their block and written by the taker's thread when it
//    takes that block, so they come in the order, and on the thread, they would have;
//  - blocks rendered ahead that are never taken (after a cancel, an error further down or the end)
//    are dropped with their lines.
#include <vlaudio/AudioUnit.h>
#include <vlplatform/Log.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vl::pipeline {

class RenderAhead {
 public:
  // `source` is rendered `frames` frames at a time in the format of its output 0.
  RenderAhead(AudioUnit source, UInt32 frames);
  ~RenderAhead();
  RenderAhead(const RenderAhead&) = delete;
  RenderAhead& operator=(const RenderAhead&) = delete;

  // Takes the place of the connection to input 0 of `taker` (a render callback of that input).
  OSStatus attach(AudioUnit taker);
  // Starts the thread; blocks are numbered from 0 and block k starts at sample time k * frames.
  void start();
  // The taker's side, after it has finished `blocks` blocks wholly (renders and notifications).
  void finished(std::int64_t blocks);
  // Whether the block taken last was marked as the end.
  bool tookEnd() const { return tookEnd_; }
  // Ends the thread; blocks rendered and not taken are dropped. Safe to call more than once.
  void stop();

  // On the thread that renders ahead, within its render. The thread names itself before its first
  // render, so the answer never depends on when the starter stores the thread's handle.
  bool isAheadThread() const { return std::this_thread::get_id() == aheadId_.load(std::memory_order_acquire); }
  // Waits until the taker has finished every block before the one being rendered; false when
  // stopping (the block will not be taken).
  bool waitForTaker();
  // Marks the block being rendered as the last one the taker needs: the thread stops after it.
  void markEnd() { current_->end = true; }

 private:
  struct Slot {
    std::vector<float> samples;  // every buffer of the output list, one after the other
    AudioUnitRenderActionFlags flags = 0;
    OSStatus status = noErr;
    bool end = false;
    std::vector<std::pair<vl::log::Level, std::string>> lines;
  };
  static constexpr std::size_t kSlots = 32;
  // Each side sleeps until it can go on for this many blocks (or to the end), so that neither
  // wakes the other for every block.
  static constexpr std::int64_t kBatch = 8;

  static OSStatus take(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32 frames,
                       AudioBufferList* data);
  OSStatus take(AudioUnitRenderActionFlags* flags, UInt32 frames, AudioBufferList* data);
  void run();

  AudioUnit source_;
  UInt32 frames_;
  UInt32 buffers_ = 1;            // buffers of the source's output list
  UInt32 channelsPerBuffer_ = 1;  // interleaved channels of each
  std::array<Slot, kSlots> slots_;
  Slot* current_ = nullptr;       // the slot being rendered into (ahead thread)
  std::int64_t rendering_ = 0;    // the block being rendered (ahead thread)
  bool tookEnd_ = false;          // taker's thread
  std::vector<std::pair<vl::log::Level, std::string>> strayLines_;  // logged outside a block

  std::mutex mutex_;
  std::condition_variable aheadCan_, takerCan_;
  std::int64_t produced_ = 0;  // blocks rendered ahead
  std::int64_t taken_ = 0;     // blocks taken
  std::int64_t finished_ = 0;  // blocks the taker has finished
  bool ended_ = false;         // the thread rendered its last block
  bool stopping_ = false;
  bool aheadWaitsForRoom_ = false;
  bool aheadWaitsForTaker_ = false;
  bool takerWaits_ = false;
  std::atomic<std::thread::id> aheadId_{};  // set by the thread itself, cleared once it is joined
  std::thread thread_;                      // the starter's and stopper's only
};

}  // namespace vl::pipeline
