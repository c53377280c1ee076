/*
 * Turns FFmpeg's global log level and its open errors into what the rest of the layer expects.
 */
#include "FFmpeg.h"

#include <vlaudio/AudioFile.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace vl::audio::ff {

void quietLogs() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!std::getenv("VELMORA_FFMPEG_LOG")) av_log_set_level(AV_LOG_QUIET);
  });
}

OSStatus openStatus(int averror) {
  if (averror == AVERROR(ENOENT)) return kAudio_FileNotFoundError;
  if (averror == AVERROR(EACCES) || averror == AVERROR(EPERM)) return kAudioFilePermissionsError;
  if (averror == AVERROR(ENOMEM)) return memFullErr;
  // Whatever is not a missing file, a permission or memory error counts as an unsupported type.
  return kAudioFileUnsupportedFileTypeError;
}

}  // namespace vl::audio::ff
