#pragma once

// The Xing/Info information frame at the start of an MP3 file and its LAME tag: read, and
// rewritten in place.

#include <vlplatform/Export.h>

#include <cstddef>
#include <cstdint>

extern "C" {

struct BRVLameInfoHeader {
  std::uint8_t found;                      // a first frame was found and it is Layer III
  std::uint8_t hasXingHeader;              // the marker is "Xing"
  std::uint8_t hasInfoHeader;              // the marker is "Info"
  std::uint8_t hasLameTag;                 // a LAME (or Lavf/Lavc) tag is present (load) or kept (update)
  std::int32_t lameInfoLatency;            // encoder delay in samples
  std::int32_t lameInfoPadding;            // padding in samples
  std::int32_t lameStartSkipSamples;       // encoder delay plus the decoder's 529
  std::uint8_t vbrHeaderStereoModeChange;
  std::int32_t channelMode;                // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  std::uint8_t lameInfoHasCorrectCrc;      // load only
  char lameTag[9];                         // encoder version text, not zero-terminated
  std::int32_t ioError;                    // update only: the errno of a failed open, read, seek,
                                           // write or close (0 when none failed)
};

VL_EXPORT BRVLameInfoHeader BRVLameInfoHeaderLoad(const char* path);
// Rewrites the information frame in place; a file it could not read or write whole says so in
// `ioError` (the frame may then be partly rewritten).
VL_EXPORT BRVLameInfoHeader BRVLameInfoHeaderUpdate(const char* path, std::uint8_t removeLameTag,
                                                    std::uint8_t setLameTag, const char* lameTag,
                                                    std::int32_t lameInfoLatency, std::int32_t lameInfoPadding,
                                                    std::uint8_t vbrHeaderStereoModeChange,
                                                    std::uint8_t setVbrHeaderType, std::uint8_t useXingHeader,
                                                    std::uint8_t lameInfoHasCorrectCrc);

// Frame size in bytes of a 32-bit MPEG audio frame header; 0 when it is not a valid one.
VL_EXPORT int GetMpegFrameSize(std::uint32_t header);
VL_EXPORT int CheckHeader(std::uint32_t header);
// Offset of the first of three chained frames within the bytes, -1 when there is none.
VL_EXPORT long FindMp3Data(const std::uint8_t* data, std::size_t length);
// Big-endian values at index; 0 when the index is negative or fewer than 4 bytes follow it.
VL_EXPORT std::uint32_t Read4Bytes(const std::uint8_t* data, std::size_t length, long index);
VL_EXPORT std::uint32_t Read3Bytes(const std::uint8_t* data, std::size_t length, long index);

}  // extern "C"
