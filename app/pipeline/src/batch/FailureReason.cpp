#include <vlpipeline/FailureReason.h>

#include <vlplatform/Log.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vl::pipeline {

namespace {

bool contains(std::string_view text, std::string_view fragment) { return text.find(fragment) != std::string_view::npos; }

struct LineReason {
  std::string_view fragment;
  std::string_view reason;
};

// The step that failed, by the first fragment of the error line found here (in this order).
// Every error line the recorders and the batch write for a file has its fragment here.
constexpr std::array<LineReason, 63> kSteps{{
    {"could not backup original", "Backup failed"},
    {"could not mark processed file", "Could not tag result"},
    {"could not move processed file", "Could not replace original"},
    {"could not move restore backup file", "Could not replace original"},
    {"could not create output file destination", "Could not replace original"},
    {"the original of '", "Could not replace original"},
    {"could not put '", "Could not replace original"},
    {"refusing backup file", "Backup not restored"},
    {"refusing to restore", "Backup not restored"},
    {"could not move backup file", "Backup not restored"},
    {"could not remove original file", "Backup not restored"},
    {"only mono and stereo", "Mono and stereo only"},
    {"more than two channels", "Mono and stereo only"},
    {"unsupported audio coding", "Unsupported audio coding"},
    {"more than an AIFF file holds", "Too long for AIFF (4 GiB at most)"},
    {"the input changed or ended while it was read", "Input changed while read"},
    {"the file holds no audio", "No audio in file"},
    {"could not open audio file", "Not an audio file"},
    {"could not get input file stream description", "Not an audio file"},
    {"could not open input file", "Not an audio file"},
    {"BRVAudioFileRead failed", "Damaged audio data"},
    {"audio data is damaged", "Damaged audio data"},
    {"output folder", "Output folder unusable"},
    {"recording folder", "Output folder unusable"},
    {"no template", "No template selected"},
    {"could not start processing", "Processing not started"},
    {"could not create file enhancer", "Processing not started"},
    {"could not create new", "Could not write result"},
    {"could not create '", "Could not write result"},
    {"could not create a hidden file", "Could not write result"},
    {"could not record", "Could not write result"},
    {"could not finish", "Could not write result"},
    {"could not put recorded file in place", "Could not write result"},
    {"could not take a file that is not the result away", "Could not write result"},
    {"is now a file that is not a result of Velmora", "Could not write result"},
    {"invalid file fromat", "Could not write result"},
    {"could not set client data format", "Could not write result"},
    {"failed to get audio encoder object", "Could not write result"},
    {"failed to set encoding bit rate", "Could not write result"},
    {"no audio file to record to", "Could not write result"},
    {"invalid recording data", "Could not write result"},
    {"no frames to record", "Could not write result"},
    {"could not create FLAC encoder", "Could not write result"},
    {"could not set FLAC", "Could not write result"},
    {"FLAC__stream_encoder_init_stream() failed", "Could not write result"},
    {"no flac encoder to record with", "Could not write result"},
    {"finishing FLAC encoding failed", "Could not write result"},
    {"Could not create converter", "Could not write result"},
    {"lame_init_params failed", "Could not write result"},
    {"no flags, converter, or mp3 file", "Could not write result"},
    {"audio converter returned", "Could not write result"},
    {"LAME : ", "Could not write result"},
    {"lame_encode_flush returned", "Could not write result"},
    {"lame_get_lametag_frame returned", "Could not write result"},
    {"error writing mp3 data", "Could not write result"},
    {"could not write output file", "Could not write result"},
    {"could not create file recorder", "Could not write result"},
    {"could not tag result", "Could not tag result"},
    {"An error occurred attempting to save", "Could not tag result"},
    {"were not saved", "Could not tag result"},
    {"bool BRVCopyTag", "Could not tag result"},
    {"could not write the temporary file", "Could not write temporary file"},
    {"could not create temp file recorder", "Could not write temporary file"},
}};

// What the system said, when the line carries it.
constexpr std::array<LineReason, 3> kCauses{{
    {"Permission denied", "no permission"},
    {"Operation not permitted", "no permission"},
    {"Read-only file system", "disk is read-only"},
}};

// Causes that are the whole story whatever the step was: the user frees space and runs again.
constexpr std::array<LineReason, 2> kWholeCauses{{
    {"No space left", "Disk full"},
    {"Disk quota exceeded", "Disk full"},
}};

// The system's own words at the end of a line, "... (File too large)"; empty when the line ends
// otherwise or with a number (a status code says nothing to the user).
std::string trailingReason(std::string_view line) {
  if (line.empty() || line.back() != ')') return {};
  const auto open = line.rfind('(');
  if (open == std::string_view::npos) return {};
  std::string text(line.substr(open + 1, line.size() - open - 2));
  if (text.empty() || text.find_first_not_of("-0123456789") == std::string::npos) return {};
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string failureReasonFor(const std::string& inputPath, std::string_view firstErrorLine) {
  // The name now leads to another folder: what is found there says nothing about the file.
  if (contains(firstErrorLine, "is no longer the folder the file was in")) return "Folder replaced";
  // Refused before anything read it: what is at the name now says nothing either.
  if (contains(firstErrorLine, "it is a link, which is not followed") ||
      contains(firstErrorLine, "a link another user made, which is not followed"))
    return "Link not followed";
  if (contains(firstErrorLine, "it is not a regular file")) return "Not a file";
  struct stat info {};
  if (::stat(inputPath.c_str(), &info) != 0) return errno == EACCES ? "File not readable" : "File not found";
  if (S_ISDIR(info.st_mode)) return "Not an audio file";
  if (info.st_size == 0) return "Empty file";
  if (::access(inputPath.c_str(), R_OK) != 0) return "File not readable";
  // The temporary file's disk is named: it is not the output's, and the user frees space there.
  constexpr std::string_view kNoRoom = "Not enough space for the temporary file in ";
  if (const auto at = firstErrorLine.find(kNoRoom); at != std::string_view::npos) {
    std::string_view said = firstErrorLine.substr(at);
    if (const auto sizes = said.rfind(" ("); sizes != std::string_view::npos && said.back() == ')')
      said = said.substr(0, sizes);
    return std::string(said);
  }
  std::string reason;
  for (const auto& step : kSteps)
    if (contains(firstErrorLine, step.fragment)) {
      reason = std::string(step.reason);
      break;
    }
  // A full backup disk is another disk than the one the user watches: it is named.
  for (const auto& cause : kWholeCauses)
    if (contains(firstErrorLine, cause.fragment)) {
      if (reason == "Backup failed") return reason + ": disk full";
      // A result whose tags did not fit the room it was written with says how much room the
      // save needed.
      constexpr std::string_view kNeeds = "the file needs ", kFree = " free to take its tags";
      if (const auto at = firstErrorLine.find(kNeeds); at != std::string_view::npos)
        if (const auto end = firstErrorLine.find(kFree, at); end != std::string_view::npos)
          return std::string(cause.reason) + ": the result needs " +
                 std::string(firstErrorLine.substr(at + kNeeds.size(), end - at - kNeeds.size())) + " free for its tags";
      return std::string(cause.reason);
    }
  for (const auto& cause : kCauses)
    if (contains(firstErrorLine, cause.fragment))
      return (reason.empty() ? std::string("Failed") : reason) + ": " + std::string(cause.reason);
  // A result that could not be written says why in the system's words.
  if (reason == "Could not write result")
    if (const std::string why = trailingReason(firstErrorLine); !why.empty()) return reason + ": " + why;
  return reason;
}

std::optional<std::string> outputFolderProblem(std::int64_t outputOption, const std::string& folder) {
  if (outputOption != 0) return std::nullopt;
  if (folder.empty()) return "No output folder is set. Choose one in Preferences.";
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0)
    return "The output folder '" + folder + "' does not exist (" + std::strerror(errno) + ").";
  if (!S_ISDIR(info.st_mode)) return "The output folder '" + folder + "' is not a folder.";
  // Asked of the file system itself: permissions, read-only mounts and quotas all answer here.
  std::random_device random;
  const std::string probe = folder + "/.velmora-write-test-" + std::to_string(random());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int error = errno;
    return "The output folder '" + folder + "' cannot be written to (" + std::strerror(error) + ").";
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

struct FirstErrorLine::State {
  std::mutex mutex;
  std::string line;
  std::thread::id thread = std::this_thread::get_id();
};

FirstErrorLine::FirstErrorLine() : state_(std::make_shared<State>()) {
  token_ = vl::log::addObserver([state = state_](vl::log::Level level, std::string_view message) {
    if (level != vl::log::Level::Error || std::this_thread::get_id() != state->thread) return;
    std::lock_guard lock(state->mutex);
    if (state->line.empty()) state->line = std::string(message);
  });
}

FirstErrorLine::~FirstErrorLine() { vl::log::removeObserver(token_); }

std::string FirstErrorLine::line() const {
  std::lock_guard lock(state_->mutex);
  return state_->line;
}

}  // namespace vl::pipeline
