// Every save first walks the file's chunks, boxes, metadata blocks and ID3 frames against its
// size. For any bytes, as any of the five families: a save either fails and leaves the file
// byte-identical with nothing else in its folder, or succeeds and the file opens again with the
// own tag it was given. Nothing it writes grows past a few times the input's size (a table that
// declares millions of entries must be refused before TagLib rewrites them one by one). A FLAC
// input with the first byte's top bit set is saved as a result still under its hidden name (an
// own file, written directly, which its writer drops after a failure): saved, it opens again with
// its own tag, and nothing else is left either way.
#include <brvtag/CustomProperty.h>
#include <brvtag/OwnFile.h>
#include <brvtag/Tag.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "brvtag-save-fuzz-XXXXXX").string();
    check(::mkdtemp(templ.data()) != nullptr);
    static std::filesystem::path kept;
    kept = templ;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(kept, ignored);
    });
    return kept;
  }();
  return folder;
}

std::vector<std::uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t entries(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// The largest file the save may write while it runs; a write past it ends the run.
class WriteCeiling {
 public:
  explicit WriteCeiling(rlim_t bytes) {
    static const bool handled = [] {
      struct sigaction sa {};
      sa.sa_handler = [](int) { std::abort(); };
      return ::sigaction(SIGXFSZ, &sa, nullptr) == 0;
    }();
    check(handled);
    // The limit binds every file the process writes, the fuzzer's log on a redirected stderr too:
    // once a long run's log passed the ceiling, the next log line ended the run as a crash.
    struct stat log {};
    if (::fstat(STDERR_FILENO, &log) == 0 && S_ISREG(log.st_mode))
      bytes = std::max(bytes, rlim_t(log.st_size) + (rlim_t(1) << 20));
    ::getrlimit(RLIMIT_FSIZE, &old_);
    const rlimit ceiling{std::min(bytes, old_.rlim_cur), old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &ceiling);
  }
  ~WriteCeiling() { ::setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* const kTypes[] = {"mp3", "m4a", "wav", "aiff", "flac"};
  const std::string path = (scratchFolder() / (std::string("input.") + kTypes[data[0] % 5])).string();
  const std::vector<std::uint8_t> bytes(data + 1, data + size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  const BRVTagVelmora own("/fuzz/backup", true);
  bool saved = false;
  const bool asOwnFile = data[0] % 5 == 4 && (data[0] & 0x80) != 0;
  const int fd = asOwnFile ? ::open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
  {
    const BRVOwnFile ownFile(fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : std::string(), "flac",
                             (scratchFolder() / "result.flac").string());
    check(!asOwnFile || ownFile.isOpen());
    if (auto tag = BRVTag::tagAtPath(asOwnFile ? ownFile.path() : path)) {
      tag->setBrvVelmora(own);
      const WriteCeiling ceiling(rlim_t(4 * size + (1 << 20)));
      saved = tag->save();
    }
  }
  if (fd >= 0) ::close(fd);
  check(entries(scratchFolder()) == 1);
  if (saved) {
    auto again = BRVTag::tagAtPath(path, true);
    check(again && again->brvVelmora() == own);
  } else if (!asOwnFile) {
    check(readAll(path) == bytes);
  }
  std::filesystem::remove(path);
  return 0;
}
