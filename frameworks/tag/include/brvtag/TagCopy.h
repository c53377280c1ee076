#pragma once

#include <vlplatform/Export.h>

#include <string>

// Whole-tag copies from a finished source file onto a destination of the same family (and MP4
// onto MP3), on TagLib's frames, items, comments and chunks. The source's loudness data (the
// "iTunNORM" comment frame, the "iTunNORM" and "iTunSMPB" MP4 items) and the "Serato Autotags"
// object frame are dropped. The source is never saved. True when copied and saved, or when
// there was nothing to copy.
VL_EXPORT bool BRVCopyTagID3(const std::string& source, const std::string& destination);
VL_EXPORT bool BRVCopyTagMP4(const std::string& source, const std::string& destination);
VL_EXPORT bool BRVCopyTagMP42ID3(const std::string& source, const std::string& destination);
VL_EXPORT bool BRVCopyTagWAV(const std::string& source, const std::string& destination);
VL_EXPORT bool BRVCopyTagAIFF(const std::string& source, const std::string& destination);
VL_EXPORT bool BRVCopyTagFLAC(const std::string& source, const std::string& destination);

namespace TagLib {
namespace ID3v2 { class Tag; }
namespace MP4 { class Tag; }
}  // namespace TagLib

// Debugging hooks the copies call on a tag they copy; they do nothing.
VL_EXPORT void dprintV2Tag(TagLib::ID3v2::Tag* tag);
VL_EXPORT void dprintMP4Tag(TagLib::MP4::Tag* tag);
