#include "recorders/Recorders.h"

#include <vlaudio/ExtAudioFile.h>
#include <vlplatform/Log.h>

#include <cerrno>
#include <string>

namespace {

AudioStreamBasicDescription integerPCM(const AudioStreamBasicDescription& stream, std::uint32_t bitDepth,
                                       bool bigEndian) {
  const UInt32 bits = bitDepth <= 16 ? 16 : bitDepth;
  AudioStreamBasicDescription f;
  f.mSampleRate = stream.mSampleRate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | (bigEndian ? UInt32(kAudioFormatFlagIsBigEndian) : 0u);
  f.mChannelsPerFrame = stream.mChannelsPerFrame;
  f.mBitsPerChannel = bits;
  f.mBytesPerFrame = f.mBytesPerPacket = ((bits + 7) / 8) * stream.mChannelsPerFrame;
  f.mFramesPerPacket = 1;
  return f;
}

}  // namespace

AudioStreamBasicDescription VLWAVRecorder::fileDataFormat(std::uint32_t bitDepth) const {
  return integerPCM(stream(), bitDepth, false);
}

AudioStreamBasicDescription VLAIFFRecorder::fileDataFormat(std::uint32_t bitDepth) const {
  return integerPCM(stream(), bitDepth, true);
}

AudioStreamBasicDescription VLALACRecorder::fileDataFormat(std::uint32_t bitDepth) const {
  AudioStreamBasicDescription f;
  f.mSampleRate = stream().mSampleRate;
  f.mFormatID = kAudioFormatAppleLossless;
  f.mChannelsPerFrame = stream().mChannelsPerFrame;
  // Our encoder has no 32-bit Apple Lossless: 32-bit requests are written from 24-bit source
  // data, which holds every bit the float pipeline carries.
  f.mFormatFlags = bitDepth < 24 ? kAppleLosslessFormatFlag_16BitSourceData : kAppleLosslessFormatFlag_24BitSourceData;
  return f;
}

AudioStreamBasicDescription VLAACRecorder::fileDataFormat(std::uint32_t) const {
  AudioStreamBasicDescription f;
  f.mSampleRate = stream().mSampleRate;
  f.mFormatID = kAudioFormatMPEG4AAC;
  f.mChannelsPerFrame = stream().mChannelsPerFrame;
  return f;
}

void VLAACRecorder::configure(OpaqueExtAudioFile* file) {
  AudioConverterRef converter = nullptr;
  UInt32 size = sizeof(converter);
  OSStatus status = ExtAudioFileGetProperty(file, kExtAudioFileProperty_AudioConverter, &size, &converter);
  if (status != noErr || !converter) {
    vl::log::printf(vl::log::Level::Error, "failed to get audio encoder object (%ld)", long(status));
    return;
  }
  const UInt32 bitRate = 256000;
  status = AudioConverterSetProperty(converter, kAudioConverterEncodeBitRate, sizeof(bitRate), &bitRate);
  if (status != noErr) vl::log::printf(vl::log::Level::Error, "failed to set encoding bit rate (%ld)", long(status));
}

VLExtAudioFileRecorder::~VLExtAudioFileRecorder() {
  stopEncodingThread();
  if (file_) ExtAudioFileDispose(file_);
}

bool VLExtAudioFileRecorder::initWithFileName(const std::string& name, const std::string& folder,
                                              bool /*writeLameInfoHeader*/, std::uint32_t bitDepth) {
  const std::string file = beginFile(folder, name);
  if (file.empty()) return false;
  const AudioStreamBasicDescription format = fileDataFormat(bitDepth);
  // Written through the descriptor that created the hidden file, never by its name.
  OSStatus status =
      ExtAudioFileCreateWithDescriptor(writingDescriptor(), kind_.fileType, &format, nullptr, &ioError_, &file_);
  if (status != noErr) {
    file_ = nullptr;
    // One format for the four kinds, the kind's short name a parameter (the caf one with its line
    // break): "could not create new wav file ('%s')", "could not create new alac file ('%s')",
    // "could not create new aac file ('%s')", "could not create new caf file ('%s')\n"
    vl::log::printf(vl::log::Level::Error, "could not create new %s file ('%s')%s", kind_.shortName,
                    vl::fourccToString(std::uint32_t(status)).c_str(),
                    kind_.fileType == kAudioFileCAFType ? "\n" : "");
    return false;
  }
  if (kind_.setClientFormat) {
    const AudioStreamBasicDescription& client = stream();
    status = ExtAudioFileSetProperty(file_, kExtAudioFileProperty_ClientDataFormat, sizeof(client), &client);
    if (status != noErr) {
      vl::log::printf(vl::log::Level::Error, "could not set client data format (%ld)", long(status));
      ExtAudioFileDispose(file_);
      file_ = nullptr;
      return false;  // the hidden file goes with the recorder
    }
  }
  configure(file_);
  return true;
}

void VLExtAudioFileRecorder::recordDataInternal(const AudioBufferList* data, UInt32 frames) {
  if (!file_) {
    vl::log::printf(vl::log::Level::Error, "no audio file to record to! %s",
                    (std::string("-[") + kind_.className + " recordDataInternal:frames:]").c_str());
    return;
  }
  if (!data->mBuffers[0].mData) {
    vl::log::error("invalid recording data");
    return;
  }
  const OSStatus status = ExtAudioFileWrite(file_, frames, data);
  if (status != noErr) noteFailure(status);
}

void VLExtAudioFileRecorder::noteFailure(OSStatus status) {
  if (ioError_ != 0)
    failWrite(ioError_, kind_.shortName);
  else
    failWrite(EIO, kind_.shortName, std::to_string(long(status)));
}

bool VLExtAudioFileRecorder::completeFile() {
  if (!file_) return false;
  const OSStatus status = ExtAudioFileDispose(file_);
  file_ = nullptr;
  // Completing the file (the last encoded packets, the header sizes) can fail too: say so.
  if (status != noErr) {
    if (ioError_ != 0)
      failWrite(ioError_, kind_.shortName);
    else if (writeError() == 0)
      vl::log::printf(vl::log::Level::Error, "could not finish %s file (%ld)", kind_.shortName, long(status));
    return false;
  }
  return writeError() == 0;
}
