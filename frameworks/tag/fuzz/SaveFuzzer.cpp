// Every save first walks the file's chunks, boxes, metadata blocks and ID3 frames against its
// size. For any bytes, as any of the five families: a save either fails and leaves the file
// byte-identical with nothing else in its folder, or succeeds and the file opens again with the
// own tag it was given.
#include <brvtag/CustomProperty.h>
#include <brvtag/Tag.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
  if (auto tag = BRVTag::tagAtPath(path)) {
    tag->setBrvVelmora(own);
    saved = tag->save();
  }
  check(entries(scratchFolder()) == 1);
  if (saved) {
    auto again = BRVTag::tagAtPath(path, true);
    check(again && again->brvVelmora() == own);
  } else {
    check(readAll(path) == bytes);
  }
  std::filesystem::remove(path);
  return 0;
}
