#pragma once

// An HE-AAC (AAC with spectral band replication) M4A made by code, where no HE-AAC encoder is
// installed: the source, decimated to half its rate, is encoded as AAC-LC by ffmpeg's own
// encoder, and the file's boxes are then rewritten to say what an HE-AAC encoder writes:
//  - the AudioSpecificConfig signals SBR explicitly (object type 5, the core's rate, the output
//    rate as extension rate, then the core's AAC-LC config);
//  - the media time scale is the output rate, each packet lasts 2048 frames, and the edit list
//    starts after the priming stated at the output rate (as FFmpeg with an HE-AAC encoder
//    writes); or, with `HeAacTimeScale::Core`, the media stays at the core rate, 1024 frames a
//    packet, the priming in core frames (as iTunes-style encoders write);
//  - either way the priming leaves out the SBR decoder's own delay (481 core frames), which a
//    decoder compensates itself, the movie time scale is the output rate and the edit lasts
//    exactly the source's length;
//  - a remainder of 1024 core frames of silence follows the music, more than the SBR delay, so
//    that a decoder's output reaches the source's last frame.
// A decoder runs its SBR stage (QMF analysis and synthesis at twice the core rate, with its delay)
// on such a file although the frames carry no SBR data: the timing is that of HE-AAC.

#include <vlaudiotest/Fixtures.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vl::audiotest {

enum class HeAacTimeScale { Output, Core };

namespace heaac {

inline std::uint32_t rd32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint32_t(std::uint8_t(s[at + 3]));
}
inline void wr32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + std::size_t(i)] = char((v >> (24 - 8 * i)) & 0xff);
}

constexpr unsigned kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

inline int rateIndex(unsigned rate) {
  for (int i = 0; i < 13; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

// A descriptor of the MPEG-4 systems layer: tag, length in four 7-bit bytes, body.
inline std::string descriptor(int tag, const std::string& body) {
  const std::size_t n = body.size();
  std::string s(1, char(tag));
  for (int shift = 21; shift >= 0; shift -= 7) s += char(((n >> shift) & 0x7f) | (shift ? 0x80 : 0));
  return s + body;
}

// Reads a descriptor at `at`: its tag, and the offset and length of its body.
inline bool readDescriptor(const std::string& s, std::size_t at, int& tag, std::size_t& body, std::size_t& length) {
  if (at >= s.size()) return false;
  tag = std::uint8_t(s[at++]);
  length = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= s.size()) return false;
    const std::uint8_t b = std::uint8_t(s[at++]);
    length = length << 7 | (b & 0x7f);
    if (!(b & 0x80)) break;
  }
  body = at;
  return body + length <= s.size();
}

struct Box {
  std::string type;
  std::string head;  // what comes before the children of a container (sample descriptions)
  std::string body;  // a leaf's payload
  std::vector<Box> children;
  bool container = false;
};

inline bool parse(const std::string& s, std::size_t from, std::size_t to, std::vector<Box>& out) {
  while (from < to) {
    if (from + 8 > to) return false;
    const std::size_t size = rd32(s, from);
    if (size < 8 || from + size > to) return false;
    Box b;
    b.type = s.substr(from + 4, 4);
    const std::size_t body = from + 8, end = from + size;
    std::size_t head = 0;
    if (b.type == "moov" || b.type == "trak" || b.type == "mdia" || b.type == "minf" || b.type == "stbl" ||
        b.type == "edts" || b.type == "dinf")
      b.container = true;
    else if (b.type == "stsd")
      b.container = true, head = 8;
    else if (b.type == "mp4a")
      b.container = true, head = 28;
    if (b.container) {
      if (body + head > end) return false;
      b.head = s.substr(body, head);
      if (!parse(s, body + head, end, b.children)) return false;
    } else {
      b.body = s.substr(body, end - body);
    }
    out.push_back(std::move(b));
    from = end;
  }
  return true;
}

inline std::string serialize(const std::vector<Box>& boxes) {
  std::string out;
  for (const Box& b : boxes) {
    const std::string body = b.container ? b.head + serialize(b.children) : b.body;
    std::string size(4, '\0');
    wr32(size, 0, std::uint32_t(8 + body.size()));
    out += size + b.type + body;
  }
  return out;
}

struct Plan {
  unsigned coreRate = 0;
  std::uint32_t sourceFrames = 0;
  bool outputTimeScale = true;  // the media at the output rate, else at the core rate
  bool ok = true;
};

// The AudioSpecificConfig of the HE-AAC stream over the given AAC-LC one.
inline bool sbrConfig(const std::string& lc, unsigned outputRate, std::string& out) {
  if (lc.size() < 2) return false;
  const unsigned aot = std::uint8_t(lc[0]) >> 3;
  const unsigned coreIndex = (std::uint8_t(lc[0]) & 7) << 1 | std::uint8_t(lc[1]) >> 7;
  const unsigned channels = (std::uint8_t(lc[1]) >> 3) & 15;
  const int outIndex = rateIndex(outputRate);
  if (aot != 2 || coreIndex >= 13 || outIndex < 0) return false;
  // 5 bits object type 5, 4 core rate, 4 channels, 4 extension rate, 5 object type 2, 3 bits of
  // GASpecificConfig (1024-frame core, no core coder, no extension).
  const std::uint32_t bits = 5u << 27 | coreIndex << 23 | channels << 19 | unsigned(outIndex) << 15 | 2u << 10;
  out.assign(4, '\0');
  wr32(out, 0, bits);
  return true;
}

