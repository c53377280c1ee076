#pragma once

// A first-in, first-out store of 32-bit float frames in two separate channels whose capacity
// grows on demand.

#include <vlaudio/CoreAudioTypes.h>
#include <vlplatform/Export.h>

extern "C" {

struct Buffer {
  UInt32 size;        // capacity in frames per channel
  UInt32 used;        // frames held, from the front
  float* channel[2];  // `size` floats each; zero beyond `used`
};

VL_EXPORT Buffer* CreateBuffer(UInt32 frames);
VL_EXPORT void DeleteBuffer(Buffer* buffer);
VL_EXPORT UInt32 BufferAddBufferFrames(Buffer* buf, const Buffer* addbuf, UInt32 nframes);
// Appends from a list whose buffers each hold one channel (at most the first two are taken).
VL_EXPORT UInt32 BufferAddBufferListFrames(Buffer* buf, const AudioBufferList* list, UInt32 nframes);
VL_EXPORT void BufferTruncate(Buffer* buf, UInt32 offset);
// One buffer in the list: the channels are interleaved into it; two or more: one each.
VL_EXPORT void BufferListCopyBufferFrames(AudioBufferList* list, const Buffer* buf, UInt32 nframes);
VL_EXPORT UInt32 BufferRemoveFrames(Buffer* buf, UInt32 nframes);

}  // extern "C"
