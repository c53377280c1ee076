#pragma once

#include <vlplatform/Export.h>

#include <cstdint>

// The user-immutable flag of a file, lifted and put back around every move or replacement of a
// file the application processes. On Linux the flag is the inode's immutable attribute
// (FS_IMMUTABLE_FL); the flags word is the inode flags word. Changing it needs privilege: where
// the file system or the process is refused, nothing changes and nothing is reported.

// The immutable bit of the flags word.
VL_EXTERN_C const std::uint32_t BRVFileImmutableFlag;

// The file's flags before the call (0 for no path or a file that cannot be examined); clears the
// immutable bit on the file when it is set, keeping the others.
VL_EXTERN_C std::uint32_t BRVRemoveFileImmutableFlagIfExists(const char* path);

// When the path is given and `flags` holds the immutable bit, sets the file's flags to exactly
// `flags`; otherwise does nothing.
VL_EXTERN_C void BRVRestoreFileUserFlagsIfImmutable(const char* path, std::uint32_t flags);
