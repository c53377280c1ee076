#pragma once

#include <vlplatform/FourCC.h>
#include <vlplatform/Status.h>

#include <cstddef>
#include <cstdint>

// The vocabulary of Core Audio that the rest of the system speaks: stream descriptions,
// buffer lists, time stamps, format ids and flags. Field layouts follow the usual ones so
// values written in the system's files and properties keep their meaning.

struct AudioStreamBasicDescription {
  Float64 mSampleRate = 0;
  UInt32 mFormatID = 0;
  UInt32 mFormatFlags = 0;
  UInt32 mBytesPerPacket = 0;
  UInt32 mFramesPerPacket = 0;
  UInt32 mBytesPerFrame = 0;
  UInt32 mChannelsPerFrame = 0;
  UInt32 mBitsPerChannel = 0;
  UInt32 mReserved = 0;
};

struct AudioBuffer {
  UInt32 mNumberChannels = 0;
  UInt32 mDataByteSize = 0;
  void* mData = nullptr;
};

// Variable length: mBuffers has mNumberBuffers entries (allocate with AudioBufferListSize).
struct AudioBufferList {
  UInt32 mNumberBuffers = 0;
  AudioBuffer mBuffers[1];
};

constexpr std::size_t AudioBufferListSize(UInt32 buffers) {
  return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (buffers ? buffers : 1);
}

enum : UInt32 {
  kAudioTimeStampSampleTimeValid = 1u << 0,
  kAudioTimeStampHostTimeValid = 1u << 1,
  kAudioTimeStampRateScalarValid = 1u << 2,
};

struct AudioTimeStamp {
  Float64 mSampleTime = 0;
  UInt64 mHostTime = 0;
  Float64 mRateScalar = 0;
  UInt64 mWordClockTime = 0;
  UInt32 mFlags = 0;
  UInt32 mReserved = 0;
};

// The narrower integer names of Core Audio's interfaces (Audio Unit selectors, channel infos).
using UInt8 = std::uint8_t;
using SInt8 = std::int8_t;
using UInt16 = std::uint16_t;
using SInt16 = std::int16_t;

// Format ids.
constexpr UInt32 kAudioFormatLinearPCM = vl::fourcc("lpcm");
constexpr UInt32 kAudioFormatMPEGLayer3 = vl::fourcc(".mp3");
constexpr UInt32 kAudioFormatMPEG4AAC = vl::fourcc("aac ");
constexpr UInt32 kAudioFormatAppleLossless = vl::fourcc("alac");
constexpr UInt32 kAudioFormatFLAC = vl::fourcc("flac");
constexpr UInt32 kAudioFormatMPEGLayer1 = vl::fourcc(".mp1");
constexpr UInt32 kAudioFormatMPEGLayer2 = vl::fourcc(".mp2");
constexpr UInt32 kAudioFormatULaw = vl::fourcc("ulaw");
constexpr UInt32 kAudioFormatALaw = vl::fourcc("alaw");
constexpr UInt32 kAudioFormatAppleIMA4 = vl::fourcc("ima4");
constexpr UInt32 kAudioFormatMicrosoftADPCM = 0x6D730002;  // 'ms' and the WAV format tag 2
constexpr UInt32 kAudioFormatDVIIntelIMA = 0x6D730011;     // 'ms' and the WAV format tag 0x11

// Linear PCM format flags.
enum : UInt32 {
  kAudioFormatFlagIsFloat = 1u << 0,
  kAudioFormatFlagIsBigEndian = 1u << 1,
  kAudioFormatFlagIsSignedInteger = 1u << 2,
  kAudioFormatFlagIsPacked = 1u << 3,
  kAudioFormatFlagIsAlignedHigh = 1u << 4,
  kAudioFormatFlagIsNonInterleaved = 1u << 5,
  kAudioFormatFlagIsNonMixable = 1u << 6,
  kLinearPCMFormatFlagIsFloat = kAudioFormatFlagIsFloat,
  kLinearPCMFormatFlagIsBigEndian = kAudioFormatFlagIsBigEndian,
  kLinearPCMFormatFlagIsSignedInteger = kAudioFormatFlagIsSignedInteger,
  kLinearPCMFormatFlagIsPacked = kAudioFormatFlagIsPacked,
  kLinearPCMFormatFlagIsNonInterleaved = kAudioFormatFlagIsNonInterleaved,
  kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
};

// Apple Lossless source bit depths, kept in mFormatFlags of an 'alac' description.
enum : UInt32 {
  kAppleLosslessFormatFlag_16BitSourceData = 1,
  kAppleLosslessFormatFlag_20BitSourceData = 2,
  kAppleLosslessFormatFlag_24BitSourceData = 3,
  kAppleLosslessFormatFlag_32BitSourceData = 4,
};

// Audio file types.
constexpr UInt32 kAudioFileWAVEType = vl::fourcc("WAVE");
constexpr UInt32 kAudioFileAIFFType = vl::fourcc("AIFF");
constexpr UInt32 kAudioFileAIFCType = vl::fourcc("AIFC");
constexpr UInt32 kAudioFileCAFType = vl::fourcc("caff");
constexpr UInt32 kAudioFileMP3Type = vl::fourcc("MPG3");
constexpr UInt32 kAudioFileM4AType = vl::fourcc("m4af");
constexpr UInt32 kAudioFileFLACType = vl::fourcc("flac");

// Status codes shared by the audio layers.
constexpr OSStatus kAudio_ParamError = -50;
constexpr OSStatus kAudio_FileNotFoundError = -43;
constexpr OSStatus kAudio_UnimplementedError = -4;

// A float, packed description with `channels` channels at `rate`.
inline AudioStreamBasicDescription makeFloatFormat(Float64 rate, UInt32 channels, bool interleaved = true) {
  AudioStreamBasicDescription f;
  f.mSampleRate = rate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | (interleaved ? 0u : kAudioFormatFlagIsNonInterleaved);
  f.mBitsPerChannel = 32;
  f.mChannelsPerFrame = channels;
  f.mFramesPerPacket = 1;
  f.mBytesPerFrame = interleaved ? 4 * channels : 4;
  f.mBytesPerPacket = f.mBytesPerFrame;
  return f;
}
