/*
 * Drives one plug-in through its life: set-up, block processing with queued MIDI events, restart,
 * state loading, parameter access and unloading. lock_ guards the plug-in and its flags and is
 * taken again by nested calls, while closed_ turns later calls away once the plug-in has failed or
 * been unloaded. Processing, restart, parameter and state calls run inside guarded, which turns an
 * exception into a logged reason. Unload does not close the plug-in itself but passes it to the
 * garbage list. Where both are needed, the registry mutex is taken before lock_.
 */
#include "VSTHost.h"

#include "MainThreadCalls.h"

#include <vlplatform/Log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace quarrion {

namespace {

constexpr std::size_t kBankHeaderBytes = 160;
// The chunk size fills the last four header bytes, 156 to 159, and the chunk itself starts right
// after them.
constexpr std::size_t kBankChunkSizeOffset = 156;
constexpr VstInt32 kVstMidiEventByteSize = 24;

// The counts come from the plug-in, so a negative one becomes 0 and a large one is cut to the
// limit.
std::int32_t clampChannels(VstInt32 count) { return std::clamp<std::int32_t>(count, 0, VSTHost::kMaxChannels); }

// Bytes 00 00 01 2C give 300. A set top bit gives a negative number, which the caller rejects. The
// shifts are done unsigned to keep the top byte out of the sign bit.
std::int32_t readBigEndian32(const std::uint8_t* p) {
  return std::int32_t((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
                      std::uint32_t(p[3]));
}

VstMidiEvent midiEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  // Zeroing the event leaves deltaFrames at 0, so it is due at the start of the next block.
  VstMidiEvent e{};
  e.type = kVstMidiType;
  e.byteSize = kVstMidiEventByteSize;
  e.midiData[0] = char(status);
  e.midiData[1] = char(data1);
  e.midiData[2] = char(data2);
  return e;
}

// Reads a whole regular file, 4096 bytes at a time; false when it cannot be read or is larger
// than the preset bound.
bool readPresetFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // Checked on the open descriptor, so type and size belong to the file being read, whatever the
  // path names later.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok && std::uint64_t(info.st_size) > kMaxPresetFileBytes) {
    vl::log::printf(vl::log::Level::Error, "Bridgeling: preset file %s is larger than %zu bytes; not loaded",
                    path.c_str(), kMaxPresetFileBytes);
    ok = false;
  }
  std::uint8_t block[4096];
  while (ok) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      ok = false;
    } else if (n == 0) {
      break;
    } else if (bytes.size() + std::size_t(n) > kMaxPresetFileBytes) {
      ok = false;  // the file grew while we read it
    } else {
      bytes.insert(bytes.end(), block, block + n);
    }
  }
  ::close(fd);
  // On false the vector may hold part of the file; the caller must drop it.
  return ok;
}

template <typename F>
bool guarded(F&& f, std::string& reason) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown exception";
  }
  return false;
}

}  // namespace

// Returns a view into the file's bytes, so they must outlive it. In a 500-byte bank, a chunk size
// of 300 fits the 340 bytes after the header and gives bytes 160 to 459; a size of 400 does not
// fit, and the whole file is returned, as it is for other formats.
std::span<const std::uint8_t> StateFromPresetFile(std::span<const std::uint8_t> file) {
  if (file.size() > kBankHeaderBytes && std::memcmp(file.data(), "CcnK", 4) == 0 &&
      std::memcmp(file.data() + 8, "FBCh", 4) == 0) {
    const std::int32_t chunkSize = readBigEndian32(file.data() + kBankChunkSizeOffset);
    if (chunkSize > 0 && std::size_t(chunkSize) <= file.size() - kBankHeaderBytes)
      return file.subspan(kBankHeaderBytes, std::size_t(chunkSize));
  }
  return file;
}

VSTHost::VSTHost() = default;

VSTHost::~VSTHost() {
  // The shutdown unloads registered hosts while holding the registry mutex; holding it here
  // keeps it from reaching this host once we have begun to go away.
  std::lock_guard registry(RegistryMutex());
  // Unload takes the registry mutex again through UnregisterEffectHost, which works because that
  // mutex is recursive.
  VSTHost::Unload();
}

