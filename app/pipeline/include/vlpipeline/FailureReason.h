#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vl::pipeline {

// Why a file failed, in a few words that fit the status column ("Empty file", "Not an audio
// file"). The input file is looked at first (missing, empty, unreadable); otherwise the first
// error line the failed step wrote says what went wrong. Empty when nothing more is known.
std::string failureReasonFor(const std::string& inputPath, std::string_view firstErrorLine);

// Whether the output folder setting can take results now: none when it can, otherwise the
// message for the user. `outputOption` 0 writes into `folder`; other options write beside the
// inputs and are checked per file.
std::optional<std::string> outputFolderProblem(std::int64_t outputOption, const std::string& folder);

// Keeps the first error line written on the creating thread while it lives (other threads'
// lines are ignored, so parallel tasks do not mix their reasons).
class FirstErrorLine {
 public:
  FirstErrorLine();
  ~FirstErrorLine();
  FirstErrorLine(const FirstErrorLine&) = delete;
  FirstErrorLine& operator=(const FirstErrorLine&) = delete;
  std::string line() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  int token_ = 0;
};

}  // namespace vl::pipeline
