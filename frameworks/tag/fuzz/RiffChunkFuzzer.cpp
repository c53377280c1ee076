// The WAV own-tag chunk reader and writer walk the RIFF chunks of outside files. For any input
// the reader must not fail, and the writer must either leave the file byte-identical (and say
// so) or produce a file whose RIFF size is right and whose own tag reads back.
#include <brvtag/TagWAV.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const std::string& scratchFile() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/brvtag-fuzz-XXXXXX";
    check(::mkdtemp(templ.data()) != nullptr);
    static std::string folder = templ;
    std::atexit([] {
      ::unlink((folder + "/input.wav").c_str());
      ::rmdir(folder.c_str());
    });
    return templ + "/input.wav";
  }();
  return path;
}

std::vector<std::uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratchFile();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  (void)BRVTagWAV::readVLTag(path);
  const BRVTagVelmora tag("/backup/fuzz.wav", true);
  const auto error = BRVTagWAV::writeVLTag(tag, path);
  const auto after = readAll(path);
  if (error) {
    check(after.size() == size && (size == 0 || std::memcmp(after.data(), data, size) == 0));
  } else {
    check(after.size() >= 8);
    const std::uint32_t riffSize = std::uint32_t(after[4]) | (std::uint32_t(after[5]) << 8) |
                                   (std::uint32_t(after[6]) << 16) | (std::uint32_t(after[7]) << 24);
    check(riffSize == after.size() - 8);
    check(BRVTagWAV::readVLTag(path) == tag);
  }
  return 0;
}
