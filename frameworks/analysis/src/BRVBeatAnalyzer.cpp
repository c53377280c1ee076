/*
 * Feeds audio to a beat-tracking kit and turns its marks into a beat list, a tempo and a time
 * signature index. A factory builds the analyzer around a kit, the analyzeFrames overloads bring
 * each block into one float array per channel, and finishAnalysis closes the input and collects
 * the results. One process-wide mutex covers kit creation, use and destruction, so analyzers on
 * different threads take turns.
 */
#include <brvanalysis/BRVBeatAnalyzer.h>

#include "BRVAnalysisPrecondition.h"

#include <vlplatform/Log.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// Serialises every tracker call of every analyzer, and changes of the version.
std::mutex& aufTAKT_semaphore() {
  static std::mutex m;
  return m;
}

// Read when a kit is created, so a change affects later analyzers and not existing ones.
int gVersion = 1;

// At most 64 channels are passed on, so frames times channels still fits in an int at this limit.
constexpr int kMaxBlock = std::numeric_limits<int>::max() / 64;

}  // namespace

std::unique_ptr<BRVBeatAnalyzer> BRVBeatAnalyzer::createWithNumberOfChannels(unsigned channels) {
  return createWithKitFactory(channels, &BRVBeatKit::CreateInstance);
}

std::unique_ptr<BRVBeatAnalyzer> BRVBeatAnalyzer::createWithKitFactory(unsigned channels,
                                                                       const BRVBeatKitFactory& factory) {
  std::unique_ptr<BRVBeatKit> kit;
  int answer;
  {
    std::lock_guard lock(aufTAKT_semaphore());
    // A count above 64 becomes -1 instead of being cast, since a huge unsigned value could wrap;
    // the built-in kit refuses -1.
    const int count = channels > 64 ? -1 : static_cast<int>(channels);
    answer = factory(kit, kKitSampleRate, count, gVersion, 30.0f);
  }
  // Both are checked because a factory might report success without delivering a kit.
  if (answer != 0 || !kit) {
    vl::log::printf(vl::log::Level::Error, "Could not create CaufTAKT_If instance (%d)", answer);
    return nullptr;
  }
  return std::unique_ptr<BRVBeatAnalyzer>(new BRVBeatAnalyzer(std::move(kit)));
}

BRVBeatAnalyzer::~BRVBeatAnalyzer() {
  if (_aufTAKT) {
    std::lock_guard lock(aufTAKT_semaphore());
    BRVBeatKit::DestroyInstance(_aufTAKT);
  }
}

int BRVBeatAnalyzer::aufTAKTVersion() {
  std::lock_guard lock(aufTAKT_semaphore());
  return gVersion;
}

void BRVBeatAnalyzer::setAufTAKTVersion(long version) {
  // The cast turns a negative number into a huge one, so a single comparison lets through only 0
  // and 1.
  if (static_cast<unsigned long>(version) > 1) {
    vl::log::printf(vl::log::Level::Error, "%s illegal version: %ld", "+[BRVBeatAnalyzer setAufTAKTVersion:]", version);
    return;
  }
  std::lock_guard lock(aufTAKT_semaphore());
  gVersion = static_cast<int>(version);
}

std::string BRVBeatAnalyzer::aufTAKTBuild() { return BRVBeatKit::GetVersionString(); }
std::string BRVBeatAnalyzer::aufTAKTDate() { return BRVBeatKit::GetBuildDate(); }

void BRVBeatAnalyzer::preAnalyze(const float* const* channels, int channelCount, int frames) {
  // Takes the mutex itself, and std::mutex is not recursive, so calling this with the lock already
  // held would deadlock. A kit failure is only logged.
  std::lock_guard lock(aufTAKT_semaphore());
  const long answer = _aufTAKT->PreAnalysis(channels, channelCount, frames);
  if (answer != 0) vl::log::printf(vl::log::Level::Error, "CaufTAKT_If::PreAnalysis failed (%ld)", answer);
}

