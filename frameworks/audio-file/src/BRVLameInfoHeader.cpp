/*
 * Reads and patches the information frame at the start of an MP3 file, the one holding a "Xing" or
 * "Info" marker and perhaps an encoder tag with latency, padding and a checksum. Loading and
 * updating both go through readStream, which skips an ID3v2 tag, buffers the start of the audio
 * and records offsets in a Stream. Loading decodes fields from that buffer. Updating edits the
 * buffer, recomputes the checksum once the bytes it covers are final, then writes the changed span
 * back in place.
 */
#include <BRVAudio/BRVLameInfoHeader.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kSearchBytes = 65536;
constexpr int kDecoderDelay = 529;

// CRC-16/ARC, reflected polynomial 0xA001, as LAME computes its tag's checksum.
constexpr std::array<std::uint16_t, 256> makeCrcTable() {
  // Each entry is the CRC of one byte value, found by shifting out its eight bits. Entry 1, for
  // example, goes through 0xA001 and 0xF001 and ends as 0xC0C1.
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    t[i] = std::uint16_t(c);
  }
  return t;
}
constexpr std::array<std::uint16_t, 256> crcData = makeCrcTable();

std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) crc = std::uint16_t((crc >> 8) ^ crcData[(crc ^ p[i]) & 0xff]);
  return crc;
}

// Side-information size by version and mode.
constexpr int xing_offtbl[2][2] = {{32, 17}, {17, 9}};

// kbit/s by [lsf][layer - 1][index].
constexpr int kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};

bool isMpeg1(std::uint32_t h) { return (h >> 19 & 3) == 3; }
int channelModeOf(std::uint32_t h) { return int(h >> 6 & 3); }
int layerOf(std::uint32_t h) { return 4 - int(h >> 17 & 3); }

bool hasLameTagAt(const std::uint8_t* p) {
  return !std::memcmp(p, "LAME", 4) || !std::memcmp(p, "Lavf", 4) || !std::memcmp(p, "Lavc", 4);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The start of the stream, as both operations read it.
struct Stream {
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kSearchBytes, 0);
  long id3 = 0;       // bytes of the ID3v2 tag before the MPEG data
  // F and X are offsets into buf, not into the file. The file position of the first frame is id3 +
  // F.
  long F = -1;        // first frame
  std::uint32_t h1 = 0, h2 = 0;
  int size1 = 0, size2 = 0;
  long X = -1;        // the Xing tag
  int s = 0;          // side-information size
  bool complete = false;  // a Layer III first frame with a "Xing" or "Info" marker
};

// Fills st and r in stages and returns at the first stage that fails, so r.found can be 1 while
// st.complete is still false. X, h2 and size2 are to be relied on only when complete is set.
void readStream(std::FILE* f, Stream& st, BRVLameInfoHeader& r) {
  std::uint8_t head[10] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  (void)got;
  // The tag length is stored with seven bits per byte and leaves out the 10-byte tag header.
  // Length bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the audio is sought at 267.
  if (!std::memcmp(head, "ID3", 3))
    st.id3 = long((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f)) + 10;
  if (std::fseek(f, st.id3, SEEK_SET) != 0) return;
  const std::size_t n = std::fread(st.buf.data(), 1, kSearchBytes, f);
  (void)n;  // the whole buffer is searched; what the file lacks stays zero

  const std::uint8_t* b = st.buf.data();
  st.F = FindMp3Data(b, kSearchBytes);
  if (st.F < 0) return;
  st.h1 = Read4Bytes(b, kSearchBytes, st.F);
  st.size1 = GetMpegFrameSize(st.h1);
  if (st.size1 <= 0 || layerOf(st.h1) != 3) return;
  r.found = 1;
  r.channelMode = channelModeOf(st.h1);
  // Leaves room for every fixed offset used later. The furthest byte needed ends at X + 156, which
  // is at most F + 4 + 32 + 156 = F + 192.
  if (st.F + 200 > long(kSearchBytes)) return;
  st.s = xing_offtbl[isMpeg1(st.h1) ? 0 : 1][channelModeOf(st.h1) == 3 ? 1 : 0];
  st.X = st.F + 4 + st.s;
  if (st.X + 4 > long(kSearchBytes) || (std::memcmp(b + st.X, "Xing", 4) && std::memcmp(b + st.X, "Info", 4))) return;
  // FindMp3Data has already accepted a valid header at this position, so h2 is a real frame header
  // and size2 is not zero.
  st.h2 = Read4Bytes(b, kSearchBytes, st.F + st.size1);
  st.size2 = GetMpegFrameSize(st.h2);
  r.channelMode = channelModeOf(st.h2);
  r.vbrHeaderStereoModeChange =
      channelModeOf(st.h2) != channelModeOf(st.h1) || (st.size1 <= 156 && st.size2 > 156);
  st.complete = true;
}

