// Queue files as the analytics and feedback senders read them back.
#include <brvtoolkit/Foundation.h>
#include <brvtoolkit/QueueFile.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A folder of our own (mkdtemp), never a guessable name in the shared temporary folder, made in
// the temporary folder the run was given and removed when the program ends: the replay test
// runs on every test run.
class QueueFuzzFolder {
 public:
  QueueFuzzFolder() {
    std::string folder = (std::filesystem::temp_directory_path() / "brv-queue-fuzz-XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
    folder_ = folder;
  }
  ~QueueFuzzFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  QueueFuzzFolder(const QueueFuzzFolder&) = delete;
  QueueFuzzFolder& operator=(const QueueFuzzFolder&) = delete;
  const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const QueueFuzzFolder folder;
  static const std::string path = (folder.path() / "queue.plist").string();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  for (const auto& record : brv::readQueueFile(path)) {
    if (const auto* parameters = record.find("parameters"); parameters && parameters->data()) (void)parameters->data()->size();
    if (const auto* date = record.find("date"); date && date->date()) (void)brv::dateWithUTCDateString(date->date()->iso8601);
    if (const auto* item = record.data()) (void)item->size();
  }
  std::remove(path.c_str());
  return 0;
}
