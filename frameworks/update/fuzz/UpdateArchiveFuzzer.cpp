// Update archives as the updater unpacks them once their signature checked: each input is staged
// beside an installed application in a private folder, then discarded. Whatever the input, the
// unpacking must not crash, and afterwards the folders must hold exactly what they held before:
// no staging folder left beside the application, nothing written into it or anywhere else in the
// sandbox (where a name with "..", an absolute name or a link would land).
#include "ScratchFolder.h"

#include <brvupdate/UpdateArchive.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Sandbox {
  vl::test::ScratchFolder root{"update-archive-fuzz"};
  fs::path application;
  std::set<std::string> before;

  Sandbox() {
    if (!root.made()) std::abort();
    application = root.path() / "apps" / "Velmora.app";
    fs::create_directories(application / "Contents");
    fs::create_directories(root.path() / "outside");
    std::ofstream(application / "Contents" / "Info.plist") << "installed";
    before = everything();
  }

  // Every path below the sandbox, links not followed.
  std::set<std::string> everything() const {
    std::set<std::string> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root.path(), ec), end; !ec && it != end; it.increment(ec))
      paths.insert(it->path().lexically_relative(root.path()).string());
    return paths;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sandbox sandbox;
  std::string error;
  if (const auto staged = brv::stageUpdate(std::span<const std::uint8_t>(data, size), sandbox.application.string(), &error)) {
    if (fs::path(staged->stagingFolder).parent_path() != sandbox.application.parent_path()) std::abort();
    brv::discardStagedUpdate(*staged);
  } else if (error.empty()) {
    std::abort();  // a refusal always says why
  }
  if (sandbox.everything() != sandbox.before) {
    for (const auto& p : sandbox.everything())
      if (!sandbox.before.count(p)) std::fprintf(stderr, "left behind: %s\n", p.c_str());
    std::abort();
  }
  return 0;
}
