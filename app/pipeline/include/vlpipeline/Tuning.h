#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// The tuning estimate of pass one: the frequency of concert A (near 440 Hz) to which a piece is
// tuned, read from the whole input while it renders. The estimate lies within half a semitone
// of 440 Hz (427.47 to 452.89 Hz); a piece tuned a whole semitone away reads as 440 Hz.
//
// Calling order: tONaRTCreate once per file with the channel count and rate of the rendered
// stream, process() every rendered block in order, getResult() once after the last block,
// tONaRTDestroy.

enum : std::int32_t {
  tONaRTNoError = 0,
  tONaRTMemError = 1,
  tONaRTInvalidArgument = 2,
  tONaRTInvalidSetup = 3,
};

// One key candidate of the analysis kit's key detection. The system never reads them, and
// this version leaves the list empty.
struct tONaRTKeyCandidate {
  std::int32_t key = 0;
  float probability = 0.0f;
};

class tONaRTResultIf {
 public:
  explicit tONaRTResultIf(float tuningFrequency) : tuningFrequency_(tuningFrequency) {}
  float getTuningFrequency() const { return tuningFrequency_; }
  const std::vector<tONaRTKeyCandidate>& getKeyCandidates() const { return keys_; }

 private:
  float tuningFrequency_;
  std::vector<tONaRTKeyCandidate> keys_;
};

class tONaRTIf {
 public:
  virtual ~tONaRTIf() = default;
  // The most frames one process() call accepts: 16384.
  virtual std::int32_t getBlockSize() const = 0;
  // Non-interleaved float blocks, one pointer per channel. 0, or 2 when the frame count is
  // negative or above the block size (nothing is analysed then).
  virtual std::int32_t process(const float* const* channels, std::int32_t frames) = 0;
  // The result so far. `keyFlag` steers only the key detection. Null when memory runs out.
  virtual std::unique_ptr<tONaRTResultIf> getResult(std::int32_t keyFlag) = 0;
  // Empties the sums; the converter and the frame assembler keep their state.
  virtual void reset() = 0;
};

// 0 created; 1 out of memory; 2 invalid argument (no channels, or a rate of 0 or less).
std::int32_t tONaRTCreate(tONaRTIf** handle, std::uint32_t channels, float inputSampleRate);
// Destroys the instance and sets the handle to null; a null handle is ignored.
void tONaRTDestroy(tONaRTIf*& handle);
