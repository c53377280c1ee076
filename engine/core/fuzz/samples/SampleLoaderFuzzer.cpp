// Any bytes through format detection, every reader (full and header-only) and the loader task.
#include <corvessa/samples/SampleLoaderTask.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

// Every reader gets a fresh stream over the whole input, so bytes one of them consumes are still
// there for the next; results and error texts are ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (bool headerOnly : {true, false}) {
    std::wstring error;
    std::istringstream a(bytes);
    corvessa::readWavFile(a, error, headerOnly);
    std::istringstream b(bytes);
    corvessa::readAiffFile(b, error, headerOnly);
    std::istringstream c(bytes);
    corvessa::readFlacFile(c, error, headerOnly);
  }
  std::wstring error;
  std::istringstream d(bytes);
  corvessa::readWavetableFile(d, error);
  std::istringstream e(bytes);
  corvessa::readSampleArtist(e);
  corvessa::SampleLoaderTask task(bytes);
  task.runSynchronously();
  // Asked for whether or not the run loaded anything, so failed loads reach this getter too.
  task.wavetableFrameSize();
  return 0;
}
