#pragma once

#include <vlplatform/Export.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Room for the tags of a FLAC file written before its tags are (a result still under its hidden
// name): its writer leaves padding sized for the tags, the pictures and the own tag, and their
// save then rewrites only the metadata at the head of the file, in place. No byte of the audio
// moves and no copy of the file is made, so a result needs no more room on its disk than its
// finished size.

// The bytes of metadata a save leaves in a FLAC file beyond its stream description (block headers
// included, and an ID3v2 tag before the stream when the save writes one): `save` is run on a bare
// FLAC file of no sound (an own file, its path given) and what it wrote is measured. nullopt when
// the save failed or the bare file could not be made.
VL_EXPORT std::optional<std::uint32_t> BRVFlacMetadataBytesOfSave(const std::function<bool(const std::string& path)>& save);

// The padding a FLAC writer leaves for metadata of `bytes` (as BRVFlacMetadataBytesOfSave measures
// them): that much, a padding block header and a little slack, so that the save's own padding rule
// keeps the rest where it is rather than moving the audio. At most what one padding block the
// FLAC encoder writes holds (8 bytes short of 16 MiB).
VL_EXPORT std::uint32_t BRVFlacPaddingFor(std::uint32_t bytes);

// Writes `size` bytes at `offset` of `fd`; false (errno set) when not all of them were written.
using BRVRegionWriter = std::function<bool(int fd, const std::uint8_t* data, std::size_t size, std::int64_t offset)>;

struct BRVHeadRewrite {
  int error = 0;         // 0, or the errno of the write that failed
  bool restored = true;  // after a failure: the file holds its old head again
};

// Writes `fresh` over the first bytes of `fd`, which hold `old` now (both as long). When a write
// fails part way, `old` is written back: the file is as it was before, byte for byte (restored),
// or, when even that failed, it is to be dropped. `write` is the plain positioned write unless
// given.
VL_EXPORT BRVHeadRewrite BRVRewriteFileHead(int fd, const std::vector<std::uint8_t>& old,
                                            const std::vector<std::uint8_t>& fresh, const BRVRegionWriter& write = {});