VstIntPtr VSTHost::HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  // Entry points ask for the version before they create their plug-in (null effect).
  return opcode == audioMasterVersion ? kVstVersion : 0;
}

// Takes no lock and catches nothing: the caller provides both where they are needed. Without a
// plug-in the answer is 0.
VstIntPtr VSTHost::Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
  AEffect* e = Effect();
  return e ? e->dispatcher(e, opcode, index, value, ptr, opt) : 0;
}

bool VSTHost::HasFailed() const {
  auto& self = const_cast<VSTHost&>(*this);
  std::lock_guard lock(self.lock_);
  return failed_;
}

bool VSTHost::IsLoaded() const {
  auto& self = const_cast<VSTHost&>(*this);
  std::lock_guard lock(self.lock_);
  // After a failure effect_ is still held until Unload, so closed_ has to be tested as well.
  return effect_ && !closed_;
}

// The caller holds lock_. The wrapper is kept, so Unload can still hand the plug-in over for
// closing. The depth is reset because an exception in Restart skips its decrement.
void VSTHost::FailLocked(const char* what, const char* reason) {
  vl::log::printf(vl::log::Level::Error, "Bridgeling: plug-in threw during %s (%s); it is no longer used", what,
                  reason ? reason : "");
  failed_ = true;
  closed_ = true;
  restartDepth_ = 0;
}

void VSTHost::AdoptEffect(std::shared_ptr<VstModule> module, AEffect* effect) {
  // A wrapper held before is destroyed here, which closes its plug-in.
  effect_ = std::make_unique<EffectWrapper>(std::move(module), effect);
}

// Expects a plug-in that has been opened. Exceptions are not caught here; the loader catches them
// and unloads. Replacing support is required because Process calls nothing but processReplacing.
bool VSTHost::SetUpLoadedEffect(float sampleRate) {
  AEffect* e = Effect();
  if (!e || !(e->flags & effFlagsCanReplacing)) {
    Unload();
    return false;
  }
  pendingEvents_.reserve(32);
  // With 8-byte slots this is 36 entries: two for the list header and 34 event pointers before the
  // buffer must grow.
  eventList_.reserve(288 / sizeof(VstIntPtr));

  const float rate = sampleRate == 0 ? 44100.0f : sampleRate;
  // Equal rates keep the next Restart from sending the rate again.
  requestedRate_ = appliedRate_ = rate;
  Dispatch(effSetSampleRate, 0, 0, nullptr, rate);
  blockSize_ = kBlockSize;
  Dispatch(effSetBlockSize, 0, kBlockSize);
  // The plug-in is switched on and off once, gets its own current program selected while off, and
  // ends switched on, as Process needs it.
  Dispatch(effMainsChanged, 0, 1);
  Dispatch(effMainsChanged, 0, 0);
  const VstIntPtr program = Dispatch(effGetProgram);
  Dispatch(effSetProgram, 0, program);
  Dispatch(effMainsChanged, 0, 1);

  VstEventList<1> empty;
  Dispatch(effProcessEvents, 0, 0, empty.list());

  AllocateChannelPointers();
  ready_ = true;
  return true;
}

void VSTHost::AllocateChannelPointers() {
  AEffect* e = Effect();
  const std::int32_t in = e ? clampChannels(e->numInputs) : 0;
  const std::int32_t out = e ? clampChannels(e->numOutputs) : 0;
  // The extra null entry keeps the arrays non-empty even for a plug-in without inputs. Assigning
  // an unchanged size reuses the memory.
  inputs_.assign(std::size_t(in) + 1, nullptr);
  outputs_.assign(std::size_t(out) + 1, nullptr);
}

