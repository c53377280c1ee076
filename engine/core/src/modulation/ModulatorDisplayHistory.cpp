#include <corvessa/modulation/ModulatorDisplayHistory.h>

#include <algorithm>
#include <cstring>

namespace corvessa {

namespace {
DspGraphStreamEntry emptyEntry() {
  DspGraphStreamEntry e;
  std::memset(&e, 0, sizeof e);
  e.displayRow = -1;
  return e;
}
}  // namespace

ModulatorDisplayHistory::ModulatorDisplayHistory(boost::shared_ptr<DspGraphStream> stream)
    : stream_(std::move(stream)),
      entries_(kEntries, emptyEntry()),
      staging_(kEntries, emptyEntry()),
      rows_(static_cast<std::size_t>(kRows) * DspGraphStreamEntry::kRowLength, 0.0f) {}

void ModulatorDisplayHistory::update() {
  if (!stream_) return;
  const int count = stream_->pop(staging_.data(), kEntries);
  if (count <= 0) return;

  std::rotate(entries_.begin(), entries_.begin() + count, entries_.end());
  std::copy(staging_.begin(), staging_.begin() + count, entries_.end() - count);

  constexpr std::size_t row = DspGraphStreamEntry::kRowLength;
  std::rotate(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(count * row), rows_.end());
  for (int k = 0; k < count; ++k) {
    const DspGraphStreamEntry& e = staging_[static_cast<std::size_t>(k)];
    float* out = rows_.data() + (rows_.size() - static_cast<std::size_t>(count - k) * row);
    // An entry that names no row (or a row that does not exist) adds a row of zeros.
    if (e.displayRow >= 0 && e.displayRow < DspGraphStreamEntry::kVoices)
      std::memcpy(out, e.rows[e.displayRow], row * sizeof(float));
    else
      std::fill(out, out + row, 0.0f);

    std::array<bool, DspGraphStreamEntry::kVoices> active{};
    const int n = std::clamp(e.voiceCount, 0, DspGraphStreamEntry::kVoices);
    for (int i = 0; i < n; ++i)
      if (e.voices[i] >= 0 && e.voices[i] < DspGraphStreamEntry::kVoices) active[static_cast<std::size_t>(e.voices[i])] = true;
    for (std::size_t v = 0; v < activity_.size(); ++v)
      activity_[v] = active[v] ? std::min(activity_[v] + 1, kMaxActivity) : -1;
  }
  total_ += static_cast<std::uint64_t>(count);
}

}  // namespace corvessa
