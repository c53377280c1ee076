#pragma once

#include <corvessa/dsp/SampleBuffer.h>
#include <corvessa/runtime/Services.h>

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

// Sample files: the records every reader and writer shares, format detection, the chunk walk of
// RIFF, AIFF and wavetable files, the conversion of stored integers to floats, the two stored
// forms of loop information, and the readers and writers of WAV, AIFF, FLAC and the engine's
// single-frame wavetable file ("QRWT").
//
// Sample files are outside input: every count they state is checked against the bytes present
// before anything is allocated for it, and channels x frames stays below 2^31.
namespace corvessa {

// Decoded audio: interleaved floats with a rate and a channel count.
using SampleData = SampleBuffer;

enum class SampleFormat : std::int32_t { Unknown = 0, Wav = 1, Flac = 2, Wavetable = 3, Aiff = 4 };

struct SampleFileInfo {
  std::int32_t format = 0;  // the SampleFormat read (1, 2 or 4)
  std::uint64_t frames = 0;
  std::int32_t channels = 0;
  std::int32_t bitsPerSample = 0;
  float sampleRate = 0.0f;
  friend bool operator==(const SampleFileInfo&, const SampleFileInfo&) = default;
};

// A chunk no reader interprets, kept so that a writer can put it back.
struct SampleChunk {
  std::int32_t id = 0;  // four characters, the first in the most significant byte
  std::string data;     // without header and pad byte
  friend bool operator==(const SampleChunk&, const SampleChunk&) = default;
};

struct SampleLoopInfo {
  std::int32_t source = 0;  // 0 none, 1 from 'smpl', 2 from the private "qRnS" chunk
  double rootKey = -1.0;    // MIDI note with fraction
  std::int32_t loopType = -1;  // 0 forward, 1 alternating, 2 backward; -1 no loop
  double loopStart = -1.0;
  double loopEnd = -1.0;
  double extraA = -1.0;  // carried unchanged by the private chunk
  double extraB = -1.0;
  friend bool operator==(const SampleLoopInfo&, const SampleLoopInfo&) = default;
};

struct DecodedSampleFile {
  SampleData sample;
  SampleFileInfo info;
  std::vector<SampleChunk> chunks;
  std::wstring artist;
  SampleLoopInfo loop;
};

// An all-zero header means that no further chunk follows.
struct ChunkHeader {
  std::uint32_t id = 0;
  std::uint32_t dataOffset = 0;
  std::uint32_t size = 0;
};

constexpr std::uint32_t fourCC(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// Leaves the stream at byte 0 whatever the answer.
SampleFormat detectSampleFormat(std::istream& in);
// Opens the file as bytes; a file that cannot be opened is Unknown.
SampleFormat detectSampleFileFormat(const std::string& path);
// Consumes the 8 header bytes. A size beyond the rest of the stream (other than by exactly 4 or 8,
// which some writers count) gives the all-zero header.
ChunkHeader readChunkHeader(std::istream& in, bool bigEndianSize);
// One stored integer of 1 to 8 bytes as a float in -1..1; any other width gives 0.
float convertSampleValue(const unsigned char* bytes, int width, bool littleEndian, bool isUnsigned);

const std::vector<std::wstring>& sampleFileExtensions();  // wav, wave, flac, aif, aiff, aifc
const FileFilter& sampleFileFilter();                     // "Sample Files"
const std::vector<FileFilter>& sampleExportFilters();     // "FLAC", then "WAV"

// The two stored forms of loop information: the RIFF 'smpl' body (36 bytes, 60 with its loop)
// and the 44-byte private body of "qRnS". Short bodies read the missing bytes as absent.
std::string encodeSmplBody(const SampleLoopInfo& loop, float sampleRate);
SampleLoopInfo decodeSmplBody(std::string_view body);
std::string encodeLoopInfoBody(const SampleLoopInfo& loop);
SampleLoopInfo decodeLoopInfoBody(std::string_view body);

// --- readers -----------------------------------------------------------------------------------
// On failure they return an empty record and assign one complete message to `error`; on success
// `error` is left untouched. The stream must allow seeking.
DecodedSampleFile readWavFile(std::istream& in, std::wstring& error, bool headerOnly);
DecodedSampleFile readAiffFile(std::istream& in, std::wstring& error, bool headerOnly);
DecodedSampleFile readFlacFile(std::istream& in, std::wstring& error, bool headerOnly);
// One 2048-sample mono frame at 44100 Hz.
SampleData readWavetableFile(std::istream& in, std::wstring& error);
// The last artist frame of an ID3v2 tag at the stream's position; empty when there is none.
std::wstring readId3Artist(std::istream& in);
// A text-frame payload of `size` bytes, encoding byte included.
std::wstring readId3Text(std::istream& in, std::uint32_t size);

// --- writers -----------------------------------------------------------------------------------
// WAV: 8, 16 and 24 bits as integers, 32 and 64 as IEEE floats; other depths give an empty result.
std::string writeWavFile(SampleData sample, int bitsPerSample, std::wstring artist, std::vector<SampleChunk> chunks,
                         SampleLoopInfo loop);
// FLAC at compression level 5: samples are stored divided by their peak (kept in a "qRnM" block)
// at full scale of the requested depth. Empty when the encoder refuses.
std::string writeFlacFile(SampleData sample, int bitsPerSample, std::wstring artist, std::vector<SampleChunk> chunks,
                          SampleLoopInfo loop);
std::string makeRiffChunk(std::uint32_t id, std::string_view data);
std::string makeSmplChunk(const SampleLoopInfo& loop, float sampleRate);
std::string makeLoopInfoChunk(const SampleLoopInfo& loop);

}  // namespace corvessa