bool VSTHost::Process(float** channels, std::int32_t channelCount, std::int32_t frameCount) {
  std::lock_guard lock(lock_);
  AllocateChannelPointers();
  AEffect* e = Effect();
  const std::int32_t numInputs = e ? clampChannels(e->numInputs) : 0;
  const std::int32_t numOutputs = e ? clampChannels(e->numOutputs) : 0;
  // With two channels given, one input and two outputs, n is 1, and just channel 0 is processed or
  // silenced.
  const std::int32_t n =
      std::max(0, std::min({channels ? channelCount : 0, numInputs, numOutputs, kMaxChannels}));

  if (!pendingEvents_.empty()) ready_ = true;

  auto silence = [&] {
    if (frameCount > 0)
      for (std::int32_t c = 0; c < n; ++c) std::fill_n(channels[c], frameCount, 0.0f);
    // Events of a block that was not played are dropped, so they do not sound late in a later one.
    pendingEvents_.clear();
    eventList_.clear();
  };
  if (numOutputs < 1 || restartDepth_ != 0 || closed_ || !ready_) {
    silence();
    return false;
  }

  AllocateChannelPointers();
  // Set by Restart: whatever was queued is replaced by 130 events at frame 0, a note-off for each
  // of the 128 notes and the two controllers below.
  if (noteOffFlush_) {
    noteOffFlush_ = false;
    pendingEvents_.clear();
    for (int note = 0; note < 128; ++note) pendingEvents_.push_back(midiEvent(0x80, std::uint8_t(note), 0));
    pendingEvents_.push_back(midiEvent(0xB0, 123, 0));  // all notes off
    pendingEvents_.push_back(midiEvent(0xB0, 120, 0));  // all sound off
  }

  std::size_t next = 0;
  std::string reason;
  // Splits the call into blocks the plug-in accepts. With a block size of 512, 1200 frames run as
  // 512, 512 and 176, and an event at frame 600 goes to the second block as frame 88. The scan
  // stops at the first later event, so the queue must be in ascending frame order.
  const bool ok = guarded(
      [&] {
        std::int32_t offset = 0;
        std::int32_t remaining = frameCount;
        while (remaining > 0) {
          const std::int32_t chunk = std::min(blockSize_ > 0 ? blockSize_ : kBlockSize, remaining);
          std::size_t end = next;
          while (end < pendingEvents_.size() && pendingEvents_[end].deltaFrames < offset + chunk) ++end;
          if (end > next) {
            const std::size_t count = end - next;
            // The first two slots hold numEvents and reserved, the rest the event pointers.
            eventList_.assign(2 + count, 0);
            auto* list = reinterpret_cast<VstEvents*>(eventList_.data());
            list->numEvents = VstInt32(count);
            list->reserved = 0;
            for (std::size_t i = 0; i < count; ++i) {
              VstMidiEvent& event = pendingEvents_[next + i];
              event.deltaFrames -= offset;
              // The list points into pendingEvents_, so that vector must not change until the loop
              // is over; delivered events are erased afterwards.
              list->events[i] = reinterpret_cast<VstEvent*>(&event);
            }
            Dispatch(effProcessEvents, 0, 0, list);
          }
          // Input and output share the caller's buffer, so the plug-in works in place.
          for (std::int32_t c = 0; c < n; ++c) inputs_[c] = outputs_[c] = channels[c] + offset;
          e->processReplacing(e, inputs_.data(), outputs_.data(), chunk);
          offset += chunk;
          next = end;
          remaining -= chunk;
        }
      },
      reason);

  // The caller's buffers are not ours after this call, so no pointer to them is kept.
  for (std::int32_t c = 0; c < n; ++c) inputs_[c] = outputs_[c] = nullptr;
  if (!ok) {
    // The block is half processed: hand out silence rather than a torn block.
    silence();
    FailLocked("processing", reason.c_str());
    return false;
  }
  pendingEvents_.erase(pendingEvents_.begin(), pendingEvents_.begin() + std::ptrdiff_t(next));
  // An event left at frame 1300 after a call of 1200 frames is due at frame 100 of the next.
  for (auto& event : pendingEvents_) event.deltaFrames -= frameCount;
  return true;
}

std::int32_t VSTHost::GetLatency() {
  std::lock_guard lock(lock_);
  if (AEffect* e = Effect()) latency_ = e->initialDelay;
  return latency_;
}

void VSTHost::SetSampleRate(double rate) {
  if (!IsLoaded()) return;
  if (rate != double(appliedRate_)) {
    requestedRate_ = float(rate);
    // Restart is virtual, so a derived host also renews what depends on the rate. It reads
    // requestedRate_, which must be set first.
    Restart();
  }
}