// Stores the low bytes of v in big-endian order, filling from the last byte backwards. Higher bits
// of v are dropped.
void put(std::uint8_t* p, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = std::uint8_t(v);
}

}  // namespace

// Requires the 11 sync bits and rejects the reserved layer, bitrate index 15 and sample rate index
// 3. The table lookups in GetMpegFrameSize depend on this.
int CheckHeader(std::uint32_t h) {
  return (h & 0xFFE00000u) == 0xFFE00000u && (h >> 17 & 3) != 0 && (h >> 12 & 15) != 15 && (h >> 10 & 3) != 3;
}

// Returns the frame length in bytes including its header, or 0 when it can't be worked out. MPEG-1
// Layer III at 128 kbit/s and 44100 Hz gives 128 * 144000 / 44100 = 417, or 418 with padding.
int GetMpegFrameSize(std::uint32_t h) {
  if (!CheckHeader(h)) return 0;
  const unsigned index = h >> 12 & 15;
  if (index == 0) return 0;  // free format
  const unsigned lsf = isMpeg1(h) ? 0 : 1;
  const unsigned mpeg25 = (h >> 20 & 1) ? 0 : 1;
  static constexpr unsigned kRates[3] = {44100, 48000, 32000};
  // The base rate is halved for MPEG-2 and halved again for MPEG-2.5, so 44100 becomes 22050 or
  // 11025.
  const unsigned rate = kRates[h >> 10 & 3] >> (lsf + mpeg25);
  const unsigned padding = h >> 9 & 1;
  const int layer = layerOf(h);
  const unsigned bitrate = unsigned(kBitrates[lsf][layer - 1][index]);
  switch (layer) {
    case 1: return int((bitrate * 12000 / rate + padding) * 4);
    case 2: return int(bitrate * 144000 / rate + padding);
    // Layer III frames of the lower-rate versions carry half as many samples, hence the doubled
    // divisor. 64 kbit/s at 22050 Hz gives 64 * 144000 / 44100 = 208 bytes.
    default: return int(bitrate * 144000 / (rate << lsf) + padding);
  }
}

