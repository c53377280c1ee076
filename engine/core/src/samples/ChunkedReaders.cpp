/*
 * Reads WAV and AIFF files from a seekable stream into sample information, loop, artist,
 * unrecognised chunks and, unless headerOnly is set, float samples. Each reader checks the
 * container header, walks the chunks while noting where the sound data lies, and decodes that data
 * last, so the order of format and sound chunks does not matter. Both take the artist from an
 * embedded ID3 tag. Failures set the error text and return an empty result, without the parts
 * gathered so far.
 */
#include "SampleIo.h"

#include <corvessa/runtime/Text.h>

#include <array>
#include <optional>

// RIFF WAVE and AIFF/AIFF-C: both walk their chunks first and decode afterwards, and both keep
// the chunks they do not interpret so that a writer can put them back.
namespace corvessa {

using namespace samples;

namespace {

DecodedSampleFile fail(std::wstring& error, const wchar_t* message) {
  error = message;
  return {};
}

DecodedSampleFile fail(std::wstring& error, std::wstring message) {
  error = std::move(message);
  return {};
}

// Size fields in ID3 use seven bits per byte, with the top bit ignored: 00 00 02 01 means 2 * 128
// + 1 = 257.
std::uint32_t synchsafe(const unsigned char* p) {
  return std::uint32_t(p[0] & 0x7F) << 21 | std::uint32_t(p[1] & 0x7F) << 14 | std::uint32_t(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

// Remembers where a chunk's body starts and how long it is, so that the walk can go on and the
// body be read later.
struct ChunkRef {
  std::uint32_t id, offset, size;
};

}  // namespace

// --- ID3 ---------------------------------------------------------------------------------------

std::wstring readId3Text(std::istream& in, std::uint32_t size) {
  std::uint32_t consumed = 0;
  // Every byte goes through this helper, so consumed also includes the encoding byte and the byte
  // order mark, both of which belong to the frame's size.
  const auto byte = [&](int& b) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) return false;
    ++consumed;
    b = c;
    return true;
  };
  // A missing encoding byte leaves -1, which no case matches, so the result is empty.
  int encoding = -1;
  if (!byte(encoding)) encoding = -1;
  std::wstring text;
  switch (encoding) {
    case 0: {
      int b = 0;
      while (consumed < size && byte(b) && b != 0) text.push_back(static_cast<wchar_t>(b));
      return text;
    }
    case 3: {
      std::string utf8;
      int b = 0;
      while (consumed < size && byte(b) && b != 0) utf8.push_back(static_cast<char>(b));
      return fromUtf8(utf8);
    }
    case 1:
    case 2: {
      bool little = false;
      // Encoding 1 begins with a byte order mark, and FF FE means little-endian. Encoding 2 has no
      // mark and is big-endian.
      if (encoding == 1) {
        int a = 0, b = 0;
        if (!byte(a) || !byte(b)) return text;
        little = a == 0xFF && b == 0xFE;
      }
      int a = 0, b = 0;
      while (consumed < size && byte(a) && byte(b)) {
        const int unit = little ? (b << 8 | a) : (a << 8 | b);
        if (unit == 0) break;
        text.push_back(static_cast<wchar_t>(unit));  // surrogate pairs stay as they are
      }
      return text;
    }
    default: return {};
  }
}

// Expects the stream at the start of an ID3v2 tag. It may leave the stream at any position and in
// a failed state, so callers have to clear it and seek for themselves.
std::wstring readId3Artist(std::istream& in) {
  unsigned char header[10] = {};
  in.read(reinterpret_cast<char*>(header), 10);
  if (!in || std::memcmp(header, "ID3", 3) != 0) return {};
  const int major = header[3];
  // Tags of major version 5 or later, and those with the unsynchronisation flag, are not
  // interpreted.
  if (major >= 5 || (header[5] & 0x80) != 0) return {};
  const std::uint32_t tagSize = synchsafe(header + 6);
  const std::int64_t framesStart = in.tellg();
  if (framesStart < 0) return {};
  if (major == 4 && (header[5] & 0x40) != 0) {
    unsigned char ext[4] = {};
    in.read(reinterpret_cast<char*>(ext), 4);
    // In version 2.4 the size of the extended header includes its own four bytes, so the skip is
    // measured from framesStart and not from the current position.
    in.seekg(framesStart + synchsafe(ext));
  }
  std::wstring artist;
  while (in.good()) {
    const std::int64_t here = in.tellg();
    // tagSize does not include the ten header bytes, which is why the distance is taken from
    // framesStart.
    if (here < 0 || here - framesStart >= tagSize) break;
    unsigned char id[4] = {'#', '#', '#', '#'};
    unsigned char sizeBytes[4] = {};
    const int idLength = major == 2 ? 3 : 4;
    in.read(reinterpret_cast<char*>(id), idLength);
    // Version 2.2 has three-letter frame names. Filling up with '#' lets one four-byte comparison
    // handle them, as "TP1#" below.
    if (major == 2) id[3] = '#';
    std::uint32_t frameSize = 0;
    if (major == 3 || major == 4) {
      in.read(reinterpret_cast<char*>(sizeBytes), 4);
      // Version 2.3 stores a plain 32-bit size, 2.4 one with seven bits per byte. The bytes 00 00
      // 01 00 mean 256 in the first and 128 in the second.
      frameSize = major == 3 ? be32(sizeBytes) : synchsafe(sizeBytes);
    } else {
      in.read(reinterpret_cast<char*>(sizeBytes), 3);
      frameSize = std::uint32_t(sizeBytes[0]) << 16 | sizeBytes[1] << 8 | sizeBytes[2];
    }
    // Skips the two flag bytes that follow the size from version 2.3 on.
    if (major > 2) in.ignore(2);
    if (!in) break;
    if (id[0] == 0 && id[1] == 0 && id[2] == 0 && (idLength == 3 || id[3] == 0)) break;  // padding
    const std::int64_t payload = in.tellg();
    if (std::memcmp(id, "TPE1", 4) == 0 || std::memcmp(id, "TP1#", 4) == 0) {
      artist = readId3Text(in, frameSize);
      // The text may have run into the end of the stream; without clearing, the seek to the next
      // frame would fail.
      in.clear();
    }
    // Seeking from payload makes the next position independent of how much readId3Text() consumed.
    // The loop goes on after a match, so a later artist frame replaces an earlier one.
    in.seekg(payload + frameSize);
  }
  return artist;
}

// --- WAV ---------------------------------------------------------------------------------------

DecodedSampleFile readWavFile(std::istream& in, std::wstring& error, bool headerOnly) {
  in.clear();
  in.seekg(0);
  if (readChunkHeader(in, false).id != fourCC("RIFF")) return fail(error, L"File does not seem to be a valid WAV file.");
  char form[4] = {};
  in.read(form, 4);
  if (!in || std::memcmp(form, "WAVE", 4) != 0) return fail(error, L"WAV file is not in a supported format.");
  const std::int64_t length = streamLength(in);

  // Bodies are read after the walk. If fmt or data occurs more than once, the last one counts.
  std::optional<ChunkRef> fmt, data;
  std::vector<ChunkRef> listed;
  while (in.good()) {
    const std::int64_t here = in.tellg();
    // Fewer than eight bytes cannot hold a chunk header, so trailing bytes end the walk without an
    // error.
    if (here < 0 || length - here < 8) break;
    const ChunkHeader h = readChunkHeader(in, false);
    if (h.id == 0) break;
    if (h.id == fourCC("fmt ")) fmt = ChunkRef{h.id, h.dataOffset, h.size};
    else if (h.id == fourCC("data")) data = ChunkRef{h.id, h.dataOffset, h.size};
    else listed.push_back({h.id, h.dataOffset, h.size});
    // Chunks start at even distances: after a body of 5 bytes the next header follows at 6,
    // although the stored size says 5.
    seekWithin(in, std::int64_t{h.dataOffset} + h.size + (h.size & 1), length);
  }
  if (!fmt) return fail(error, L"Could not find format chunk in WAV file.");
  if (!data) return fail(error, L"Could not find data chunk in WAV file.");

  DecodedSampleFile file;
  for (const ChunkRef& c : listed) {
    // The previous chunk may have hit the end of the stream, and a failed state would block this
    // seek.
    in.clear();
    in.seekg(c.offset);
    if (c.id == fourCC("smpl")) {
      // A smpl loop is taken just while none is set, whereas a qRnS loop replaces what is there.
      // With both present, qRnS therefore prevails.
      if (file.loop.source == 0) file.loop = decodeSmplBody(readBytes(in, c.size));
    } else if (c.id == fourCC("qRnS")) {
      file.loop = decodeLoopInfoBody(readBytes(in, c.size));
    } else if (c.id == fourCC("ID3 ")) {
      file.artist = readId3Artist(in);
    } else {
      file.chunks.push_back({static_cast<std::int32_t>(c.id), readBytes(in, c.size)});
    }
  }

  in.clear();
  in.seekg(fmt->offset);
  // A plain 16-byte format chunk leaves the last two bytes zero, so extension is 0 and the
  // extensible branch is not entered.
  unsigned char block[18] = {};
  in.read(reinterpret_cast<char*>(block), std::min<std::uint32_t>(fmt->size, 18));
  std::uint32_t tag = le16(block);
  const std::uint32_t channels = le16(block + 2);
  const std::uint32_t rate = le32(block + 4);
  const std::uint32_t bits = le16(block + 14);
  const std::uint32_t extension = le16(block + 16);
  // An extensible header keeps the real format tag in a GUID. The stream already stands behind the
  // 18 bytes of block, where the extension begins.
  if (tag == 0xFFFE && extension >= 22) {
    unsigned char ext[22] = {};
    in.read(reinterpret_cast<char*>(ext), 22);
    static constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // Passes over the valid-bits count (2 bytes) and the channel mask (4 bytes).
    const unsigned char* guid = ext + 6;
    // If the GUID is not of the standard form, tag keeps 0xFFFE and is refused as unsupported when
    // samples are wanted.
    if (std::memcmp(guid + 2, kGuidTail, 14) == 0 && guid[1] == 0) {
      if (guid[0] == 1) tag = 1;
      else if (guid[0] == 3) tag = 3;
    }
  }
  const std::uint32_t bytesPerSample = bits / 8;
  std::uint64_t frames = 0;
  // Guards against division by zero. 400 data bytes of 16-bit stereo make 400 / 4 = 100 frames,
  // and an incomplete last frame is dropped.
  if (bytesPerSample * channels != 0) frames = data->size / (bytesPerSample * channels);
  file.info = {static_cast<std::int32_t>(SampleFormat::Wav), frames, static_cast<std::int32_t>(channels),
               static_cast<std::int32_t>(bits), static_cast<float>(rate)};
  // This return comes before the format checks, so the information can describe a file whose
  // samples a full read would refuse.
  if (headerOnly) return file;

  if (tag == 3) {
    if (bits != 32 && bits != 64) return fail(error, L"Unsupported WAV float bit depth '" + std::to_wstring(bits) + L"'.");
  } else if (tag == 1) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64)
      return fail(error, L"Unsupported WAV bit depth '" + std::to_wstring(bits) + L"'.");
  } else {
    return fail(error, L"Unsupported WAV data format '" + std::to_wstring(tag) + L"'.");
  }
  if (channels == 0) return fail(error, L"Invalid WAV data format (zero channels).");
  // Has to come before total is computed and memory is allocated, because both numbers are taken
  // from the file.
  if (!sampleCountFits(channels, frames)) return fail(error, L"WAV file is not in a supported format.");

  const std::size_t total = static_cast<std::size_t>(channels * frames);
  float* samples = allocateSampleData(static_cast<std::int64_t>(frames), static_cast<std::int32_t>(channels));
  SampleData sample(static_cast<std::int32_t>(frames), samples, static_cast<std::int32_t>(channels), static_cast<float>(rate));
  in.clear();
  in.seekg(data->offset);
  std::string buffer;
  // Works in blocks of 1024 single values, not frames. A block may end within a frame, which does
  // no harm since values are stored in file order.
  for (std::size_t done = 0; done < total;) {
    const std::size_t n = std::min<std::size_t>(1024, total - done);
    // Zeroing each block keeps values of the previous one from being decoded again when the file
    // ends early.
    buffer.assign(n * bytesPerSample, '\0');
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const unsigned char* p = bytes(buffer);
    for (std::size_t i = 0; i < n; ++i, p += bytesPerSample) {
      float v;
      // Floats are taken over bit for bit. Integers go through convertSampleValue(), with 8-bit
      // data marked because WAV stores it unsigned, unlike AIFF.
      if (tag == 3 && bits == 32) v = std::bit_cast<float>(le32(p));
      else if (tag == 3) v = static_cast<float>(std::bit_cast<double>(std::uint64_t{le32(p)} | std::uint64_t{le32(p + 4)} << 32));
      else v = convertSampleValue(p, static_cast<int>(bytesPerSample), true, bits == 8);
      samples[done + i] = v;
    }
    done += n;
  }
  file.sample = std::move(sample);
  return file;
}