inline void rewrite(std::vector<Box>& boxes, const Plan& plan, Plan& state) {
  const unsigned out = plan.coreRate * 2;
  for (Box& b : boxes) {
    std::string& v = b.body;
    if (b.type == "mvhd") {
      if (v.size() < 20 || v[0] != 0) state.ok = false;
      else wr32(v, 12, out), wr32(v, 16, plan.sourceFrames);
    } else if (b.type == "tkhd") {
      if (v.size() < 24 || v[0] != 0) state.ok = false;
      else wr32(v, 20, plan.sourceFrames);
    } else if (b.type == "elst") {
      // One edit: the music after the priming, as long as the source.
      if (v.size() < 20 || v[0] != 0 || rd32(v, 4) != 1) state.ok = false;
      else wr32(v, 8, plan.sourceFrames), wr32(v, 12, rd32(v, 12) * (plan.outputTimeScale ? 2 : 1));
    } else if (b.type == "mdhd") {
      if (v.size() < 20 || v[0] != 0 || rd32(v, 12) != plan.coreRate) state.ok = false;
      else if (plan.outputTimeScale) wr32(v, 12, out), wr32(v, 16, rd32(v, 16) * 2);
    } else if (b.type == "stts" && plan.outputTimeScale) {
      const std::uint32_t n = v.size() >= 8 ? rd32(v, 4) : 0;
      if (v.size() < 8 + 8 * std::size_t(n)) state.ok = false;
      else
        for (std::uint32_t i = 0; i < n; ++i) wr32(v, 12 + 8 * std::size_t(i), rd32(v, 12 + 8 * std::size_t(i)) * 2);
    } else if (b.type == "mp4a") {
      if (b.head.size() < 28) state.ok = false;
      else wr32(b.head, 24, out << 16);
    } else if (b.type == "esds") {
      // ES descriptor: id, flags; decoder configuration: 13 bytes, then the decoder's specific
      // information (the AudioSpecificConfig); then what follows (SL configuration).
      int tag = 0;
      std::size_t es = 0, esLength = 0, dc = 0, dcLength = 0, asc = 0, ascLength = 0;
      if (v.size() < 4 || !readDescriptor(v, 4, tag, es, esLength) || tag != 3 || esLength < 3 ||
          !readDescriptor(v, es + 3, tag, dc, dcLength) || tag != 4 || dcLength < 13 ||
          !readDescriptor(v, dc + 13, tag, asc, ascLength) || tag != 5) {
        state.ok = false;
        continue;
      }
      std::string config;
      if (!sbrConfig(v.substr(asc, ascLength), out, config)) {
        state.ok = false;
        continue;
      }
      const std::string afterConfig = v.substr(asc + ascLength, dc + dcLength - (asc + ascLength));
      const std::string afterDecoder = v.substr(dc + dcLength, es + esLength - (dc + dcLength));
      const std::string decoder = descriptor(4, v.substr(dc, 13) + descriptor(5, config) + afterConfig);
      v = v.substr(0, 4) + descriptor(3, v.substr(es, 3) + decoder + afterDecoder) + v.substr(es + esLength);
    }
    if (b.container) rewrite(b.children, plan, state);
  }
}

}  // namespace heaac

// Writes `source` (integer samples at an even rate of twice a core rate AAC knows, e.g. 44100)
// as an HE-AAC M4A; false when ffmpeg is missing or its file is not laid out as expected.
// Source frames at odd positions are dropped for the core: clicks belong at even ones. The core's
// files are made beside `path` and removed.
inline bool writeHeAacM4a(const std::string& path, const PcmData& source,
                          HeAacTimeScale timeScale = HeAacTimeScale::Output) {
  using namespace heaac;
  if (source.isFloat || source.rate % 2 || rateIndex(source.rate) < 0 || rateIndex(source.rate / 2) < 0) return false;
  PcmData core{source.channels, source.rate / 2, source.bits, false, {}, {}};
  const std::size_t coreFrames = (source.frames() + 1) / 2;
  constexpr std::size_t kRemainder = 1024;
  core.ints.assign((coreFrames + kRemainder) * source.channels, 0);
  for (std::size_t f = 0; f < coreFrames; ++f)
    for (unsigned c = 0; c < source.channels; ++c) core.ints[f * source.channels + c] = source.ints[2 * f * source.channels + c];
  const std::string wav = path + ".core.wav", lc = path + ".core.m4a";
  writeWav(wav, core);
  const bool encoded = run("ffmpeg -nostdin -y -i " + quote(wav) + " -c:a aac -b:a 128k " + quote(lc));
  std::string bytes;
  if (encoded) {
    std::ifstream in(lc, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(wav.c_str());
  std::remove(lc.c_str());
  if (!encoded) return false;
  std::vector<Box> boxes;
  if (!parse(bytes, 0, bytes.size(), boxes)) return false;
  // The packets' offsets stay valid only when the movie box follows the media data.
  std::size_t mdat = boxes.size(), moov = boxes.size();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].type == "mdat") mdat = i;
    if (boxes[i].type == "moov") moov = i;
  }
  if (mdat >= moov || moov == boxes.size()) return false;
  Plan plan{core.rate, std::uint32_t(source.frames()), timeScale == HeAacTimeScale::Output, true}, state;
  rewrite(boxes, plan, state);
  if (!state.ok) return false;
  detail::save(path, serialize(boxes));
  return true;
}

}  // namespace vl::audiotest
