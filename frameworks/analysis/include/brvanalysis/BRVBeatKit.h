#pragma once

#include <vlplatform/Export.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The beat tracker under the beat analyzer: fed a track's audio block by block, it finds the
// beat marks and the overall tempo. Positions are frames at the rate given at creation.
// aubio's tempo tracker does the work behind this interface: it is free and packaged everywhere
// this builds, and keeping the kit's calls and codes means the analyzer above does not change.
struct BRVBeatMark {
  std::int32_t position;  // frames at the creation rate
  float tempo;            // beats per minute around this beat
  float confidence;
};
static_assert(sizeof(BRVBeatMark) == 12, "a beat mark is a 12-byte record");

class VL_EXPORT BRVBeatKit {
 public:
  static constexpr int kFileTooShort = 5000002;  // Process: fewer than two beats found

  virtual ~BRVBeatKit() = default;

  // Creates the tracker; answers 0, or an error code with `kit` left empty. `version` is 0 or 1
  // (both run the same set-up); `reserved` is accepted and ignored.
  static int CreateInstance(std::unique_ptr<BRVBeatKit>& kit, float sampleRate, int channels,
                            int version, float reserved);
  static void DestroyInstance(std::unique_ptr<BRVBeatKit>& kit) { kit.reset(); }
  static std::string GetVersionString();
  static std::string GetBuildDate();

  // One block of `frames` frames, one array per channel.
  virtual int PreAnalysis(const float* const* channels, int channelCount, int frames) = 0;
  // Ends the feeding (the tail of the audio is flushed through the tracker).
  virtual int FinishPreAnalysis(bool flush) = 0;
  // Collects the results; `adaptationSpeed` 0..50 is kept. kFileTooShort for fewer than two beats.
  virtual int Process(float adaptationSpeed, int reserved, bool reserved2, bool reserved3) = 0;
  virtual int GetNumBeatMarks(int tempoMode) const = 0;
  virtual int GetBeatMark(int index, BRVBeatMark* mark, int tempoMode) const = 0;
  virtual float GetOverallTempo(int tempoMode) const = 0;
  // The tracker finds no meter: always 0, four beats to the bar.
  virtual int GetTimeSignatureIdx(int tempoMode) const = 0;
};

// Creates a tracker as BRVBeatKit::CreateInstance does; tests hand the analyzer their own.
using BRVBeatKitFactory =
    std::function<int(std::unique_ptr<BRVBeatKit>& kit, float sampleRate, int channels, int version, float reserved)>;

// Overall tempo from beat times in seconds: a least-squares line through the beats, numbered by
// the median interval so that a missed beat keeps its place, refitted without outliers.
// 0 when fewer than two beats or no spread.
VL_EXPORT double BRVFitOverallTempo(const double* beatTimes, std::size_t count);
