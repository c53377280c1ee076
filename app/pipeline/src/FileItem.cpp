#include <vlpipeline/FileItem.h>

#include "TextFormat.h"

#include <vlpipeline/FileOperations.h>
#include <vlpipeline/Recorder.h>

#include <vlplatform/Log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <tuple>
#include <vector>
#include <mutex>

namespace vl::pipeline {

namespace {

constexpr const char* kOutputFileFormatKey = "output file format";

struct TypeRow {
  const char* suffix;
  std::int64_t type;
};
// Tested in this order; the first suffix that ends the lower-cased path wins.
constexpr std::array<TypeRow, 8> kTypeTable{{
    {"wl.mp3", VLFile::ProtectedMP3},
    {"mp3", VLFile::MP3},
    {"m4a", VLFile::M4A},
    {"wav", VLFile::WAV},
    {"aif", VLFile::AIFF},
    {"aiff", VLFile::AIFF},
    {"m4p", VLFile::ProtectedM4P},
    {"flac", VLFile::FLAC},
}};

std::string uppercase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return out;
}

// The text after the last dot of the last path component; empty when there is none.
std::string_view pathExtension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return last.substr(dot + 1);
}

struct ServicesHolder {
  std::mutex mutex;
  std::shared_ptr<FileItemServices> services;
};
ServicesHolder& servicesHolder() {
  static ServicesHolder holder;
  return holder;
}


}  // namespace

const char* tagCopyFunctionName(TagCopyFunction function) {
  switch (function) {
    case TagCopyFunction::WAV: return "BRVCopyTagWAV";
    case TagCopyFunction::ID3: return "BRVCopyTagID3";
    case TagCopyFunction::MP42ID3: return "BRVCopyTagMP42ID3";
    case TagCopyFunction::MP4: return "BRVCopyTagMP4";
    case TagCopyFunction::AIFF: return "BRVCopyTagAIFF";
    case TagCopyFunction::FLAC: return "BRVCopyTagFLAC";
    case TagCopyFunction::None: break;
  }
  return "";
}

TagCopyFunction tagCopyFunctionFor(std::int64_t outputFileFormat, std::int64_t fileType) {
  switch (outputFileFormat) {
    case 0: return fileType == VLFile::WAV ? TagCopyFunction::WAV : TagCopyFunction::None;
    case 1:
      if (fileType == VLFile::MP3) return TagCopyFunction::ID3;
      if (fileType == VLFile::M4A) return TagCopyFunction::MP42ID3;
      return TagCopyFunction::None;
    case 2: return fileType == VLFile::M4A ? TagCopyFunction::MP4 : TagCopyFunction::None;
    case 3: return fileType == VLFile::AIFF ? TagCopyFunction::AIFF : TagCopyFunction::None;
    case 4: return fileType == VLFile::FLAC ? TagCopyFunction::FLAC : TagCopyFunction::None;
    case 5:
      switch (fileType) {
        case VLFile::AIFF: return TagCopyFunction::AIFF;
        case VLFile::WAV: return TagCopyFunction::WAV;
        case VLFile::MP3: return TagCopyFunction::ID3;
        case VLFile::M4A: return TagCopyFunction::MP4;
        case VLFile::FLAC: return TagCopyFunction::FLAC;
        default: return TagCopyFunction::None;
      }
    // The AAC result of an M4A input is the file "same as input" writes: it keeps the same,
    // chapters and freeform items included.
    case 6: return fileType == VLFile::M4A ? TagCopyFunction::MP4 : TagCopyFunction::None;
    default: return TagCopyFunction::None;
  }
}

void setFileItemServices(std::shared_ptr<FileItemServices> services) {
  std::lock_guard lock(servicesHolder().mutex);
  servicesHolder().services = std::move(services);
}

std::shared_ptr<FileItemServices> fileItemServices() {
  std::lock_guard lock(servicesHolder().mutex);
  return servicesHolder().services;
}

