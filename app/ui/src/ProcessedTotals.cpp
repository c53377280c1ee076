/*
 * Keeps running totals of processed files in the user defaults: the summed loudness change in
 * whole decibels, the clipped peaks, the file count and the date of the first file. The object
 * caches no value, so each getter reads the store and each setter writes it.
 * incrementProcessedFileTotals() adds one file to these totals, and reset() zeroes the counters
 * and removes the date.
 */
#include <vlui/ProcessedTotals.h>

#include <vlpipeline/ProcessingInfo.h>
#include <vlpipeline/UserDefaults.h>

#include <cmath>

namespace vl::ui {

using vl::pipeline::VLProcessingInfo;

namespace {
constexpr const char* kFirstDateKey = "date first file processed";
constexpr const char* kDecibelKey = "total decibel adjustment";
constexpr const char* kPeaksKey = "total peaks clipped";
constexpr const char* kFilesKey = "total files processed";
}  // namespace

VLProcessedTotals::VLProcessedTotals(std::shared_ptr<vl::pipeline::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

// Absent text gives no date, and that absence is what makes incrementProcessedFileTotals() record
// one.
std::optional<brv::Date> VLProcessedTotals::firstFileProcessedDate() const {
  const auto text = defaults_->stringForKey(kFirstDateKey);
  return text ? brv::dateWithUTCDateString(*text) : std::nullopt;
}

void VLProcessedTotals::setFirstFileProcessedDate(std::optional<brv::Date> date) {
  if (date)
    defaults_->setString(kFirstDateKey, brv::UTCDateString(*date));
  else
    defaults_->removeObject(kFirstDateKey);
}

std::int64_t VLProcessedTotals::decibelTotal() const { return defaults_->integerForKey(kDecibelKey); }
void VLProcessedTotals::setDecibelTotal(std::int64_t value) { defaults_->setInteger(kDecibelKey, value); }
std::int64_t VLProcessedTotals::clippedPeaksTotal() const { return defaults_->integerForKey(kPeaksKey); }
void VLProcessedTotals::setClippedPeaksTotal(std::int64_t value) { defaults_->setInteger(kPeaksKey, value); }
std::int64_t VLProcessedTotals::processedSongsTotal() const { return defaults_->integerForKey(kFilesKey); }
void VLProcessedTotals::setProcessedSongsTotal(std::int64_t value) { defaults_->setInteger(kFilesKey, value); }

// The date is not consulted: a store with a date but three zero counters still counts as empty.
bool VLProcessedTotals::isEmpty() const {
  return decibelTotal() == 0 && clippedPeaksTotal() == 0 && processedSongsTotal() == 0;
}

bool VLProcessedTotals::incrementProcessedFileTotals(const std::any& object, brv::Date now) {
  // The pointer form of any_cast returns null on a wrong type instead of throwing, so a foreign
  // object or an empty shared_ptr leaves the totals untouched and gives false.
  const auto* holder = std::any_cast<std::shared_ptr<VLProcessingInfo>>(&object);
  if (!holder || !*holder) return false;
  const VLProcessingInfo& info = **holder;
  if (!firstFileProcessedDate()) setFirstFileProcessedDate(now);
  // A loudness or peak count that was never measured adds nothing: an unset loudness would
  // otherwise add some 10^38 dB and an unset count would take one peak away.
  const bool measured = info.inputVolume != VLProcessingInfo::kVolumeUnset &&
                        info.outputVolume != VLProcessingInfo::kVolumeUnset &&
                        std::isfinite(info.inputVolume) && std::isfinite(info.outputVolume);
  // Rounded per file, not on the sum: -18.4 to -14.0 adds 4, while two files changed by 0.4 each
  // add 0.
  if (measured) setDecibelTotal(decibelTotal() + std::lround(std::fabs(info.inputVolume - info.outputVolume)));
  if (info.fixedPeaks > 0) setClippedPeaksTotal(clippedPeaksTotal() + info.fixedPeaks);
  setProcessedSongsTotal(processedSongsTotal() + 1);
  return true;
}

void VLProcessedTotals::reset() {
  setDecibelTotal(0);
  setClippedPeaksTotal(0);
  setProcessedSongsTotal(0);
  setFirstFileProcessedDate(std::nullopt);
}

}  // namespace vl::ui
