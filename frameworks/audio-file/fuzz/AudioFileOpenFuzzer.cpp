// Arbitrary bytes as an audio file: the first byte picks the name's extension (and with it the
// backend), the rest is the file. Open, describe, read, seek, read again.
#include <BRVAudio/BRVAudioFile.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* const kExtensions[] = {".wav", ".aiff", ".caf", ".mp3", ".m4a", ".flac", ".aac", ".aif"};
  const std::string ext = kExtensions[data[0] % 8];
  // In the temporary folder the run was given ($TMPDIR), as every other program's.
  static const std::string kTemplate = (std::filesystem::temp_directory_path() / "vl-open-fuzz-XXXXXX").string();
  std::string dirTemplate = kTemplate;
  if (!::mkdtemp(dirTemplate.data())) return 0;
  const std::string path = dirTemplate + "/f" + ext;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    BRVAudioFile* h = nullptr;
    if (BRVAudioFileOpen(&h, path.c_str()) == 0) {
      AudioStreamBasicDescription d{};
      SInt64 length = 0;
      BRVAudioFileGetFileStreamFormat(h, &d);
      BRVAudioFileGetLengthFrames(h, &length);
      // The file's own rate, or half of it through the resampler. A fixed rate would make almost
      // every mutated header an odd ratio, whose filter bank costs the resampler library far more
      // than the whole parse.
      const double fileRate = d.mSampleRate >= 1 && d.mSampleRate <= 1e6 ? d.mSampleRate : 44100;
      const AudioStreamBasicDescription client = makeFloatFormat(data[0] & 8 ? fileRate : fileRate / 2, data[0] & 16 ? 1 : 2);
      BRVAudioFileSetReadStreamFormat(h, &client);
      std::vector<float> buf(2 * 256);
      AudioBufferList list;
      for (int pass = 0; pass < 2; ++pass) {
        // A few short reads cross packet and block boundaries; more only repeat them.
        for (int i = 0; i < 8; ++i) {
          list.mNumberBuffers = 1;
          list.mBuffers[0] = {client.mChannelsPerFrame, UInt32(buf.size() * 4), buf.data()};
          UInt32 frames = 256;
          if (BRVAudioFileRead(h, &frames, &list) != 0 || frames == 0) break;
        }
        BRVAudioFileSeek(h, length / 2);
      }
    }
    BRVAudioFileDispose(h);
  }
  ::unlink(path.c_str());
  ::rmdir(dirTemplate.c_str());
  return 0;
}