OSStatus BRVBeatAnalyzer::analyzeFrames(UInt32 frames, const AudioBufferList* buffer) {
  BRV_REQUIRE(_aufTAKT);
  if (frames == 0 || !buffer || buffer->mNumberBuffers == 0 || !buffer->mBuffers[0].mData ||
      buffer->mBuffers[0].mDataByteSize == 0)
    return 0;
  // A single buffer holds interleaved channels and must be split; several buffers are taken as one
  // channel each and passed on without copying.
  if (buffer->mNumberBuffers == 1) {
    const AudioBuffer& ab = buffer->mBuffers[0];
    const UInt32 channels = ab.mNumberChannels;
    if (channels == 0 || channels > 64) return 0;
    // Never read past the buffer, whatever the frame count says.
    const UInt32 n = std::min<UInt32>({frames, ab.mDataByteSize / (4 * channels), UInt32(kMaxBlock)});
    if (n == 0) return 0;
    const auto* in = static_cast<const float*>(ab.mData);
    std::vector<std::vector<float>> split(channels, std::vector<float>(n));
    std::vector<const float*> pointers;
    for (UInt32 c = 0; c < channels; ++c) {
      // With two channels, frame 3 of channel 1 is at in[3 * 2 + 1], that is in[7].
      for (UInt32 f = 0; f < n; ++f) split[c][f] = in[std::size_t(f) * channels + c];
      pointers.push_back(split[c].data());
    }
    preAnalyze(pointers.data(), int(channels), int(n));
    return 0;
  }
  std::vector<const float*> pointers;
  UInt32 n = std::min<UInt32>(frames, UInt32(kMaxBlock));
  for (UInt32 b = 0; b < buffer->mNumberBuffers && b < 64; ++b) {
    const AudioBuffer& ab = buffer->mBuffers[b];
    if (!ab.mData) return 0;
    // The shortest buffer sets the frame count, as the kit reads the same number from each
    // channel.
    n = std::min<UInt32>(n, ab.mDataByteSize / 4);
    pointers.push_back(static_cast<const float*>(ab.mData));
  }
  if (n == 0) return 0;
  preAnalyze(pointers.data(), int(pointers.size()), int(n));
  return 0;
}

OSStatus BRVBeatAnalyzer::analyzeFrames(std::int64_t frames, BRVSampleBufferBytes sampleBuffer) {
  BRV_REQUIRE(_aufTAKT);
  if (frames <= 0) return 0;
  // A frame here is 8 bytes, two interleaved 4-byte floats, so 20 bytes hold 2 whole frames and
  // the remainder is ignored.
  const std::size_t n = std::min<std::size_t>({std::size_t(frames), sampleBuffer.size() / 8, std::size_t(kMaxBlock)});
  if (n == 0) return 0;
  std::vector<float> left(n), right(n);
  for (std::size_t i = 0; i < n; ++i) {
    // memcpy is used because the bytes need not be aligned for float access.
    std::memcpy(&left[i], sampleBuffer.data() + 8 * i, 4);
    std::memcpy(&right[i], sampleBuffer.data() + 8 * i + 4, 4);
  }
  const float* pointers[2] = {left.data(), right.data()};
  preAnalyze(pointers, 2, int(n));
  return 0;
}

bool BRVBeatAnalyzer::finishAnalysis() {
  BRV_REQUIRE(_aufTAKT);
  std::lock_guard lock(aufTAKT_semaphore());
  // Must come before Process: the flush can still add the last beats, which the tempo fit needs.
  long answer = _aufTAKT->FinishPreAnalysis(true);
  if (answer != 0) {
    vl::log::printf(vl::log::Level::Error, "CaufTAKT_If::FinishPreAnalysis failed (%ld)", answer);
    return false;
  }
  const float speed = adaptationSpeed_ < 0.0f ? 0.0f : (adaptationSpeed_ >= 50.0f ? 50.0f : adaptationSpeed_);
  answer = _aufTAKT->Process(speed, 0, false, false);
  if (answer == BRVBeatKit::kFileTooShort) {
    vl::log::error("File too short");
    // Too little audio counts as a completed analysis, but the result members are left as they
    // were.
    return true;
  }
  if (answer != 0) {
    vl::log::printf(vl::log::Level::Error, "CaufTAKT_If::Process failed (%ld)", answer);
    return false;
  }
  std::vector<std::array<std::byte, 12>> marks;
  std::vector<double> times;
  const int count = _aufTAKT->GetNumBeatMarks(0);
  for (int i = 0; i < count; ++i) {
    BRVBeatMark mark{};
    // A mark the kit will not hand over is skipped, so there may be fewer results than count.
    if (_aufTAKT->GetBeatMark(i, &mark, 0) != 0) continue;
    std::array<std::byte, 12> bytes;
    std::memcpy(bytes.data(), &mark, sizeof(mark));
    marks.push_back(bytes);
    // Positions are sample counts: 22050 becomes 0.5 seconds.
    times.push_back(mark.position / 44100.0);
  }
  // Members are replaced only here, after the failure exits, so a failed run does not touch them.
  beatmarks_ = std::move(marks);
  beats_ = BRVBeats::beatsWithBeatTimes(std::move(times));
  beats_->setTempo(_aufTAKT->GetOverallTempo(0));
  signature_ = _aufTAKT->GetTimeSignatureIdx(0);
  return true;
}