const std::vector<std::string>& VLFile::supportedFileTypes() {
  static const std::vector<std::string> types = [] {
    std::vector<std::string> t;
    for (const auto& row : kTypeTable) t.emplace_back(row.suffix);
    return t;
  }();
  return types;
}

bool VLFile::canInitWithPath(std::string_view path) {
  const std::string extension = vl::pipeline::text::lowercase(pathExtension(path));
  if (extension.empty()) return false;
  const auto& types = supportedFileTypes();
  return std::find(types.begin(), types.end(), extension) != types.end();
}

std::int64_t VLFile::typeForPath(std::string_view path) {
  const std::string lower = vl::pipeline::text::lowercase(path);
  for (const auto& row : kTypeTable)
    if (lower.ends_with(row.suffix)) return row.type;
  return Unknown;
}

std::shared_ptr<VLFile> VLFile::fileWithPath(const std::string& path, const std::string& relativePath) {
  if (!canInitWithPath(path)) return nullptr;
  auto file = std::make_shared<VLFile>();
  file->setPath(path);
  file->relativePath = relativePath;
  return file;
}

VLFile::VLFile() = default;

VLFile::~VLFile() {
  setSpectrum(nullptr);
  setResultSpectrum(nullptr);
  progressTimer_.reset();
}

void VLFile::setPath(std::string path) {
  path_ = std::move(path);
  const std::size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    folderIdentity_ = FolderIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
  else
    folderIdentity_.reset();
  updateTypeAndStatus();
}

