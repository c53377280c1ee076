/*
 * Opens and decodes wavetable streams, maps stored resource paths to factory files, and builds the
 * LFO table for a loaded reference.
 */
#include <corvessa/modulation/LfoTableLoading.h>
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Text.h>

#include <fstream>

namespace corvessa {

namespace referenceloaderdetail {

// The error_code overload keeps a failed file check from throwing; the returned pointer is never
// null.
std::unique_ptr<std::istream> openRegularFile(const std::filesystem::path& path) {
  auto stream = std::make_unique<std::ifstream>();
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) stream->open(path, std::ios::binary);
  return stream;  // unopened when the path is not a regular file: decoding reports it
}

}  // namespace referenceloaderdetail

namespace modulatorcontrollerdetail {

boost::shared_ptr<WavetableData> decodeWavetable(std::unique_ptr<std::istream> stream) {
  if (!stream) {
    logWarningText("Stream is nullptr");
    return {};
  }
  auto table = boost::make_shared<WavetableData>();
  std::wstring error;
  // An empty error string is the only sign of success, so it must start empty.
  loadWavetableFromSample(*table, error, std::move(stream));
  if (!error.empty()) {
    logWarningTextAndString(L"Error loading wavetable: ", error);
    return {};
  }
  return table;
}

std::filesystem::path factoryWavetablePath(const ResourcePath& components) {
  if (components.empty()) return {};
  // Stored paths are outside input: every component must stay one name inside the folder.
  for (std::size_t i = 1; i < components.size(); ++i) {
    const std::wstring& c = components[i];
    // The explicit length 3 makes the zero character part of the forbidden set.
    if (c.empty() || c == L"." || c == L".." || c.find_first_of(std::wstring(L"/\\\0", 3)) != std::wstring::npos) return {};
  }
  ResourcePath copy = components;
  copy.front() = L"factory_wavetables";
  return getDataFolder().dataFolder / "dependencies" / toUtf8(joinResourcePath(copy));
}

}  // namespace modulatorcontrollerdetail

boost::shared_ptr<const LfoTableMipMaps> buildLfoTableFor(const WavetableReference& reference) {
  const auto table = reference.data();
  if (!table) return {};
  // release() passes ownership from the std pointer to the boost one.
  return boost::shared_ptr<const LfoTableMipMaps>(makeLfoTable(table->samples()).release());
}

}  // namespace corvessa
