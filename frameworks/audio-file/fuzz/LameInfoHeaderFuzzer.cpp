// Arbitrary bytes as an MP3 file: load its information header, then rewrite it.
#include <BRVAudio/BRVLameInfoHeader.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // In the temporary folder the run was given ($TMPDIR), as every other program's.
  static const std::string kTemplate = (std::filesystem::temp_directory_path() / "vl-lame-fuzz-XXXXXX").string();
  std::string name = kTemplate;
  char* const path = name.data();
  const int fd = ::mkstemp(path);
  if (fd < 0) return 0;
  const bool ok = ::write(fd, data, size) == ssize_t(size);
  ::close(fd);
  if (ok) {
    FindMp3Data(data, size);
    const BRVLameInfoHeader r = BRVLameInfoHeaderLoad(path);
    const std::uint8_t flags = size ? data[0] : 0;
    BRVLameInfoHeaderUpdate(path, flags & 1, flags & 2, "Fuzz", r.lameInfoLatency + (flags & 4 ? 5000 : 0),
                            flags & 8 ? -1 : 100, flags & 16, flags & 32, flags & 64, flags & 128);
    BRVLameInfoHeaderLoad(path);
  }
  ::unlink(path);
  return 0;
}
