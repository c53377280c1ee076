/*
 * Recognises sample formats by content, reads chunk headers, converts stored integers to float and
 * packs loop information into two binary layouts. detectSampleFormat and the chunk scanners depend
 * on readChunkHeader, which answers with id 0 for anything unreadable or implausible, so callers
 * need only compare ids. The encode and decode functions come in pairs that must keep the same
 * field offsets. The smpl layout stores positions as 32-bit fields and loses some precision, while
 * the other layout keeps doubles bit for bit.
 */
#include "SampleIo.h"

#include <corvessa/samples/SampleFiles.h>

#include <fstream>

namespace corvessa {

using namespace samples;

SampleFormat detectSampleFormat(std::istream& in) {
  // Each result goes through here, so the caller gets the stream back without error flags and at
  // position 0, ready for a reader.
  const auto answer = [&in](SampleFormat f) {
    in.clear();
    in.seekg(0);
    return f;
  };
  in.clear();
  in.seekg(0);
  char magic[4] = {};
  in.read(magic, 4);
  if (!in) return answer(SampleFormat::Unknown);
  if (std::memcmp(magic, "fLaC", 4) == 0) return answer(SampleFormat::Flac);
  in.seekg(0);
  ChunkHeader h = readChunkHeader(in, false);
  if (h.id == fourCC("QRWT")) return answer(SampleFormat::Wavetable);
  if (h.id == fourCC("RIFF")) {
    char form[4] = {};
    in.read(form, 4);
    if (in && std::memcmp(form, "WAVE", 4) == 0) return answer(SampleFormat::Wav);
  }
  // The header is read again because FORM files store sizes big-endian and the size takes part in
  // the check. Size bytes 00 00 10 00 mean 4096 here, but 1048576 in little-endian order, which
  // would reject a smaller file.
  in.clear();
  in.seekg(0);
  h = readChunkHeader(in, true);
  if (h.id == fourCC("FORM")) {
    char form[4] = {};
    in.read(form, 4);
    if (in && (std::memcmp(form, "AIFF", 4) == 0 || std::memcmp(form, "AIFC", 4) == 0)) return answer(SampleFormat::Aiff);
  }
  return answer(SampleFormat::Unknown);
}

SampleFormat detectSampleFileFormat(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return SampleFormat::Unknown;
  return detectSampleFormat(in);
}

// On success the stream stands at the first data byte, and dataOffset holds that position in 32
// bits.
ChunkHeader readChunkHeader(std::istream& in, bool bigEndianSize) {
  unsigned char raw[8] = {};
  in.read(reinterpret_cast<char*>(raw), 8);
  if (!in) return {};
  const auto offset = static_cast<std::int64_t>(in.tellg());
  const std::int64_t length = streamLength(in);
  if (offset < 0 || length < offset || offset > 0xFFFFFFFFll) return {};
  ChunkHeader h{be32(raw), static_cast<std::uint32_t>(offset), bigEndianSize ? be32(raw + 4) : le32(raw + 4)};
  const std::int64_t remaining = length - offset;
  const std::int64_t size = h.size;
  // A size may exceed the remaining bytes by exactly 4 or 8. With 100 bytes left, 0 to 100, 104
  // and 108 pass, while 101 gives an empty header.
  if (size <= remaining || size == remaining + 4 || size == remaining + 8) return h;
  return {};
}

float convertSampleValue(const unsigned char* bytes, int width, bool littleEndian, bool isUnsigned) {
  // Width 0 would make the shift below 64 bits wide, which is undefined; above 8 the bytes do not
  // fit into raw.
  if (width < 1 || width > 8) return 0.0f;
  std::uint64_t raw = 0;
  for (int i = 0; i < width; ++i) {
    const unsigned char b = littleEndian ? bytes[i] : bytes[width - 1 - i];
    raw |= std::uint64_t{b} << (8 * i);
  }
  // Unsigned values are centred on half their range: for one byte, 0 gives -1, 128 gives 0 and 255
  // gives 0.9921875.
  if (isUnsigned) return static_cast<float>(raw) * std::ldexp(1.0f, -(8 * width - 1)) - 1.0f;
  // Placed at the top of its container, as the stored width's integer type would hold it.
  const auto top = static_cast<std::int64_t>(raw << (64 - 8 * width));
  // Moving the value to the top puts its sign bit in place, so one scale serves widths 1 to 4: the
  // 16-bit value 0x4000 becomes 0x40000000, which is 0.5.
  if (width <= 4) return static_cast<float>(static_cast<std::int32_t>(top >> 32)) * std::ldexp(1.0f, -31);
  return static_cast<float>(top) * std::ldexp(1.0f, -63);
}

const std::vector<std::wstring>& sampleFileExtensions() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::wstring> list{L"wav", L"wave", L"flac", L"aif", L"aiff", L"aifc"};
  return list;
}

