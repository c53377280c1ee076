#pragma once

// Tiny audio files made by code, and a scratch folder per test.

#include <taglib/tbytevector.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "brvtag-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// The bytes as TagLib holds them.
inline TagLib::ByteVector bv(const Bytes& b) { return TagLib::ByteVector(reinterpret_cast<const char*>(b.data()), b.size()); }

// The bit pattern of a float, as the tag formats store it.
inline std::uint32_t floatWord(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline void putLE32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void putLE16(Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
inline void putBE32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void putBE16(Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
inline void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// Silent MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, mono), enough for TagLib.
inline Bytes mp3Frames(int count = 12) {
  Bytes b;
  for (int i = 0; i < count; ++i) {
    const std::size_t start = b.size();
    b.insert(b.end(), {0xFF, 0xFB, 0x90, 0xC4});
    b.resize(start + 417, 0);
  }
  return b;
}

// A RIFF chunk: id, little-endian size, data, pad byte when the size is odd.
inline Bytes chunk(const std::string& id, const Bytes& data, std::uint32_t declaredSize = 0xFFFFFFFF) {
  Bytes b;
  putText(b, id);
  putLE32(b, declaredSize == 0xFFFFFFFF ? std::uint32_t(data.size()) : declaredSize);
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() % 2) b.push_back(0);
  return b;
}

inline Bytes fmtChunk() {
  Bytes f;
  putLE16(f, 1);       // PCM
  putLE16(f, 1);       // mono
  putLE32(f, 44100);   // rate
  putLE32(f, 88200);   // bytes per second
  putLE16(f, 2);       // block align
  putLE16(f, 16);      // bits
  return chunk("fmt ", f);
}

inline Bytes pcmData(std::size_t frames = 200) {
  Bytes d;
  for (std::size_t i = 0; i < frames; ++i) putLE16(d, std::uint16_t((i * 331) & 0xFFFF));
  return d;
}

// A RIFF form around chunks; the size field is the body length unless given.
inline Bytes riff(const std::string& form, const std::vector<Bytes>& chunks, std::int64_t sizeAdjust = 0) {
  Bytes body;
  putText(body, form);
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  putText(b, "RIFF");
  putLE32(b, std::uint32_t(std::int64_t(body.size()) + sizeAdjust));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline Bytes wavFile() { return riff("WAVE", {fmtChunk(), chunk("data", pcmData())}); }

// A short FLAC file encoded from a WAV made by code, with the flac tool; empty when it fails.
inline std::string flacFile(const ScratchDir& dir, const std::string& name) {
  const std::string wav = dir.file(name + ".src.wav");
  writeFile(wav, wavFile());
  const std::string path = dir.file(name);
  const std::string cmd = "flac -s -f -o '" + path + "' '" + wav + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::remove(wav.c_str());
  return path;
}

// A short silent M4A file in the codec given ("aac" or "alac"), made by the ffmpeg tool; empty
// when it fails.
inline std::string m4aFile(const ScratchDir& dir, const std::string& name, const std::string& codec = "aac") {
  const std::string path = dir.file(name);
  const std::string cmd = "ffmpeg -nostdin -loglevel error -f lavfi -i anullsrc=r=44100:cl=mono -t 0.2 -c:a " +
                          codec + " -y '" + path + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return path;
}

inline Bytes aiffFile() {
  Bytes comm;
  putBE16(comm, 1);            // channels
  putBE32(comm, 100);          // frames
  putBE16(comm, 16);           // bits
  comm.insert(comm.end(), {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});  // 44100 as 80-bit float
  Bytes ssnd;
  putBE32(ssnd, 0);
  putBE32(ssnd, 0);
  for (int i = 0; i < 200; ++i) ssnd.push_back(std::uint8_t(i));
  Bytes body;
  putText(body, "AIFF");
  for (auto* c : {&comm, &ssnd}) {
    putText(body, c == &comm ? "COMM" : "SSND");
    putBE32(body, std::uint32_t(c->size()));
    body.insert(body.end(), c->begin(), c->end());
  }
  Bytes b;
  putText(b, "FORM");
  putBE32(b, std::uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The chunks of a RIFF WAVE file in order: (id, offset of the data, size).
struct Chunk {
  std::string id;
  std::size_t offset;
  std::uint32_t size;
};
inline std::vector<Chunk> chunksOf(const Bytes& file) {
  std::vector<Chunk> list;
  std::size_t pos = 12;
  while (pos + 8 <= file.size()) {
    const std::uint32_t size = std::uint32_t(file[pos + 4]) | (std::uint32_t(file[pos + 5]) << 8) |
                               (std::uint32_t(file[pos + 6]) << 16) | (std::uint32_t(file[pos + 7]) << 24);
    list.push_back({std::string(file.begin() + long(pos), file.begin() + long(pos) + 4), pos + 8, size});
    pos += 8 + size + (size % 2);
  }
  return list;
}
inline std::uint32_t riffSize(const Bytes& file) {
  return std::uint32_t(file[4]) | (std::uint32_t(file[5]) << 8) | (std::uint32_t(file[6]) << 16) |
         (std::uint32_t(file[7]) << 24);
}

}  // namespace fixtures
