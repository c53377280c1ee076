// Settings and MIDI binding files are the user's files: any bytes in them must give defaults or
// skipped members, never a crash, a throw out of a getter or a failed plug-in creation.
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Files.h>
#include <corvessa/runtime/Services.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {
// A data folder of our own, set before the engine first asks for it.
const std::filesystem::path& dataHome() {
  static const std::filesystem::path home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvessa-fuzz-XXXXXX").string();
    const char* dir = ::mkdtemp(pattern.data());
    ::setenv("XDG_DATA_HOME", dir, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::getenv("XDG_DATA_HOME"), ec);
    });
    return std::filesystem::path(dir);
  }();
  return home;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dataHome();
  const auto folder = corvessa::getDataFolder().dataFolder;
  std::filesystem::create_directories(folder);
  {
    std::ofstream out(folder / "qfuz.midi.conf", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  corvessa::MidiBindings bindings(L"qfuz.midi");
  for (int c = -1; c <= 130; ++c) bindings.getParameterForController(c);
  corvessa::SettingsFile settings(L"qfuz.midi");
  settings.getString(L"bindings", L"");
  settings.getInt(L"a.b", 0);
  settings.getFloat(L"bindings.1", 0.0f);
  settings.getChild(L"bindings", {});
  return 0;
}
