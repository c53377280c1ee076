#pragma once

#include <corvessa/runtime/Tasks.h>
#include <corvessa/samples/SampleFiles.h>

#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The one way a sample file becomes a SampleData with its metadata: a task that reads a file,
// bytes in memory or a stream it owns, on a queue's worker or synchronously on its caller's
// thread. The results stay in the task for the caller to take once the state is Done.
namespace corvessa {

class SampleLoaderTask : public Task {
 public:
  explicit SampleLoaderTask(const std::filesystem::path& path);
  explicit SampleLoaderTask(std::string fileBytes);
  explicit SampleLoaderTask(std::unique_ptr<std::istream> stream);

  int run() override;
  // The decode step of run: detects the format and fills the result fields; Done or Failed.
  int decodeSample(std::istream& in);

  const SampleLoopInfo& loopInfo() const { return loop; }
  struct WavetableLayout {
    std::int32_t frameSize = 0;  // 0: the file holds no wavetable
    std::int32_t interpolation = 0;  // 0 none, 1 linear crossfades, 2 spectral morphing
  };
  // From the first "clm " marker chunk, else 2048 for a mono file of exactly 256 x 2048 frames.
  WavetableLayout wavetableFrameSize() const;

  std::string path;  // UTF-8
  std::string data;
  std::unique_ptr<std::istream> stream;
  SampleData sample;
  std::vector<SampleChunk> chunks;
  SampleLoopInfo loop;
  std::wstring artist;
  SampleFileInfo info;
};

// The first chunk with that id, or null.
const SampleChunk* findSampleChunk(const std::vector<SampleChunk>& chunks, std::uint32_t id);

// The artist of a WAV, FLAC or AIFF file from a header-only read; empty when there is none or the
// file cannot be read. The sample browser describes its files with it.
std::wstring readSampleArtist(std::istream& in);

}  // namespace corvessa
