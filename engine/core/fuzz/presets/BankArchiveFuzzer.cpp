// Opens arbitrary bytes as a bank archive and reads every member: the index may be refused, but
// nothing may read outside the name table or a member's range, and no declared count or size
// may be allocated before it is checked against the file.
#include <corvessa/presets/BankArchive.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// One private folder in the temporary folder for the whole run, removed with its file at exit.
const std::string& scratchPath() {
  static const std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "corvessa-bank-fuzz-XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
    static std::string kept;
    kept = folder;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(kept, ignored);
    });
    return folder + "/input.bank";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratchPath();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  try {
    corvessa::BankArchive archive(path);
    char buffer[512];
    for (std::size_t i = 0; i < archive.entryCount() && i < 64; ++i) {
      (void)archive.entryName(i);
      if (auto in = archive.openEntry(i)) {
        while (in->read(buffer, sizeof buffer) || in->gcount() > 0) {
        }
        in->clear();
        in->seekg(-3, std::ios::end);
        in->get();
      }
    }
    (void)archive.findEntry("index.json");
  } catch (const std::runtime_error&) {
  }
  return 0;
}