std::uint32_t Read4Bytes(const std::uint8_t* data, std::size_t length, long index) {
  if (!data || index < 0 || std::size_t(index) + 4 > length) return 0;
  const std::uint8_t* p = data + index;
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t Read3Bytes(const std::uint8_t* data, std::size_t length, long index) {
  if (!data || index < 0 || std::size_t(index) + 4 > length) return 0;
  const std::uint8_t* p = data + index;
  return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// Sync bits can occur by chance in other data, so an offset counts only if three valid headers
// follow one another at the computed frame lengths. The third frame must also end before the
// buffer does. Returns -1 if no offset qualifies.
long FindMp3Data(const std::uint8_t* data, std::size_t length) {
  if (!data || length < 5) return -1;
  for (std::size_t i = 0; i + 5 <= length; ++i) {
    std::size_t p = i;
    bool chained = true;
    for (int k = 0; k < 3 && chained; ++k) {
      const int size = GetMpegFrameSize(Read4Bytes(data, length, long(p)));
      if (size == 0) chained = false;
      p += std::size_t(size);
      if (p >= length) chained = false;
    }
    if (chained) return long(i);
  }
  return -1;
}

BRVLameInfoHeader BRVLameInfoHeaderLoad(const char* path) {
  BRVLameInfoHeader r{};
  if (!path) return r;
  File f(std::fopen(path, "rb"));
  if (!f) return r;
  Stream st;
  readStream(f.get(), st, r);
  if (!st.complete) return r;
  const std::uint8_t* b = st.buf.data();
  r.hasXingHeader = !std::memcmp(b + st.X, "Xing", 4);
  r.hasInfoHeader = !std::memcmp(b + st.X, "Info", 4);
  if (hasLameTagAt(b + st.X + 120)) {
    r.hasLameTag = 1;
    std::memcpy(r.lameTag, b + st.X + 120, 9);
    // Latency and padding share three bytes, 12 bits each. Bytes 24 04 50 in hex give latency
    // 0x240 = 576 and padding 0x450 = 1104, and the start skip is then 576 + 529 = 1105.
    const std::uint32_t v = Read3Bytes(b, kSearchBytes, st.X + 141);
    r.lameInfoLatency = std::int32_t(v >> 12);
    r.lameInfoPadding = std::int32_t(v & 0xfff);
    const std::uint16_t stored = std::uint16_t(b[st.X + 154] << 8 | b[st.X + 155]);
    // The checksum covers everything from the frame header up to the stored checksum itself: X +
    // 154 equals F + s + 158.
    r.lameInfoHasCorrectCrc = stored == crc16(b + st.F, std::size_t(st.s) + 158);
    r.lameStartSkipSamples = r.lameInfoLatency + kDecoderDelay;
  } else {
    // Without an encoder tag no latency is stored, so 576 is assumed.
    r.lameInfoLatency = 576;
    r.lameStartSkipSamples = 576 + kDecoderDelay;
  }
  return r;
}

BRVLameInfoHeader BRVLameInfoHeaderUpdate(const char* path, std::uint8_t removeLameTag, std::uint8_t setLameTag,
                                          const char* lameTag, std::int32_t lameInfoLatency,
                                          std::int32_t lameInfoPadding, std::uint8_t vbrHeaderStereoModeChange,
                                          std::uint8_t setVbrHeaderType, std::uint8_t useXingHeader,
                                          std::uint8_t lameInfoHasCorrectCrc) {
  BRVLameInfoHeader r{};
  // Any negative value becomes -1, which means keep what the file has. The upper limit of 4095 is
  // the largest value 12 bits hold, so latency can't spill out of its field or padding into
  // latency.
  auto clampValue = [](std::int32_t v) { return v < 0 ? -1 : std::min<std::int32_t>(v, 4095); };
  lameInfoLatency = clampValue(lameInfoLatency);
  lameInfoPadding = clampValue(lameInfoPadding);
  if (!path) return r;
  errno = 0;
  File f(std::fopen(path, "r+b"));
  if (!f) {
    r.ioError = errno != 0 ? errno : EIO;
    return r;
  }
  Stream st;
  readStream(f.get(), st, r);
  if (std::ferror(f.get())) {
    // What could not be read is no frame to rewrite, and no reason to think there was none.
    r.ioError = errno != 0 ? errno : EIO;
    return r;
  }
  if (!st.complete) return r;
  std::uint8_t* b = st.buf.data();
  const long X = st.X, F = st.F;

  // Exclusive end, in buffer offsets, of the bytes changed so far. Each edit below pushes it
  // forward, and the span from F to end is written in one go.
  long end = 0;
  if (setVbrHeaderType) {
    std::memcpy(b + X, useXingHeader ? "Xing" : "Info", 4);
    end = X + 4;
  }
  r.hasXingHeader = !std::memcmp(b + X, "Xing", 4);
  r.hasInfoHeader = !std::memcmp(b + X, "Info", 4);

  if (hasLameTagAt(b + X + 120)) {
    if (removeLameTag) {
      // Clearing stops at the end of the first frame, so a short frame doesn't lose bytes of the
      // next one.
      const long zeroEnd = std::min(X + 120 + 36, F + st.size1);
      if (zeroEnd > X + 120) {
        std::fill(b + X + 120, b + zeroEnd, std::uint8_t(0));
        end = std::max(end, zeroEnd);
      }
    } else {
      // Set only when the tag stays. After a removal it remains 0, which keeps the later steps
      // from writing latency and checksum into the cleared area.
      r.hasLameTag = 1;
    }
  }
  if (r.hasLameTag) {
    if (setLameTag && lameTag && *lameTag) {
      // Clearing all nine bytes first keeps the tail of a longer old tag from showing behind a
      // shorter new one. A nine-character tag fills the field with no terminator.
      std::fill(b + X + 120, b + X + 129, std::uint8_t(0));
      std::memcpy(b + X + 120, lameTag, std::min<std::size_t>(std::strlen(lameTag), 9));
      end = std::max(end, X + 129);
    }
    std::memcpy(r.lameTag, b + X + 120, 9);
  }

  // The information frame's channel mode.
  const int m1 = channelModeOf(st.h1), m2 = channelModeOf(st.h2);
  // Without a requested change the frame takes the mode of the second frame. With one, a mode that
  // already differs is kept; otherwise the lowest bit is flipped, so 1 becomes 0.
  const int mode = vbrHeaderStereoModeChange ? (m1 != m2 ? m1 : (m2 ^ 1)) : m2;
  put(b + F, (st.h1 & ~0xC0u) | std::uint32_t(mode) << 6, 4);
  r.vbrHeaderStereoModeChange = vbrHeaderStereoModeChange;
  end = std::max(end, F + 4);

  if (r.hasLameTag) {
    const std::uint32_t v = Read3Bytes(b, kSearchBytes, X + 141);
    const std::int32_t latency = lameInfoLatency == -1 ? std::int32_t(v >> 12) : lameInfoLatency;
    const std::int32_t padding = lameInfoPadding == -1 ? std::int32_t(v & 0xfff) : lameInfoPadding;
    put(b + X + 141, std::uint32_t(latency) << 12 | std::uint32_t(padding), 3);
    // Must come after the marker, tag, header and latency edits, since all of those bytes are
    // covered.
    const std::uint16_t crc = crc16(b + F, std::size_t(st.s) + 158);
    // Asked for a wrong checksum: store one that never matches, as the input's did not.
    put(b + X + 154, lameInfoHasCorrectCrc ? crc : (crc == 0 ? 1 : 0), 2);
    end = std::max(end, X + 156);
    r.lameInfoLatency = latency;
    r.lameInfoPadding = padding;
  }
  r.lameStartSkipSamples = r.lameInfoLatency + kDecoderDelay;

  if (end > F) {
    errno = 0;
    const std::size_t size = std::size_t(end - F);
    // The seek is also what C requires between reading and writing on the same stream. The flush
    // brings out write errors that buffering would hold back.
    if (std::fseek(f.get(), st.id3 + F, SEEK_SET) != 0 || std::fwrite(b + F, 1, size, f.get()) != size ||
        std::fflush(f.get()) != 0)
      r.ioError = errno != 0 ? errno : EIO;
  }
  errno = 0;
  // Closing by hand lets a failed close be reported, and release() keeps the deleter from closing
  // the file again. An earlier error is not overwritten.
  if (std::fclose(f.release()) != 0 && r.ioError == 0) r.ioError = errno != 0 ? errno : EIO;
  return r;
}
