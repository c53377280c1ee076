/*
 * Turns a path, a block of bytes or an open stream into decoded sample data, and answers questions
 * about the result. run picks the source, and decodeSample detects the format, calls the matching
 * reader and stores the outcome in the task's fields. Those fields are written only after the
 * reader has left its error text empty. wavetableFrameSize works on the stored chunks and info, so
 * it is meaningful only after a successful run.
 */
#include <corvessa/runtime/Text.h>
#include <corvessa/samples/SampleLoaderTask.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace corvessa {

SampleLoaderTask::SampleLoaderTask(const std::filesystem::path& p) : path(p.string()) {}
SampleLoaderTask::SampleLoaderTask(std::string fileBytes) : data(std::move(fileBytes)) {}
SampleLoaderTask::SampleLoaderTask(std::unique_ptr<std::istream> s) : stream(std::move(s)) {}

int SampleLoaderTask::run() {
  try {
    // Sources are tried in a fixed order. An empty path or an empty byte string counts as absent
    // and falls through to the next.
    if (!path.empty()) {
      std::ifstream in(path, std::ios::binary);
      return decodeSample(in);
    }
    if (!data.empty()) {
      std::istringstream in(data, std::ios::binary);
      return decodeSample(in);
    }
    if (stream) return decodeSample(*stream);
    setErrorMessage(L"No data available-");
    return Failed;
  } catch (const std::ios_base::failure&) {
    // Read before the message is built, because later library calls may change errno.
    const int code = errno;  // the system's reason for the failed stream operation
    setErrorMessage(L"Error reading file '" + fromUtf8(path) + L"': [" + std::to_wstring(code) + L"] " +
                    fromUtf8(std::strerror(code)) + L".");
    sample = SampleData();
    chunks.clear();
    loop = SampleLoopInfo();
    artist.clear();
    info = SampleFileInfo();
    return Failed;
  }
}

int SampleLoaderTask::decodeSample(std::istream& in) {
  std::wstring error;
  const SampleFormat format = detectSampleFormat(in);
  DecodedSampleFile file;
  switch (format) {
    case SampleFormat::Wav: file = readWavFile(in, error, false); break;
    case SampleFormat::Flac: file = readFlacFile(in, error, false); break;
    case SampleFormat::Aiff: file = readAiffFile(in, error, false); break;
    case SampleFormat::Wavetable: file.sample = readWavetableFile(in, error); break;
    case SampleFormat::Unknown:
      setErrorMessage(L"Unrecognized sample format.");
      return Failed;
  }
  if (!error.empty()) {
    setErrorMessage(error);
    return Failed;
  }
  sample = std::move(file.sample);
  // A wavetable file supplies samples alone, so the other fields are left as they are.
  if (format != SampleFormat::Wavetable) {
    chunks = std::move(file.chunks);
    loop = file.loop;
    artist = std::move(file.artist);
    info = file.info;
  }
  return Done;
}

// Returns the first match or null. The pointer refers into the given vector and is valid only
// while that is unchanged.
const SampleChunk* findSampleChunk(const std::vector<SampleChunk>& chunks, std::uint32_t id) {
  for (const SampleChunk& c : chunks)
    if (static_cast<std::uint32_t>(c.id) == id) return &c;
  return nullptr;
}

SampleLoaderTask::WavetableLayout SampleLoaderTask::wavetableFrameSize() const {
  if (const SampleChunk* marker = findSampleChunk(chunks, fourCC("clm ")); marker != nullptr && marker->data.starts_with("<!>")) {
    // Like a C string-to-integer conversion: spaces, a sign, digits (saturating, never overflowing).
    const std::string& t = marker->data;
    std::size_t i = 3;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    long long value = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) value = std::min<long long>(value * 10 + (t[i] - '0'), 1ll << 40);
    if (negative) value = -value;
    if (value >= 1) {
      // The mode is taken from fixed index 8, where it falls after a four-digit size and a space:
      // "<!>2048 1" gives frame size 2048 and interpolation 1.
      const char mode = t.size() > 8 ? t[8] : '\0';
      const std::int32_t interpolation = mode == '1' ? 1 : (mode == '2' || mode == '3' || mode == '4') ? 2 : 0;
      return {static_cast<std::int32_t>(std::min<long long>(value, 0x7FFFFFFF)), interpolation};
    }
  }
  // Without a usable marker, a mono file of exactly 524288 frames is taken as 256 tables of 2048;
  // anything else gives 0.
  if (info.frames == 524288 && info.channels == 1) return {2048, 0};
  return {0, 0};
}

std::wstring readSampleArtist(std::istream& in) {
  std::wstring error;
  DecodedSampleFile file;
  switch (detectSampleFormat(in)) {
    case SampleFormat::Wav: file = readWavFile(in, error, true); break;
    case SampleFormat::Flac: file = readFlacFile(in, error, true); break;
    case SampleFormat::Aiff: file = readAiffFile(in, error, true); break;
    // Wavetable files carry no artist, so they end here like unknown formats.
    default: return {};
  }
  return error.empty() ? file.artist : std::wstring();
}

}  // namespace corvessa
