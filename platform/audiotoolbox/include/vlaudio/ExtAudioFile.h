#pragma once

#include <vlaudio/AudioConverter.h>
#include <vlaudio/AudioFile.h>
#include <vlaudio/CoreAudioTypes.h>
#include <vlplatform/Export.h>

// Extended audio files: read any file the system accepts (WAV, AIFF, CAF, MP3, AAC and Apple
// Lossless in M4A, FLAC) in a client format of the caller's choice, or write WAV, AIFF, CAF,
// and Apple Lossless or AAC in M4A from client frames. Files with more than two channels are
// refused (status kAudioFileUnsupportedDataFormatError and a log line saying why).
//
// A file reference belongs to one thread at a time.

using ExtAudioFileRef = struct OpaqueExtAudioFile*;
using ExtAudioFilePropertyID = UInt32;

constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileDataFormat = vl::fourcc("ffmt");
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_ClientDataFormat = vl::fourcc("cfmt");
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileLengthFrames = vl::fourcc("#frm");
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_AudioFile = vl::fourcc("afil");
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_AudioConverter = vl::fourcc("acnv");
// This layer's own (read only, UInt32): 1 when a read from the file's start found its data
// damaged (it ends before the length the file states exactly, or parts do not decode); 0
// otherwise, also before the end was reached.
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_DataDamaged = vl::fourcc("dmgd");
// This layer's own (read only, UInt64): how many decoded float samples were NaN or infinite.
// Each is replaced before any conversion touches it, a NaN by 0 and an infinity by full scale
// of its sign, so that a rate conversion does not smear it over the rest of the file.
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_NonFiniteSamples = vl::fourcc("nfin");

constexpr OSStatus kExtAudioFileError_InvalidProperty = -66561;
constexpr OSStatus kExtAudioFileError_InvalidPropertySize = -66562;
constexpr OSStatus kExtAudioFileError_NonPCMClientFormat = -66563;
constexpr OSStatus kExtAudioFileError_InvalidChannelMap = -66564;
constexpr OSStatus kExtAudioFileError_InvalidOperationOrder = -66565;
constexpr OSStatus kExtAudioFileError_InvalidDataFormat = -66566;
constexpr OSStatus kExtAudioFileError_InvalidSeek = -66568;
// A write of a file created on a descriptor failed: the disk (or the quota) is full, or another
// input/output error.
constexpr OSStatus dskFulErr = -34;
constexpr OSStatus ioErr = -36;

// Opens a file for reading. The client format starts as the file's own format for linear PCM
// files and as 32-bit float, interleaved, at the file's rate and channel count otherwise.
VL_EXTERN_C OSStatus ExtAudioFileOpen(const char* path, ExtAudioFileRef* outExtAudioFile);

// Creates (with kAudioFileFlags_EraseFile: replaces) a file of the given type and data format.
// Supported: kAudioFileWAVEType and kAudioFileAIFFType/kAudioFileAIFCType with linear PCM (16, 24,
// 32-bit integer; 32 or 64-bit float), kAudioFileCAFType with linear PCM, kAudioFileM4AType with
// kAudioFormatAppleLossless (16 or 24-bit source) or kAudioFormatMPEG4AAC. The channel layout
// argument is accepted for form and must be null.
VL_EXTERN_C OSStatus ExtAudioFileCreate(const char* path, UInt32 fileType,
                                        const AudioStreamBasicDescription* inStreamDesc, const void* inChannelLayout,
                                        UInt32 flags, ExtAudioFileRef* outExtAudioFile);

// As ExtAudioFileCreate, into a file the caller has created and opened for reading and writing
// (the file is written from its start through this descriptor and never opened by name; the
// caller keeps and closes the descriptor). `ioError`, when given, receives the errno of the
// first write or seek that failed (0 until then) and must stay valid until the file is disposed.
// After a failed write every later write and the disposal answer the failure at once
// (dskFulErr when the disk or the quota was full, ioErr otherwise) and the file is left
// unfinished: nothing more is written into it.
VL_EXTERN_C OSStatus ExtAudioFileCreateWithDescriptor(int fd, UInt32 fileType,
                                                      const AudioStreamBasicDescription* inStreamDesc,
                                                      const void* inChannelLayout, int* ioError,
                                                      ExtAudioFileRef* outExtAudioFile);

// Closes the file; a file being written is completed first (its status is the result).
VL_EXTERN_C OSStatus ExtAudioFileDispose(ExtAudioFileRef file);

// Reads up to *ioNumberFrames frames in the client format (never more than the buffers hold) and
// sets the count to the frames delivered, 0 at the end of the file. Byte sizes are updated.
VL_EXTERN_C OSStatus ExtAudioFileRead(ExtAudioFileRef file, UInt32* ioNumberFrames, AudioBufferList* ioData);

// Appends frames in the client format.
VL_EXTERN_C OSStatus ExtAudioFileWrite(ExtAudioFileRef file, UInt32 inNumberFrames, const AudioBufferList* ioData);

// Moves the read position to a frame of the file's own rate.
VL_EXTERN_C OSStatus ExtAudioFileSeek(ExtAudioFileRef file, SInt64 inFrameOffset);
VL_EXTERN_C OSStatus ExtAudioFileTell(ExtAudioFileRef file, SInt64* outFrameOffset);

VL_EXTERN_C OSStatus ExtAudioFileGetPropertyInfo(ExtAudioFileRef file, ExtAudioFilePropertyID property,
                                                 UInt32* outSize, Boolean* outWritable);
VL_EXTERN_C OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID property,
                                             UInt32* ioPropertyDataSize, void* outPropertyData);
VL_EXTERN_C OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID property,
                                             UInt32 inPropertyDataSize, const void* inPropertyData);
