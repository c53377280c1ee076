// Queue files as the analytics and feedback senders read them back.
#include "ScratchFolder.h"

#include <brvtoolkit/Foundation.h>
#include <brvtoolkit/QueueFile.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A folder of our own, removed when the program ends: the replay runs on every test run.
  static const vl::test::ScratchFolder folder("brv-queue-fuzz");
  if (!folder.made()) std::abort();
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