bool VSTHost::Restart() {
  std::lock_guard lock(lock_);
  if (!effect_ || closed_ || restartDepth_ > 0) return false;
  std::string reason;
  const bool ok = guarded(
      [&] {
        ++restartDepth_;
        Dispatch(effMainsChanged, 0, 0);
        // The rate is changed while the plug-in is switched off, between the two effMainsChanged
        // calls.
        if (requestedRate_ != appliedRate_) {
          Dispatch(effSetSampleRate, 0, 0, nullptr, requestedRate_);
          appliedRate_ = requestedRate_;
        }
        Dispatch(effMainsChanged, 0, 1);
        --restartDepth_;
      },
      reason);
  if (!ok) {
    FailLocked("restart", reason.c_str());
    return false;
  }
  noteOffFlush_ = true;
  AllocateChannelPointers();
  return true;
}

void VSTHost::LoadPresetFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!readPresetFile(path, bytes)) return;
  SetInternalState(StateFromPresetFile(bytes));
}

void VSTHost::SetInternalState(std::span<const std::uint8_t> bytes) {
  // Copied into a member first, so the state is kept even without a plug-in and stays alive while
  // the main thread passes it on.
  state_.assign(bytes.begin(), bytes.end());
  if (!IsLoaded()) return;
  // The only thread that uses this host waits here, so the main-thread step needs no lock.
  RunOnMainThread([this] {
    // Tested again because the host may have been unloaded, or the shutdown begun, while the block
    // waited its turn.
    if (!effect_ || closed_ || ShutdownBegun()) return;
    std::string reason;
    // A plug-in that refuses a state keeps its previous one; nothing else depends on it.
    if (!guarded([&] { Dispatch(effSetChunk, 0, VstIntPtr(state_.size()), state_.data()); }, reason))
      vl::log::printf(vl::log::Level::Error, "Bridgeling: plug-in threw while taking its state (%s)",
                      reason.c_str());
  });
}

void VSTHost::Unload() {
  std::unique_ptr<EffectWrapper> wrapper;
  {
    std::lock_guard lock(lock_);
    closed_ = true;
    // Moving the wrapper out under the lock makes a second Unload find nothing to do.
    wrapper = std::move(effect_);
  }
  // The registry is taken after the host's mutex is released: the shutdown holds the registry
  // mutex while it unloads hosts, so nothing may hold a host's mutex while waiting for it.
  if (wrapper) {
    // Must come before the hand-over, after which the main thread may close the plug-in at once.
    // Erasing an effect that was not registered does nothing.
    UnregisterEffectHost(wrapper->effect());
    AddEffectToGarbage(std::move(wrapper));
  }
}

std::int32_t VSTHost::GetNumParameters() {
  std::lock_guard lock(lock_);
  AEffect* e = Effect();
  // A closed host reports 0 parameters, which makes the index checks below reject every index
  // after a failure.
  return e && !closed_ ? std::max<VstInt32>(e->numParams, 0) : 0;
}

float VSTHost::GetParameter(std::int32_t index) {
  std::lock_guard lock(lock_);
  if (index < 0 || index >= GetNumParameters()) return 0.0f;
  AEffect* e = Effect();
  float value = 0.0f;
  std::string reason;
  // If the plug-in throws, value keeps its initial 0.
  if (!guarded([&] { value = e->getParameter(e, index); }, reason)) FailLocked("getParameter", reason.c_str());
  return value;
}

void VSTHost::SetParameter(std::int32_t index, float value) {
  std::lock_guard lock(lock_);
  if (index < 0 || index >= GetNumParameters()) return;
  AEffect* e = Effect();
  std::string reason;
  if (!guarded([&] { e->setParameter(e, index, value); }, reason)) FailLocked("setParameter", reason.c_str());
}

std::string VSTHost::GetParameterName(std::int32_t index) {
  std::lock_guard lock(lock_);
  if (index < 0 || index >= GetNumParameters()) return {};
  char buffer[1032];
  // Zeroed so that a plug-in that writes nothing yields an empty name.
  std::memset(buffer, 0, sizeof buffer);
  std::string reason;
  if (!guarded([&] { Dispatch(effGetParamName, index, 0, buffer); }, reason)) {
    FailLocked("effGetParamName", reason.c_str());
    return {};
  }
  // A name without its terminator stops at the end of the buffer.
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

}  // namespace quarrion
