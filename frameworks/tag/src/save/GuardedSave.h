#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The one way tags reach a file. A save never writes into the user's file: it checks that the
// file's chunk or box layout matches its size and that its existing tags were read whole, copies
// the file to a temporary file in the same folder, lets TagLib write there, checks the copy (its
// layout, its sound data byte for byte, and whatever the caller asks, e.g. that the own tag reads
// back) and only then renames it over the original. Any failure leaves the original untouched and
// no temporary file behind. An own file (OwnFile.h), nobody's yet, is written directly and checked
// the same way afterwards; a failure leaves it to its writer to drop. A FLAC own file whose new
// metadata fits the room its metadata has (the padding its writer left, FlacRoom.h) gets only its
// metadata rewritten, in place; one it does not fit is copied whole to be saved.
namespace brvtag::save {

enum class Container { MPEG, MP4, WAV, AIFF, FLAC };

// The container of a path by its extension; nullopt for other extensions.
std::optional<Container> containerOfPath(const std::string& path);

// Why the file's layout does not match its size or its kind (truncated, a form size that is not the
// file's, a chunk or box past the end, a broken chunk id ...); nullopt when it is sound.
std::optional<std::string> layoutProblem(const std::string& path, Container container);

// Why the file's existing tags cannot have been read whole by TagLib (a damaged ID3v2 frame
// list, a second INFO list or ID3 chunk, an MP4 item TagLib skips ...); nullopt when they were.
std::optional<std::string> unreadTagProblem(const std::string& path, Container container);

// A fingerprint of the file's sound data (and its format description): equal before and after a
// save that changed only tags. nullopt when the file cannot be read.
struct SoundPrint {
  std::uint64_t hash = 0;
  std::uint64_t length = 0;
  bool operator==(const SoundPrint&) const = default;
};
std::optional<SoundPrint> soundPrint(const std::string& path, Container container);

enum class Written { Done, NothingToWrite, Failed };

struct Job {
  std::string path;  // the file whose tags are saved
  Container container = Container::MPEG;
  // Writes the new tags into the temporary copy at the given path. NothingToWrite leaves the file
  // as it is and counts as success.
  std::function<Written(const std::string& copy)> write;
  // Further checks of the written copy; the problem, or nullopt when it is right.
  std::function<std::optional<std::string>(const std::string& copy)> verify;
};

// The bytes of a FLAC file's metadata other than its stream description and its padding (block
// headers included, and whatever stands before the stream); -1 when it is no sound FLAC file.
std::int64_t flacMetadataBytes(const std::string& path);

// A small unnamed file for reading and writing, in memory where the system gives one (else in the
// temporary folder); -1 (errno set) when none can be made.
int smallUnnamedFile();

// Runs the job as above: nullopt when the file was replaced, else why it was not (logged).
std::optional<std::string> run(const Job& job);

}  // namespace brvtag::save
