/*
 * Sets up a private data folder for the test process and supplies a German locale and a file
 * reader. The folder is made during static initialization, and the locale is built inside it when
 * the system has none.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>
#include <unistd.h>

namespace corvessa::test {

namespace {
std::filesystem::path makeDataHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvessa-test-XXXXXX").string();
  const char* dir = ::mkdtemp(pattern.data());
  ::setenv("XDG_DATA_HOME", dir, 1);
  // A captureless handler has to read the path back from the environment, so the variable must
  // keep its value until exit. The error_code overload keeps a failed removal from throwing there.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(std::getenv("XDG_DATA_HOME"), ec);
  });
  return dir;
}
const std::filesystem::path& home = dataHome();
}  // namespace

const std::filesystem::path& dataHome() {
  static const std::filesystem::path path = makeDataHome();
  return path;
}

std::string germanLocale() {
  static const std::string name = []() -> std::string {
    for (const char* n : {"de_DE.UTF-8", "de_DE.utf8"}) {
      try {
        std::locale l(n);
        return n;
      } catch (...) {
      }
    }
    // Build one into a folder of our own; glibc finds it through LOCPATH.
    const auto dir = dataHome() / "locales";
    std::filesystem::create_directories(dir);
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // localedef can return nonzero for mere warnings, so an existing output folder also counts as
    // success.
    if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8")) return {};
    ::setenv("LOCPATH", dir.c_str(), 1);
    try {
      std::locale l("de_DE.UTF-8");
      return "de_DE.UTF-8";
    } catch (...) {
      return {};
    }
  }();
  return name;
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace corvessa::test