// --- AIFF --------------------------------------------------------------------------------------

namespace {

// 80-bit IEEE 754 extended, big-endian; ldexp keeps every exponent defined.
double extendedToDouble(const unsigned char* p) {
  const int exponent = (p[0] & 0x7F) << 8 | p[1];
  const std::uint32_t hi = be32(p + 2), lo = be32(p + 6);
  double v;
  if (exponent == 0 && hi == 0 && lo == 0) v = 0.0;
  else if (exponent == 0x7FFF) v = std::numeric_limits<double>::infinity();
  else v = std::ldexp(static_cast<double>(hi), exponent - 16383 - 31) + std::ldexp(static_cast<double>(lo), exponent - 16383 - 63);
  return (p[0] & 0x80) != 0 ? -v : v;
}

}  // namespace

DecodedSampleFile readAiffFile(std::istream& in, std::wstring& error, bool headerOnly) {
  const wchar_t* unsupported = L"AIFF file is not in a supported format.";
  const wchar_t* unexpected = L"Unexpected error when loading AIFF file.";
  in.clear();
  in.seekg(0);
  if (readChunkHeader(in, true).id != fourCC("FORM")) return fail(error, L"File does not seem to be a valid AIFF file.");
  char form[4] = {};
  in.read(form, 4);
  const bool aifc = std::memcmp(form, "AIFC", 4) == 0;
  if (!in || (!aifc && std::memcmp(form, "AIFF", 4) != 0)) return fail(error, unsupported);
  const std::int64_t length = streamLength(in);

  DecodedSampleFile file;
  // Plain AIFF has no compression field, so this value stays and means uncompressed big-endian
  // data.
  std::uint32_t compression = fourCC("NONE");
  std::uint32_t channels = 0, frames = 0, bits = 0;
  // Without a COMM chunk these bytes stay zero and decode to a rate of 0, which the check after
  // the walk refuses.
  unsigned char rateBytes[10] = {};
  bool haveSound = false;
  std::uint32_t soundOffset = 0, soundSize = 0;
  for (;;) {
    if (!in.good()) return fail(error, unexpected);
    const std::int64_t here = in.tellg();
    if (here < 0) return fail(error, unexpected);
    if (length - here < 8) break;
    const ChunkHeader h = readChunkHeader(in, true);
    if (h.id == 0 && h.size == 0 && h.dataOffset == 0) break;  // a chunk that does not fit ends the walk
    if (h.id == fourCC("COMM")) {
      if (h.size < 18) return fail(error, unsupported);
      unsigned char comm[18] = {};
      in.read(reinterpret_cast<char*>(comm), 18);
      channels = be16(comm);
      frames = be32(comm + 2);
      bits = be16(comm + 6);
      std::memcpy(rateBytes, comm + 8, 10);
      // The compression type follows the 18 common bytes, and only AIFF-C has it.
      if (aifc && h.size > 22) {
        unsigned char type[4] = {};
        in.read(reinterpret_cast<char*>(type), 4);
        compression = be32(type);
      }
    } else if (h.id == fourCC("SSND")) {
      unsigned char head[8] = {};
      in.read(reinterpret_cast<char*>(head), 8);
      // The first two words of SSND are an offset and a block size. Only zero is accepted, so the
      // samples begin right after these eight bytes.
      if (be32(head) != 0 || be32(head + 4) != 0) return fail(error, unsupported);
      // A smaller size would wrap around in the subtraction below.
      if (h.size >= 8) {
        haveSound = true;
        soundOffset = h.dataOffset + 8;
        soundSize = h.size - 8;
      }
    } else if (h.id == fourCC("ID3 ")) {
      file.artist = readId3Artist(in);
      // readId3Artist() may leave the stream failed, which would stop the walk at its next check.
      in.clear();
    } else if (h.id == fourCC("qRnS")) {
      if (h.size >= 44) file.loop = decodeLoopInfoBody(readBytes(in, 44));
    } else if (h.id == fourCC("MARK") || h.id == fourCC("INST")) {
      // not kept
    } else {
      file.chunks.push_back({static_cast<std::int32_t>(h.id), readBytes(in, h.size)});
    }
    // The target is computed from the header, so it makes no difference how much of the body a
    // branch has read.
    seekWithin(in, std::int64_t{h.dataOffset} + h.size + (h.size & 1), length);
    if (in.eof()) break;
  }
  if (!in.good()) return fail(error, unexpected);
  if (!haveSound) return fail(error, unsupported);

  const double rate = extendedToDouble(rateBytes);
  const auto rateF = static_cast<float>(rate);
  // A rate that is not a finite positive number cannot play the sample at any speed.
  if (!std::isfinite(rateF) || !(rateF > 0.0f)) return fail(error, unsupported);
  // The frame count is the one COMM states, not one derived from the data size as for WAV. Under
  // headerOnly it is returned before being compared with the sound data.
  file.info = {static_cast<std::int32_t>(SampleFormat::Aiff), frames, static_cast<std::int32_t>(channels),
               static_cast<std::int32_t>(bits), rateF};
  if (headerOnly) return file;

  // Rounds up to whole bytes: 12-bit samples take (12 + 7) / 8 = 2.
  const std::uint32_t bytesPerSample = (bits + 7) / 8;
  enum class Kind { Big, Little, Float32, Float64 } kind;
  if (compression == fourCC("NONE") || compression == fourCC("sowt")) {
    if (bytesPerSample < 1 || bytesPerSample > 8) return fail(error, unsupported);
    // "sowt" differs from "NONE" in byte order alone: its samples are little-endian.
    kind = compression == fourCC("NONE") ? Kind::Big : Kind::Little;
  } else if (compression == fourCC("fl32") || compression == fourCC("FL32")) {
    if (bits != 32) return fail(error, unsupported);
    kind = Kind::Float32;
  } else if (compression == fourCC("fl64") || compression == fourCC("FL64")) {
    if (bits != 64) return fail(error, unsupported);
    kind = Kind::Float64;
  } else {
    return fail(error, unsupported);
  }
  // The frame count comes from "COMM": it must fit the sound data actually present.
  if (!sampleCountFits(channels, frames) || std::uint64_t{channels} * frames * bytesPerSample > soundSize)
    return fail(error, unsupported);

  const std::size_t total = std::size_t{channels} * frames;
  float* samples = allocateSampleData(frames, static_cast<std::int32_t>(channels));
  SampleData sample(static_cast<std::int32_t>(frames), samples, static_cast<std::int32_t>(channels), rateF);
  in.clear();
  in.seekg(soundOffset);
  std::string buffer;
  for (std::size_t done = 0; done < total;) {
    const std::size_t n = std::min<std::size_t>(1024, total - done);
    // As in the WAV reader, a short read leaves zero bytes instead of leftovers.
    buffer.assign(n * bytesPerSample, '\0');
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const unsigned char* p = bytes(buffer);
    for (std::size_t i = 0; i < n; ++i, p += bytesPerSample) {
      float v;
      switch (kind) {
        case Kind::Big: v = convertSampleValue(p, static_cast<int>(bytesPerSample), false, false); break;
        case Kind::Little: v = convertSampleValue(p, static_cast<int>(bytesPerSample), true, false); break;
        case Kind::Float32: v = std::bit_cast<float>(be32(p)); break;
        case Kind::Float64:
        // The high word comes first in the file. Sharing the default label ensures that v has a
        // value on every path.
        default: v = static_cast<float>(std::bit_cast<double>(std::uint64_t{be32(p)} << 32 | be32(p + 4))); break;
      }
      samples[done + i] = v;
    }
    done += n;
  }
  file.sample = std::move(sample);
  return file;
}

}  // namespace corvessa