std::string VLFile::name() const {
  const std::size_t slash = path_.rfind('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

void VLFile::updateTypeAndStatus() {
  type_ = typeForPath(path_);
  if (type_ == ProtectedM4P || type_ == ProtectedMP3)
    setStatus(DrmProtected);
  else
    setStatus(status_);
}

void VLFile::setStatus(std::int64_t status) {
  const bool alreadyProcessed = status_ == Failed && error == 1;
  const bool restoreStatus = status >= RestoredOriginal && status <= NotProcessed;
  if (!alreadyProcessed || restoreStatus) status_ = status;
  updateProgressTimer();
  changed();
}

std::string VLFile::statusString() const {
  switch (status_) {
    case ReadyToProcess: return "Ready to Process";
    case Analyzing: return "Analyzing File";
    case Adjusting: return "Adjusting File";
    case Writing: return "Writing " + outputFileExtension() + " File";
    // The result's own name, where it differs, is the tooltip's: in the column "Finished as '…'"
    // was cut short in a window of common width.
    case Finished: return "Finished";
    case Failed:
      if (error == 1) return "Already Processed";
      // The words fit the column where "Error: " and more would be cut; the tooltip has the code.
      return errorReason.empty() ? "Error: " + std::to_string(error) : errorReason;
    case DrmProtected: return "DRM protected";
    case RestoredOriginal: return "Restored Original";
    case BackupNotFound: return "Backup Not Found";
    case RestoreNotNeeded: return "Restore Not Needed";
    case NotProcessed: return "Not Processed";
    default:
      vl::log::printf(vl::log::Level::Error, "unknown status in %s", "-[VLFileItem statusString]");
      return {};
  }
}

std::string VLFile::statusToolTip() const {
  std::string tip = path_;
  if (status_ == Finished && !passedOverName.empty())
    tip += "\nFinished as '" + resultPath.substr(resultPath.find_last_of('/') + 1) + "': '" + passedOverName +
           "' beside it is not a result of Velmora: it was left as it is";
  if (status_ == Finished && processingInfo)
    if (const std::string rate = processingInfo->sampleRateDescription(); !rate.empty())
      tip += "\nSample rate " + rate + ": the nearest rate the output format has";
  if (status_ != Failed || error == 1) return tip;
  tip += "\nError " + std::to_string(error);
  if (!errorReason.empty()) tip += ": " + errorReason;
  if (!errorDetail.empty()) tip += "\n" + errorDetail;
  return tip;
}

bool VLFile::showsProgress() const { return status_ == Analyzing || status_ == Adjusting || status_ == Writing; }

double VLFile::minProgress() const {
  switch (status_) {
    case Adjusting: return 20.0;
    case Writing: return 80.0;
    default: return 0.0;
  }
}

double VLFile::maxProgress() const {
  switch (status_) {
    case Analyzing: return 20.0;
    case Adjusting: return 80.0;
    case Writing: return 100.0;
    default: return 0.0;
  }
}

double VLFile::progress() const { return std::clamp(progress_, minProgress(), maxProgress()); }

void VLFile::setProgress(double progress) {
  progress_ = std::clamp(progress, minProgress(), maxProgress());
  changed();
}

void VLFile::updateProgressTimer() {
  if (!showsProgress()) {
    progressTimer_.reset();  // stops it
    progress_ = 0.0;
    return;
  }
  if (progressTimer_) return;
  progressTimer_ = std::make_unique<vl::dispatch::MainTimer>();
  // The timer belongs to the item and stops with it; both live on the main thread.
  progressTimer_->start(std::chrono::milliseconds(100), [this] { setProgress(progress() + 1.0); });
}

void VLFile::changed() {
  if (onChange) onChange(*this);
}

void VLFile::setSpectrum(const BRVAudioSpectrum* spectrum) {
  if (spectrum == spectrum_) return;
  BRVAudioSpectrumDispose(spectrum_);
  spectrum_ = BRVAudioSpectrumCopy(spectrum);
}

void VLFile::setResultSpectrum(const BRVAudioSpectrum* spectrum) {
  if (spectrum == resultSpectrum_) return;
  BRVAudioSpectrumDispose(resultSpectrum_);
  resultSpectrum_ = BRVAudioSpectrumCopy(spectrum);
}

std::string VLFile::outputFileExtension() const {
  switch (UserDefaults::standard()->integerForKey(kOutputFileFormatKey)) {
    case 0: return "WAV";
    case 1: return "MP3";
    case 2: return "M4A";
    case 3: return "AIFF";
    // FLAC and AAC have no word of their own in the original table; these name the container.
    case 4: return "FLAC";
    case 5: return uppercase(pathExtension(path_));
    case 6: return "M4A";
    default: return {};
  }
}

std::string VLFile::inputReadPath() const {
  if (!input) return path_;
  return input->isOpen() ? input->readPath() : std::string();
}

namespace {

// The input's tags are read through its held descriptor as a file of its name's family; without
// a held input, by its path.
std::pair<std::string, std::shared_ptr<const void>> tagSourceOf(FileItemServices& services, const VLFile& file) {
  if (!file.input) return {file.path(), nullptr};
  if (!file.input->isOpen()) return {std::string(), nullptr};
  auto own = services.openOwnInput(file.input->readPath(), file.path());
  // Services that read only by path (a stand-in for the tag library) get the path.
  if (!own) return {file.path(), nullptr};
  return {*own, own};
}

}  // namespace

std::optional<VelmoraTag> VLFile::velmoraTag() const {
  const auto services = fileItemServices();
  if (!services) return std::nullopt;
  const auto [source, hold] = tagSourceOf(*services, *this);
  // An input that could not be opened safely is not read by its name instead.
  if (source.empty()) return std::nullopt;
  return services->readVelmoraTag(source);
}

namespace {

// The copy and the stamp onto `result` (only the stamp when the copy is there already); false
// (logged) when either was not saved. A result whose tags could not be written is no finished
// result: its save may have stopped part way (a full disk), and a file that lost its tags, or
// would be taken for unprocessed, never takes the result's name.
bool startsAsFlac(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4] = {};
  const bool flac = ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && std::memcmp(head, "fLaC", 4) == 0;
  ::close(fd);
  return flac;
}

bool tagResult(FileItemServices& services, const VLFile::ResultTagging& tagging, const std::string& result,
               bool stampOnly = false) {
  std::string failure;
  auto stampOwnTag = [&] {
    if (services.saveVelmoraTag(result, tagging.own, &failure)) return true;
    vl::log::printf(vl::log::Level::Error, "An error occurred attempting to save the VL tag. %s", failure.c_str());
    return false;
  };
  if (stampOnly) return stampOwnTag();
  if (tagging.function != TagCopyFunction::None) {
    std::vector<std::pair<vl::log::Level, std::string>> lines;
    bool copied = false;
    {
      vl::log::HeldLines held([&](vl::log::Level level, std::string_view line) { lines.emplace_back(level, line); });
      copied = services.copyTags(tagging.function, tagging.source, result);
    }
    if (copied) {
      for (const auto& [level, line] : lines) vl::log::printf(level, "%s", line.c_str());
      return stampOwnTag();
    }
    // The whole-tag copy needs both files' tags read whole and both of one format: a source with
    // bytes after its form or of another layout than its name says (a Wave64 file named .wav),
    // or a result of another format than the source's container (MP3 or FLAC inside MP4, MP3
    // inside WAV), is no reason to lose finished work. The result takes the values that can be
    // read, and a line says what could not be copied.
    std::string why;
    for (const auto& [level, line] : lines)
      if (level == vl::log::Level::Error && why.empty()) why = line;
    const bool readable = why.find("cannot be read whole") == std::string::npos &&
                          why.find("file not valid") == std::string::npos;
    const std::string& shown = tagging.shownSource.empty() ? tagging.source : tagging.shownSource;
    if (!readable) {
      vl::log::printf(vl::log::Level::Warning,
                      "the tags of '%s' could not be copied whole (%s); the result takes the values that can be read",
                      shown.c_str(), why.c_str());
    } else {
      for (const auto& [level, line] : lines) vl::log::printf(level, "%s", line.c_str());
      vl::log::printf(vl::log::Level::Error, "An error occurred attempting to save the copied tag (%s).",
                      tagCopyFunctionName(tagging.function));
      return false;
    }
  }
  if (tagging.function != TagCopyFunction::None) {
    // Falling back from a whole-tag copy: what can be read of the source goes with the result;
    // when even that cannot be saved into it, the result keeps its own tag alone, and says so.
    std::string copyFailure;
    bool copied = false;
    {
      vl::log::HeldLines held([](vl::log::Level, std::string_view) {});
      copied = services.copyTagValuesAndSave(tagging.source, result, tagging.own, &copyFailure);
    }
    if (copied) return true;
    // A FLAC file's tags are saved into a stand-in and put back only when sound, so a refused
    // save leaves it as it was; any other result may have been written part way, and goes.
    if (!startsAsFlac(result)) {
      vl::log::printf(vl::log::Level::Error, "An error occurred attempting to save the copied tag. %s", copyFailure.c_str());
      return false;
    }
    vl::log::printf(vl::log::Level::Warning, "the tags of '%s' were not copied (%s); the result has its own tag only",
                    (tagging.shownSource.empty() ? tagging.source : tagging.shownSource).c_str(), copyFailure.c_str());
    return stampOwnTag();
  }
  if (!services.copyTagValuesAndSave(tagging.source, result, tagging.own, &failure)) {
    vl::log::printf(vl::log::Level::Error, "An error occurred attempting to save the copied tag. %s", failure.c_str());
    return false;
  }
  return true;
}

}  // namespace

VLFile::ResultTagging VLFile::resultTagging() const {
  ResultTagging t;
  t.function = tagCopyFunctionFor(UserDefaults::standard()->integerForKey(kOutputFileFormatKey), type_);
  t.source = backupPath ? *backupPath : path_;
  // The held input is the original wherever its name has gone (into the backup folder too).
  if (input)
    if (const auto services = fileItemServices()) std::tie(t.source, t.sourceHold) = tagSourceOf(*services, *this);
  t.own = VelmoraTag{backupPath, true};
  t.shownSource = backupPath ? *backupPath : path_;
  return t;
}

std::uint32_t VLFile::flacPaddingFor(const ResultTagging& tagging, std::size_t backupNameLength) {
  const auto services = fileItemServices();
  if (!services) return 0;
  ResultTagging measured = tagging;
  // The own tag as it will be at the last save: naming a backup path of that length.
  if (backupNameLength > 0) measured.own.backupFileName = std::string(backupNameLength, 'x');
  std::vector<std::string> lines;
  std::optional<std::uint32_t> padding;
  {
    // A measure that fails says so once below; its own lines are not the file's failure.
    vl::log::HeldLines held([&](vl::log::Level, std::string_view line) { lines.emplace_back(line); });
    padding = services->flacPaddingFor([&](const std::string& bare) { return tagResult(*services, measured, bare); });
  }
  if (!padding) {
    vl::log::printf(vl::log::Level::Warning,
                    "the room the tags take in a FLAC file could not be measured; it is written without (%s)",
                    lines.empty() ? "no reason given" : lines.front().c_str());
    return 0;
  }
  return *padding;
}

std::optional<bool> VLFile::tagResultBeforePlacing(const ResultTagging& tagging, const std::string& descriptorPath,
                                                   const std::string& resultPath) {
  const auto services = fileItemServices();
  if (!services) return std::nullopt;
  const auto own = services->openOwnResult(descriptorPath, resultPath);
  if (!own) return std::nullopt;
  return tagResult(*services, tagging, *own);
}

bool VLFile::copyID3TagIfNeeded() {
  const auto services = fileItemServices();
  if (!services) {
    vl::log::printf(vl::log::Level::Error, "could not copy tags of '%s': no tag library", name().c_str());
    return false;
  }
  if (heldResult) {
    const auto own = services->openOwnResult(heldResult->descriptorPath(), heldResult->path());
    if (!own) {
      vl::log::printf(vl::log::Level::Error, "could not tag result '%s' (%s)", resultPath.c_str(),
                      "it cannot be opened");
      return false;
    }
    return tagResult(*services, resultTagging(), *own, resultTagged);
  }
  const std::uint32_t flags = services->removeFileImmutableFlagIfExists(resultPath);
  // The result is the batch's own file: it is tagged through a descriptor of it, and a link
  // standing at its name (put there by someone else) is refused rather than followed.
  bool stamped = false;
  const int fd = ::open(resultPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 && errno == ELOOP) {
    vl::log::printf(vl::log::Level::Error, "could not tag result '%s' (%s)", resultPath.c_str(),
                    "a link stands at its name");
  } else if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    vl::log::printf(vl::log::Level::Error, "could not tag result '%s' (%s)", resultPath.c_str(), "not a file");
  } else if (const auto own = fd < 0 ? nullptr
                                     : services->openOwnResult("/proc/self/fd/" + std::to_string(fd), resultPath)) {
    // A result tagged before it took its name needs only the own tag again (it now names the
    // backup of the original the result replaces).
    stamped = tagResult(*services, resultTagging(), *own, resultTagged);
  } else {
    stamped = tagResult(*services, resultTagging(), resultPath, resultTagged);
  }
  if (fd >= 0) ::close(fd);
  services->restoreFileUserFlagsIfImmutable(resultPath, flags);
  return stamped;
}

std::map<std::string, std::string> VLFile::logDictionary() const {
  return {
      {"path", path_},
      {"resultPath", resultPath},
      {"error", std::to_string(error)},
      {"status", statusString()},
      {"duration", text::number(duration)},
      {"zprocessing", formatLogDictionary(processingInfo ? processingInfo->logDictionary()
                                                         : std::map<std::string, std::string>{},
                                          1)},
  };
}

std::string VLFile::logDescription() const {
  return "File '" + vl::log::escapeControlCharacters(name()) + "' " +
         formatLogDictionary(logDictionary(), 0, {"zprocessing"});
}

std::string VLFile::description() const {
  return "<VLFile>" + formatLogDictionary({{"path", path_},
                                           {"relativePath", relativePath},
                                           {"resultPath", resultPath}});
}

}  // namespace vl::pipeline