const FileFilter& sampleFileFilter() {
  static const FileFilter filter(L"Sample Files", sampleFileExtensions());
  return filter;
}

const std::vector<FileFilter>& sampleExportFilters() {
  static const std::vector<FileFilter> filters{FileFilter(L"FLAC", {L"flac"}), FileFilter(L"WAV", {L"wav"})};
  return filters;
}

// --- loop information --------------------------------------------------------------------------

namespace {
constexpr double kTwo32 = 4294967296.0;

// Bytes beyond the end count as zero, so a truncated body decodes without reading outside it.
std::uint32_t fieldAt(std::string_view body, std::size_t offset) {
  unsigned char b[4] = {};
  for (std::size_t i = 0; i < 4 && offset + i < body.size(); ++i) b[i] = static_cast<unsigned char>(body[offset + i]);
  return le32(b);
}
}  // namespace

// Writes 36 bytes, plus 24 for a loop; decodeSmplBody reads at these fixed offsets. A root key of
// 60.5 is stored as 60 and the fraction 0x80000000.
std::string encodeSmplBody(const SampleLoopInfo& loop, float sampleRate) {
  std::string s;
  const double rootFloor = std::floor(loop.rootKey);
  putLe32(s, 0);
  putLe32(s, 0);
  putLe32(s, truncateToU32(1e9 / static_cast<double>(sampleRate)));
  putLe32(s, truncateToU32(rootFloor));
  putLe32(s, truncateToU32((loop.rootKey - rootFloor) * kTwo32));
  putLe32(s, 0);
  putLe32(s, 0);
  const bool hasLoop = loop.loopType != -1;
  putLe32(s, hasLoop ? 1 : 0);
  putLe32(s, 0);
  if (hasLoop) {
    // The fraction of the start moves onto the end, so the loop length survives.
    const double startFloor = std::floor(loop.loopStart);
    // A loop from 100.25 to 200.75 is stored as 100 to 200.5, still 100.5 long.
    const double e = loop.loopEnd - (loop.loopStart - startFloor);
    putLe32(s, 0);
    putLe32(s, static_cast<std::uint32_t>(loop.loopType));
    putLe32(s, truncateToU32(startFloor));
    putLe32(s, truncateToU32(std::trunc(e)));
    putLe32(s, truncateToU32((e - std::floor(e)) * kTwo32));
    putLe32(s, 0);
  }
  return s;
}

SampleLoopInfo decodeSmplBody(std::string_view body) {
  SampleLoopInfo loop;
  loop.source = 1;
  loop.rootKey = fieldAt(body, 12) + fieldAt(body, 16) / kTwo32;
  // Offset 28 holds the loop count. Only the first loop is read, however many there are.
  if (fieldAt(body, 28) == 0) {
    loop.loopType = -1;
    loop.loopStart = loop.loopEnd = -1.0;
  } else {
    loop.loopType = static_cast<std::int32_t>(fieldAt(body, 40));
    loop.loopStart = fieldAt(body, 44);
    loop.loopEnd = fieldAt(body, 48) + fieldAt(body, 52) / kTwo32;
  }
  return loop;
}

// Produces 44 bytes: the root key at 0, the type at 8, then four doubles from 12 on. source is not
// stored; decoding sets it to 2.
std::string encodeLoopInfoBody(const SampleLoopInfo& loop) {
  std::string s;
  putLe64(s, std::bit_cast<std::uint64_t>(loop.rootKey));
  putLe32(s, static_cast<std::uint32_t>(loop.loopType));
  putLe64(s, std::bit_cast<std::uint64_t>(loop.loopStart));
  putLe64(s, std::bit_cast<std::uint64_t>(loop.loopEnd));
  putLe64(s, std::bit_cast<std::uint64_t>(loop.extraA));
  putLe64(s, std::bit_cast<std::uint64_t>(loop.extraB));
  return s;
}

SampleLoopInfo decodeLoopInfoBody(std::string_view body) {
  SampleLoopInfo loop;
  loop.source = 2;
  std::size_t at = 0;
  // A field that does not fit completely keeps its default, and the offset advances regardless. A
  // 20-byte body thus supplies root key, type and loop start only.
  const auto f64 = [&](double& field) {
    if (at + 8 <= body.size()) {
      std::uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(body[at + static_cast<std::size_t>(i)]);
      field = std::bit_cast<double>(v);
    }
    at += 8;
  };
  f64(loop.rootKey);
  if (at + 4 <= body.size()) loop.loopType = static_cast<std::int32_t>(fieldAt(body, at));
  at += 4;
  f64(loop.loopStart);
  f64(loop.loopEnd);
  f64(loop.extraA);
  f64(loop.extraB);
  return loop;
}

}  // namespace corvessa
