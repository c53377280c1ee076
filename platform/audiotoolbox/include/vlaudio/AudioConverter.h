#pragma once

#include <vlaudio/CoreAudioTypes.h>
#include <vlplatform/Export.h>

// Audio converters: linear PCM to linear PCM, with sample format, byte order, interleaving,
// channel count (one to two duplicates, two to one averages) and sample rate. Encoders are
// reached only through an extended audio file that writes (its converter property), where the
// encoding bit rate is the one setting the system makes.

struct AudioStreamPacketDescription {
  SInt64 mStartOffset = 0;
  UInt32 mVariableFramesInPacket = 0;
  UInt32 mDataByteSize = 0;
};

using AudioConverterRef = struct OpaqueAudioConverter*;
using AudioConverterPropertyID = UInt32;

constexpr AudioConverterPropertyID kAudioConverterEncodeBitRate = vl::fourcc("brat");
constexpr AudioConverterPropertyID kAudioConverterCurrentInputStreamDescription = vl::fourcc("acid");
constexpr AudioConverterPropertyID kAudioConverterCurrentOutputStreamDescription = vl::fourcc("acod");

constexpr OSStatus kAudioConverterErr_FormatNotSupported = OSStatus(vl::fourcc("fmt?"));
constexpr OSStatus kAudioConverterErr_OperationNotSupported = 0x6F703F3F;  // 'op??'
constexpr OSStatus kAudioConverterErr_PropertyNotSupported = OSStatus(vl::fourcc("prop"));
constexpr OSStatus kAudioConverterErr_InvalidInputSize = OSStatus(vl::fourcc("insz"));
constexpr OSStatus kAudioConverterErr_InvalidOutputSize = OSStatus(vl::fourcc("otsz"));
constexpr OSStatus kAudioConverterErr_UnspecifiedError = OSStatus(vl::fourcc("what"));
constexpr OSStatus kAudioConverterErr_BadPropertySizeError = OSStatus(vl::fourcc("!siz"));
constexpr OSStatus kAudioConverterErr_InputSampleRateOutOfRange = OSStatus(vl::fourcc("!isr"));
constexpr OSStatus kAudioConverterErr_OutputSampleRateOutOfRange = OSStatus(vl::fourcc("!osr"));

// Supplies input to AudioConverterFillComplexBuffer. Set *ioNumberDataPackets to the frames
// supplied and point ioData's buffers at them (the buffers stay valid until the next call).
// 0 frames with noErr means the end of the input: the converter then delivers what it still
// holds. Any other status stops the fill, which returns that status with the frames made so far.
using AudioConverterComplexInputDataProc = OSStatus (*)(AudioConverterRef converter, UInt32* ioNumberDataPackets,
                                                        AudioBufferList* ioData,
                                                        AudioStreamPacketDescription** outDataPacketDescription,
                                                        void* inUserData);

VL_EXTERN_C OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
                                       const AudioStreamBasicDescription* inDestinationFormat,
                                       AudioConverterRef* outAudioConverter);
VL_EXTERN_C OSStatus AudioConverterDispose(AudioConverterRef converter);
// Forgets buffered input and any end of input seen; the next fill starts afresh.
VL_EXTERN_C OSStatus AudioConverterReset(AudioConverterRef converter);
VL_EXTERN_C OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter,
                                                     AudioConverterComplexInputDataProc inInputDataProc,
                                                     void* inInputDataProcUserData, UInt32* ioOutputDataPacketSize,
                                                     AudioBufferList* outOutputData,
                                                     AudioStreamPacketDescription* outPacketDescription);
VL_EXTERN_C OSStatus AudioConverterGetProperty(AudioConverterRef converter, AudioConverterPropertyID property,
                                               UInt32* ioPropertyDataSize, void* outPropertyData);
VL_EXTERN_C OSStatus AudioConverterSetProperty(AudioConverterRef converter, AudioConverterPropertyID property,
                                               UInt32 inPropertyDataSize, const void* inPropertyData);
