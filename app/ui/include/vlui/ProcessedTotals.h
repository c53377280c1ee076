#pragma once

#include <brvtoolkit/Foundation.h>

#include <any>
#include <cstdint>
#include <memory>
#include <optional>

namespace vl::pipeline {
class UserDefaults;
}

namespace vl::ui {

// The lifetime totals of processed files, kept in the user defaults ("date first file
// processed", "total decibel adjustment", "total peaks clipped", "total files processed") so that
// they last across launches until the user resets them. Main thread only.
class VLProcessedTotals {
 public:
  explicit VLProcessedTotals(std::shared_ptr<vl::pipeline::UserDefaults> defaults);

  std::optional<brv::Date> firstFileProcessedDate() const;
  // None removes the key.
  void setFirstFileProcessedDate(std::optional<brv::Date> date);
  std::int64_t decibelTotal() const;
  void setDecibelTotal(std::int64_t value);
  std::int64_t clippedPeaksTotal() const;
  void setClippedPeaksTotal(std::int64_t value);
  std::int64_t processedSongsTotal() const;
  void setProcessedSongsTotal(std::int64_t value);
  // True while all three totals are 0 (the gauges then show empty).
  bool isEmpty() const;

  // Counts one finished file given its processing information (the object of the batch's
  // "incrementProcessedFileTotals"); any other object is ignored. Returns whether it counted.
  bool incrementProcessedFileTotals(const std::any& object, brv::Date now = std::chrono::system_clock::now());
  // All three totals to 0 and the date removed.
  void reset();

 private:
  std::shared_ptr<vl::pipeline::UserDefaults> defaults_;
};

}  // namespace vl::ui
