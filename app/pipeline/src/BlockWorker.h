// Work on rendered blocks on a thread of its own: each block handed is copied into the next of a
// few slots (the hander waits only while every slot is full) and the work runs there on the
// copies, in the order they came. So an encoder or a meter takes its time beside the rendering
// that feeds it instead of after it, with the very same blocks.
#pragma once

#include <vlaudio/CoreAudioTypes.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vl::pipeline {

class BlockWorker {
 public:
  using Work = std::function<void(const AudioBufferList* data, UInt32 frames)>;

  explicit BlockWorker(Work work);
  // Waits for the blocks handed so far, then ends the thread.
  ~BlockWorker();
  BlockWorker(const BlockWorker&) = delete;
  BlockWorker& operator=(const BlockWorker&) = delete;

  // Copies the block (every buffer of the list) and queues it.
  void hand(const AudioBufferList* data, UInt32 frames);
  // Waits until the work has run on every block handed. Not on the worker's own thread.
  void settle();
  bool isWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // A line the work had to log as an error: logged by the owner (on the owner's thread, whose
  // first error line tells a file's failure) when it next hands a block or settles.
  void keepErrorLine(std::string line);

 private:
  struct Buffer {
    UInt32 channels = 0;
    UInt32 bytes = 0;
    bool present = false;
  };
  struct Slot {
    std::vector<Buffer> buffers;
    std::vector<std::uint8_t> bytes;
    UInt32 frames = 0;
  };
  static constexpr std::size_t kSlots = 16;
  static constexpr std::size_t kWakeAt = kSlots / 2;

  void run();
  void logKeptLine();

  Work work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Slot, kSlots> slots_;
  std::size_t first_ = 0;   // the next slot to work on
  std::size_t filled_ = 0;  // slots handed and not yet done
  bool working_ = false;
  bool stopping_ = false;
  bool workerWaits_ = false;  // the thread sleeps until a block comes
  bool handerWaits_ = false;  // the owner sleeps until a slot is free or all is done
  std::string kept_;
  std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace vl::pipeline
