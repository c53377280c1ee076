#pragma once

#include <corvessa/runtime/DataStream.h>

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <vector>

// The recent output values and voice activity of a host's modulators, collected on the editor
// side from the stream the signal path writes once per block; the modulator displays draw from it.
namespace corvessa {

// One block's record: the active voices and one display row of 96 values per voice.
struct DspGraphStreamEntry {
  static constexpr int kVoices = 65;
  static constexpr int kRowLength = 96;
  std::int32_t voiceCount;   // the first voiceCount entries of voices are active
  std::int32_t displayRow;   // -1: none
  std::int32_t voices[kVoices];
  float rows[kVoices][kRowLength];
};
static_assert(sizeof(DspGraphStreamEntry) == 6307 * 4, "the record is 6307 words");

using DspGraphStream = DataStream<DspGraphStreamEntry, 100>;

class ModulatorDisplayHistory {
 public:
  static constexpr int kEntries = 100;
  static constexpr int kRows = 3000;
  static constexpr std::int32_t kMaxActivity = 10000;

  // Every buffer is allocated here, zeroed, each entry naming no row.
  explicit ModulatorDisplayHistory(boost::shared_ptr<DspGraphStream> stream);

  // Takes what the signal path wrote since the last call (at most 100 entries); copies and shifts
  // only.
  void update();

  // Oldest first.
  const std::vector<DspGraphStreamEntry>& entries() const { return entries_; }
  // kRows rows of kRowLength values, oldest first.
  const std::vector<float>& rows() const { return rows_; }
  std::uint64_t entryTotal() const { return total_; }
  // Entries in a row the voice has been active (at most 10000), -1 once it stopped.
  std::int32_t voiceActivity(int voice) const {
    return voice >= 0 && voice < DspGraphStreamEntry::kVoices ? activity_[static_cast<std::size_t>(voice)] : -1;
  }

 private:
  boost::shared_ptr<DspGraphStream> stream_;
  std::vector<DspGraphStreamEntry> entries_;
  std::vector<DspGraphStreamEntry> staging_;
  std::vector<float> rows_;
  std::array<std::int32_t, DspGraphStreamEntry::kVoices> activity_{};
  std::uint64_t total_ = 0;
};

}  // namespace corvessa
